// The attribute list (type 0x20): when a record's attributes do not fit it, the list names the
// record that holds each attribute, and for a long run list each piece of it by its first VCN.
// The MFT's own data attribute is split this way on a volume whose MFT is very fragmented.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace kestrova {

struct AttributeListEntry {
    std::uint32_t type = 0;          // offset 0
    std::uint8_t nameLength = 0;     // offset 6
    std::uint64_t startingVcn = 0;   // offset 8
    std::uint64_t recordNumber = 0;  // offset 16: the low 48 bits of the file reference
    std::uint16_t sequence = 0;      // offset 22: the reference's sequence number
    ByteView name;                   // UTF-16LE, nameLength units from offset 7's offset; empty when outside
};

// Yields the entries in list order; stops at an entry shorter than its fixed fields or one
// that leaves the list.
class AttributeListDecoder {
public:
    explicit AttributeListDecoder(ByteView list) : list_(list) {}
    std::optional<AttributeListEntry> Next();

private:
    ByteView list_;
    std::size_t position_ = 0;
    bool done_ = false;
};

}  // namespace kestrova
