// Partition tables at the start of a whole-disk image or device: the MBR (with the chain of
// extended boot records that holds logical partitions) and the GPT behind its protective MBR.
// The decoders are pure functions over bytes; ReadPartitionTable reads what they need from a
// volume. Every value comes from the disk and is checked before it steers a read or a loop.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

// --- MBR ---------------------------------------------------------------------------------

constexpr std::size_t kMbrSectorSize = 512;
constexpr std::size_t kMbrEntriesOffset = 446;  // four 16-byte entries
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kBootSignatureOffset = 510;  // 0x55, 0xAA

constexpr std::uint8_t kMbrTypeGptProtective = 0xEE;

struct MbrEntry {
    std::uint8_t status = 0;  // 0x80 active, 0x00 inactive; anything else is not a table
    std::uint8_t type = 0;
    std::uint32_t firstLba = 0;  // relative to the table's own anchor (see ReadPartitionTable)
    std::uint32_t sectorCount = 0;

    bool IsEmpty() const { return type == 0 || sectorCount == 0; }
};

// True when the sector ends in 0x55 0xAA.
bool HasBootSignature(ByteView sector);
// True when the sector is the boot sector of a volume (NTFS, FAT12/16/32, exFAT): such a
// sector also ends in 0x55AA, and its boot code at 446 must not be read as partitions.
bool IsVolumeBootSector(ByteView sector);
// The four entries of an MBR or EBR sector.
std::array<MbrEntry, 4> DecodeMbrEntries(ByteView sector);
// An MBR: the boot signature, a status byte of 0x00 or 0x80 in every entry, and not a volume
// boot sector.
bool LooksLikeMbr(ByteView sector);
// 0x05 (CHS), 0x0F (LBA) and 0x85 (Linux) mark an extended partition.
bool IsExtendedType(std::uint8_t type);

// --- GPT ---------------------------------------------------------------------------------

using Guid = std::array<std::uint8_t, 16>;

struct GptHeader {
    std::uint32_t headerSize = 0;
    std::uint32_t headerCrc32 = 0;
    std::uint64_t myLba = 0;
    std::uint64_t alternateLba = 0;
    std::uint64_t firstUsableLba = 0;
    std::uint64_t lastUsableLba = 0;
    std::uint64_t partitionEntryLba = 0;
    std::uint32_t numberOfPartitionEntries = 0;
    std::uint32_t sizeOfPartitionEntry = 0;
    std::uint32_t partitionEntryArrayCrc32 = 0;
    bool headerCrcMatches = false;
};

struct GptEntry {
    Guid typeGuid{};
    std::uint64_t firstLba = 0;
    std::uint64_t lastLba = 0;  // inclusive
    std::u16string name;

    bool IsEmpty() const;
};

// Limits that keep a damaged header from steering a huge read: 128-byte entries are the norm,
// 128 of them the usual count; tools allow more, never this many.
constexpr std::uint32_t kMaxGptEntries = 16384;
constexpr std::uint32_t kMaxGptEntrySize = 4096;
constexpr std::size_t kMaxGptArrayBytes = 4u << 20;

// Decodes the header sector ("EFI PART"); an error names what is wrong with it. A CRC that
// does not match is not an error: headerCrcMatches tells.
Result<GptHeader> DecodeGptHeader(ByteView sector);
GptEntry DecodeGptEntry(ByteView entry);
// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7": the first three fields are stored little-endian.
std::string FormatGuid(const Guid& guid);

// --- The table of a disk -------------------------------------------------------------------

enum class PartitionScheme { None, Mbr, Gpt };

struct Partition {
    unsigned number = 0;       // as Linux numbers them: MBR slots 1-4, logicals from 5; GPT slot + 1
    std::uint64_t start = 0;   // bytes from the disk's first byte
    std::uint64_t size = 0;    // bytes; cut at the disk's end when the entry runs past it
    std::uint8_t mbrType = 0;  // MBR only
    Guid typeGuid{};           // GPT only
    std::u16string name;       // GPT only
    bool extended = false;     // an MBR extended partition: a container, not a volume
    bool clipped = false;      // the entry runs past the disk's end
};

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::None;
    unsigned sectorSize = 512;
    std::vector<Partition> partitions;  // in number order
    // Damage that did not stop the reading: a CRC that does not match, an entry cut at the
    // disk's end or refused, overlapping partitions, a broken EBR chain.
    std::vector<std::string> notes;

    const Partition* Find(unsigned number) const;
};

// errno of a table too damaged to read: "Structure needs cleaning".
constexpr int kDamagedTableError = EUCLEAN;

// Reads the partition table at the start of disk. A disk without one (a volume image, an
// empty disk) gives scheme None; a table too damaged to use gives an error whose context says
// why (errno kDamagedTableError), and a failed read gives the read's errno.
Result<PartitionTable> ReadPartitionTable(Volume& disk);

// "0x07 HPFS/NTFS/exFAT", "EBD0A0A2-... Microsoft basic data": the type as a person reads it.
std::string DescribePartitionType(PartitionScheme scheme, const Partition& partition);

}  // namespace kestrova
