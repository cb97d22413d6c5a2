// Long names of FAT32 entries. A long name is kept in entries of attribute 0x0F just before its
// 8.3 entry, the part holding the name's first 13 characters nearest to it. Each part carries
// a checksum of the 11 bytes of the 8.3 name, so a name is rebuilt only for the entry it was
// written for. Deleting a file overwrites the first byte of every one of its entries with 0xE5:
// the parts lose their sequence numbers, and the 8.3 name its first character, which the
// checksum then tells.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fat32/fat32_dir_entry.h"

namespace kestrova {

struct Fat32LongName {
    std::u16string name;
    // The 8.3 name's first byte as the checksum confirmed it (0x05 stands for 0xE5).
    std::uint8_t firstNameByte = 0;
};

// The checksum of an 8.3 name as long-name entries store it (offset 13).
std::uint8_t Fat32ShortNameChecksum(const std::array<std::uint8_t, 11>& shortName);

// Collects the long-name entries met in directory order and hands out the name that belongs to
// the 8.3 entry after them. Holds at most the 20 parts of a 255-character name.
class Fat32LongNameCollector {
public:
    void Reset() { parts_.clear(); }
    // Keeps an entry of attribute 0x0F; the oldest part drops out beyond 20.
    void Add(ByteView entry);
    // The long name of shortEntry from the parts kept just before it, or nothing when they do
    // not belong to it; the parts are dropped either way.
    std::optional<Fat32LongName> Take(const Fat32DirEntry& shortEntry);

    static constexpr std::size_t kMaxParts = 20;

private:
    using Part = std::array<std::uint8_t, kFat32DirEntrySize>;
    static std::optional<Fat32LongName> Assemble(const Fat32DirEntry& shortEntry, const std::vector<Part>& parts);

    std::vector<Part> parts_;
};

}  // namespace kestrova
