// The GPT: a header at LBA 1 ("EFI PART", its size, CRC-32, the LBA, count and size of the
// partition entries and their CRC-32), a backup of it at the disk's last LBA, and an array of
// entries (type GUID, unique GUID, first and last LBA, attributes, a UTF-16LE name of 36 units).
#include <limits>
#include <optional>
#include <string>

#include "base/crc32.h"
#include "volume/partition_readers.h"
#include "volume/partition_table.h"

namespace kestrova {

namespace {

// Header fields.
constexpr std::size_t kHeaderSignature = 0;
constexpr std::size_t kHeaderSizeField = 12;
constexpr std::size_t kHeaderCrc32 = 16;
constexpr std::size_t kMyLba = 24;
constexpr std::size_t kAlternateLba = 32;
constexpr std::size_t kFirstUsableLba = 40;
constexpr std::size_t kLastUsableLba = 48;
constexpr std::size_t kPartitionEntryLba = 72;
constexpr std::size_t kNumberOfPartitionEntries = 80;
constexpr std::size_t kSizeOfPartitionEntry = 84;
constexpr std::size_t kPartitionEntryArrayCrc32 = 88;
// The last field read here is the entry array's CRC-32, 4 bytes at 88, so a header shorter than 88
// + 4 = 92 could not hold them all.
constexpr std::uint32_t kMinHeaderSize = 92;
// Entry fields.
constexpr std::size_t kEntryTypeGuid = 0;
constexpr std::size_t kEntryFirstLba = 32;
constexpr std::size_t kEntryLastLba = 40;
constexpr std::size_t kEntryName = 56;
constexpr std::size_t kEntryNameUnits = 36;
// The name sets this floor: it starts at 56 and takes 36 units of 2 bytes, so it ends at 128.
constexpr std::uint32_t kMinEntrySize = 128;

constexpr unsigned kSectorSizes[] = {512, 4096};

std::uint32_t HeaderCrc(ByteView sector, std::uint32_t headerSize) {
    std::vector<std::uint8_t> copy(sector.data(), sector.data() + headerSize);
    StoreLe(copy, kHeaderCrc32, 0, 4);  // the CRC covers the header with its own field zeroed
    return Crc32Of(copy);
}

}  // namespace

// Refuses a header whose sizes would make later reads or arithmetic unsafe. A wrong CRC is only
// recorded in headerCrcMatches, so the caller can still list the partitions and add a note.
Result<GptHeader> DecodeGptHeader(ByteView sector) {
    if (!sector.Equals(kHeaderSignature, "EFI PART", 8))
        return SystemError(kDamagedTableError, "no \"EFI PART\" signature");
    GptHeader header;
    header.headerSize = sector.Le32(kHeaderSizeField);
    // Must come before HeaderCrc, which trusts this size.
    if (header.headerSize < kMinHeaderSize || header.headerSize > sector.size())
        return SystemError(kDamagedTableError, "the GPT header size " + std::to_string(header.headerSize) +
                                                   " is not between 92 and the sector size");
    header.headerCrc32 = sector.Le32(kHeaderCrc32);
    header.headerCrcMatches = HeaderCrc(sector, header.headerSize) == header.headerCrc32;
    header.myLba = sector.Le64(kMyLba);
    header.alternateLba = sector.Le64(kAlternateLba);
    header.firstUsableLba = sector.Le64(kFirstUsableLba);
    header.lastUsableLba = sector.Le64(kLastUsableLba);
    header.partitionEntryLba = sector.Le64(kPartitionEntryLba);
    header.numberOfPartitionEntries = sector.Le32(kNumberOfPartitionEntries);
    header.sizeOfPartitionEntry = sector.Le32(kSizeOfPartitionEntry);
    header.partitionEntryArrayCrc32 = sector.Le32(kPartitionEntryArrayCrc32);
    std::uint32_t entrySize = header.sizeOfPartitionEntry;
    if (entrySize < kMinEntrySize || entrySize > kMaxGptEntrySize || entrySize % 8 != 0)
        return SystemError(kDamagedTableError,
                           "the GPT header gives partition entries of " + std::to_string(entrySize) + " bytes");
    // Widened before multiplying: 33554432 entries of 128 bytes make 2^32, which would wrap to 0
    // in 32 bits and pass the limit below.
    std::uint64_t arrayBytes = std::uint64_t{header.numberOfPartitionEntries} * entrySize;
    if (header.numberOfPartitionEntries > kMaxGptEntries || arrayBytes > kMaxGptArrayBytes)
        return SystemError(kDamagedTableError, "the GPT header claims " +
                                                   std::to_string(header.numberOfPartitionEntries) +
                                                   " partition entries of " + std::to_string(entrySize) + " bytes");
    return header;
}

// An all-zero type GUID marks an unused slot; the other fields are not consulted, so leftover LBAs
// or a name do not make it a partition.
bool GptEntry::IsEmpty() const {
    for (std::uint8_t byte : typeGuid)
        if (byte != 0) return false;
    return true;
}

// The view must hold at least kMinEntrySize bytes. The GUID stays in its on-disk byte order, which
// FormatGuid expects.
GptEntry DecodeGptEntry(ByteView entry) {
    GptEntry decoded;
    for (std::size_t i = 0; i < decoded.typeGuid.size(); ++i) decoded.typeGuid[i] = entry.Le8(kEntryTypeGuid + i);
    decoded.firstLba = entry.Le64(kEntryFirstLba);
    decoded.lastLba = entry.Le64(kEntryLastLba);
    for (std::size_t unit = 0; unit < kEntryNameUnits; ++unit) {
        char16_t code = entry.Le16(kEntryName + 2 * unit);
        // A shorter name ends at its first zero unit; one that fills all 36 units has no
        // terminator, and the loop's bound ends it.
        if (code == 0) break;
        decoded.name.push_back(code);
    }
    return decoded;
}

std::string FormatGuid(const Guid& guid) {
    // Data1 (4 bytes), Data2 and Data3 (2 each) are little-endian; the last 8 bytes in order.
    static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Each index picks the next byte to print and -1 stands for a hyphen: leading bytes 28 73 2A
    // C1 are read as 3, 2, 1, 0 and print as C12A7328.
    for (int index : kOrder) {
        if (index < 0) {
            text += '-';
            continue;
        }
        std::uint8_t byte = guid[static_cast<std::size_t>(index)];
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

namespace partition_detail {

namespace {

struct FoundHeader {
    GptHeader header;
    // The size at which the signature was found. The header does not record it, yet every LBA is
    // counted in it.
    unsigned sectorSize;
    bool backup;
};

// The header at lba of a disk with sectorSize-byte sectors: nothing when there is no "EFI PART"
// there; an error when there is one but it cannot be used.
Result<std::optional<GptHeader>> HeaderAt(Volume& disk, std::uint64_t lba, unsigned sectorSize) {
    auto sector = ReadBytes(disk, lba * sectorSize, sectorSize);
    if (!sector.ok()) return sector.error();
    // The signature is tested here as well because DecodeGptHeader reports a missing one as
    // damage, while the search must tell "no GPT" from "broken GPT". A sector cut short by the
    // disk's end counts as no header.
    if (sector->size() < sectorSize || !ByteView(*sector).Equals(kHeaderSignature, "EFI PART", 8))
        return std::optional<GptHeader>();
    auto header = DecodeGptHeader(*sector);
    if (!header.ok()) return header.error();
    return std::optional<GptHeader>(header.value());
}

// The primary header at LBA 1, else the backup at the last LBA, trying 512- then 4096-byte
// sectors. "EFI PART" at both byte 512 and byte 4096 (a disk partitioned again in the other
// sector size keeps the old header): the one whose CRC holds gives the sector size. Nothing
// when no header signature is found anywhere.
Result<std::optional<FoundHeader>> FindHeader(Volume& disk, PartitionTable& table) {
    std::optional<Error> damage;
    std::optional<FoundHeader> primaryFound;
    for (unsigned sectorSize : kSectorSizes) {
        auto primary = HeaderAt(disk, 1, sectorSize);
        if (primary.ok() && primary->has_value()) {
            if ((*primary)->headerCrcMatches) return std::optional<FoundHeader>({**primary, sectorSize, false});
            if (!primaryFound) primaryFound = FoundHeader{**primary, sectorSize, false};
        }
        if (!primary.ok()) {
            if (primary.error().code != kDamagedTableError) return primary.error();
            damage = primary.error();
        }
    }
    if (primaryFound) return primaryFound;
    for (unsigned sectorSize : kSectorSizes) {
        std::uint64_t sectors = disk.Size() / sectorSize;
        if (sectors < 2) continue;
        auto backup = HeaderAt(disk, sectors - 1, sectorSize);
        if (backup.ok() && backup->has_value()) {
            table.notes.push_back(damage ? "the primary GPT header is damaged (" + damage->context +
                                               "); the backup header at the disk's end is used"
                                         : "no primary GPT header; the backup header at the disk's end is used");
            return std::optional<FoundHeader>({**backup, sectorSize, true});
        }
        if (!backup.ok() && backup.error().code != kDamagedTableError) return backup.error();
    }
    if (damage) return *damage;
    return std::optional<FoundHeader>();
}

// Turns one entry into a partition, refusing entries whose LBAs make no sense.
void AddEntry(PartitionTable& table, std::uint64_t diskSize, const GptEntry& entry, unsigned number) {
    // The caller must have set table.sectorSize, which is a divisor below. A refused entry leaves
    // a note and the remaining entries are still read.
    std::uint64_t sectorSize = table.sectorSize;
    std::string name = "partition " + std::to_string(number);
    if (entry.firstLba > entry.lastLba) {
        table.notes.push_back(name + " ends (LBA " + std::to_string(entry.lastLba) + ") before it starts (LBA " +
                              std::to_string(entry.firstLba) + "); refused");
        return;
    }
    std::uint64_t diskSectors = diskSize / sectorSize;
    Partition partition;
    partition.number = number;
    partition.typeGuid = entry.typeGuid;
    partition.name = entry.name;
    // LBAs past the disk would overflow a byte offset; such a start is refused below anyway.
    partition.start = entry.firstLba > diskSectors ? diskSize : entry.firstLba * sectorSize;
    // Compared before 1 is added, because LBAs 0 to 2^64 - 1 would make the count wrap to 0. An
    // oversized range takes the largest value instead of wrapping to a small, plausible size. LBAs
    // 2048 to 4095 give 2047, hence 2048 * 512 = 1048576 bytes.
    std::uint64_t lastSectors = entry.lastLba - entry.firstLba;  // one less than the count
    partition.size =
        lastSectors >= diskSectors ? std::numeric_limits<std::uint64_t>::max() : (lastSectors + 1) * sectorSize;
    AddPartition(table, diskSize, partition);
}

}  // namespace

Result<bool> ReadGptPartitions(Volume& disk, PartitionTable& table) {
    auto found = FindHeader(disk, table);
    if (!found.ok()) return found.error();
    if (!found->has_value()) return false;
    const GptHeader& header = (*found)->header;
    table.scheme = PartitionScheme::Gpt;
    table.sectorSize = (*found)->sectorSize;
    if (!header.headerCrcMatches) table.notes.push_back("the GPT header's CRC-32 does not match its contents");
    std::uint64_t sectorSize = table.sectorSize;
    std::size_t arrayBytes = std::size_t{header.numberOfPartitionEntries} * header.sizeOfPartitionEntry;
    std::uint64_t diskSectors = disk.Size() / sectorSize;
    if (header.partitionEntryLba < 1 || header.partitionEntryLba >= diskSectors ||
        arrayBytes > (diskSectors - header.partitionEntryLba) * sectorSize)
        return SystemError(kDamagedTableError, "the GPT partition entries (LBA " +
                                                   std::to_string(header.partitionEntryLba) + ", " +
                                                   std::to_string(arrayBytes) + " bytes) lie past the disk's end");
    auto array = ReadBytes(disk, header.partitionEntryLba * sectorSize, arrayBytes);
    if (!array.ok()) return array.error();
    if (array->size() < arrayBytes) return SystemError(EIO, "the GPT partition entries end early");
    if (Crc32Of(*array) != header.partitionEntryArrayCrc32)
        table.notes.push_back("the CRC-32 of the GPT partition entries does not match them");
    ByteView entries(*array);
    for (std::uint32_t index = 0; index < header.numberOfPartitionEntries; ++index) {
        GptEntry entry =
            DecodeGptEntry(entries.Sub(std::size_t{index} * header.sizeOfPartitionEntry, header.sizeOfPartitionEntry));
        if (entry.IsEmpty()) continue;
        AddEntry(table, disk.Size(), entry, index + 1);
    }
    return true;
}

}  // namespace partition_detail

}  // namespace kestrova
