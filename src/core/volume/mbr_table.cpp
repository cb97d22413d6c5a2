// The MBR: four 16-byte entries at 446 (status, CHS start, type, CHS end, first LBA, sector
// count), the signature 0x55AA at 510. An extended partition holds a chain of extended boot
// records (EBRs), each an MBR-shaped sector: one entry for a logical partition, relative to
// the EBR itself, and one link to the next EBR, relative to the extended partition's start.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "volume/boot_sector.h"
#include "volume/partition_readers.h"
#include "volume/partition_table.h"

namespace kestrova {

namespace {

constexpr std::size_t kEntryStatus = 0;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryFirstLba = 8;
constexpr std::size_t kEntrySectorCount = 12;

// The other logical sector size disks have: large USB disks present 4096-byte sectors.
constexpr unsigned kLargeSectorSize = 4096;

// Bounds the walk of an EBR chain that a damaged disk could make arbitrarily long.
constexpr unsigned kMaxLogicalPartitions = 256;

std::string SectorText(std::uint64_t lba) { return "sector " + std::to_string(lba); }

}  // namespace

bool HasBootSignature(ByteView sector) {
    return sector.Le8(kBootSignatureOffset) == 0x55 && sector.Le8(kBootSignatureOffset + 1) == 0xAA;
}

bool IsVolumeBootSector(ByteView sector) {
    // A sector that two kinds' rules accept is still no partition table.
    return !ClassifyBootSector(sector).Accepted().empty();
}

std::array<MbrEntry, 4> DecodeMbrEntries(ByteView sector) {
    std::array<MbrEntry, 4> entries{};
    for (std::size_t slot = 0; slot < entries.size(); ++slot) {
        ByteView raw = sector.Sub(kMbrEntriesOffset + slot * kMbrEntrySize, kMbrEntrySize);
        entries[slot] =
            MbrEntry{raw.Le8(kEntryStatus), raw.Le8(kEntryType), raw.Le32(kEntryFirstLba), raw.Le32(kEntrySectorCount)};
    }
    return entries;
}

bool LooksLikeMbr(ByteView sector) {
    if (!sector.Has(0, kMbrSectorSize) || !HasBootSignature(sector) || IsVolumeBootSector(sector)) return false;
    for (const MbrEntry& entry : DecodeMbrEntries(sector))
        if (entry.status != 0x00 && entry.status != 0x80) return false;
    return true;
}

bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

namespace partition_detail {

namespace {

struct ExtendedRange {
    std::uint64_t firstLba;
    std::uint64_t endLba;  // exclusive
};

// Walks the EBR chain of one extended partition, numbering its logical partitions from
// nextNumber on. The chain ends at an empty link; a link that loops back or leaves the
// extended partition, or an EBR without its signature, ends it with a note.
Status ReadLogicalPartitions(Volume& disk, ExtendedRange extended, unsigned& nextNumber, PartitionTable& table) {
    std::set<std::uint64_t> visited;
    std::uint64_t ebrLba = extended.firstLba;
    for (unsigned step = 0; step < kMaxLogicalPartitions; ++step) {
        if (!visited.insert(ebrLba).second) {
            table.notes.push_back("the chain of extended boot records loops back to " + SectorText(ebrLba) +
                                  "; it is followed no further");
            return {};
        }
        auto sector = ReadBytes(disk, ebrLba * table.sectorSize, kMbrSectorSize);
        if (!sector.ok()) return sector.error();
        if (sector->size() < kMbrSectorSize || !HasBootSignature(*sector)) {
            table.notes.push_back(
                "the extended boot record at " + SectorText(ebrLba) +
                (sector->size() < kMbrSectorSize ? " lies past the disk's end" : " has no 0x55AA signature") +
                "; the chain of logical partitions ends there");
            return {};
        }
        std::optional<MbrEntry> link;  // the first extended entry: where the next EBR lies
        for (const MbrEntry& entry : DecodeMbrEntries(*sector)) {
            if (entry.IsEmpty()) continue;
            if (IsExtendedType(entry.type)) {
                if (!link) link = entry;
                continue;
            }
            Partition logical;
            logical.number = nextNumber++;
            logical.start = (ebrLba + entry.firstLba) * table.sectorSize;
            logical.size = std::uint64_t{entry.sectorCount} * table.sectorSize;
            logical.mbrType = entry.type;
            if (ebrLba + entry.firstLba + entry.sectorCount > extended.endLba)
                table.notes.push_back("logical partition " + std::to_string(logical.number) +
                                      " runs past the end of its extended partition");
            AddPartition(table, disk.Size(), logical);
        }
        if (!link) return {};
        std::uint64_t nextLba = extended.firstLba + link->firstLba;
        if (nextLba >= extended.endLba) {
            table.notes.push_back("the extended boot record at " + SectorText(ebrLba) + " links to " +
                                  SectorText(nextLba) + ", outside its extended partition; the chain ends there");
            return {};
        }
        ebrLba = nextLba;
    }
    table.notes.push_back("more than " + std::to_string(kMaxLogicalPartitions) +
                          " extended boot records in a chain; the rest are ignored");
    return {};
}

// Whether the first sector at byte offset is what an entry of type leads to: a boot sector of
// a kind the type is given to, or an extended boot record. None: the type says no kind (Linux,
// encrypted, unknown), so any sector fits.
Result<std::optional<bool>> FitsType(Volume& disk, std::uint8_t type, std::uint64_t offset) {
    std::vector<FileSystemKind> kinds;
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1B:
        case 0x1C:
        case 0x1E:
        case 0xEF:
            kinds = {FileSystemKind::Fat12, FileSystemKind::Fat16, FileSystemKind::Fat32};
            break;
        case 0x07:
        case 0x17:
        case 0x27:
            kinds = {FileSystemKind::Ntfs, FileSystemKind::ExFat};
            break;
        default:
            if (!IsExtendedType(type)) return std::optional<bool>();
    }
    if (offset >= disk.Size()) return std::optional<bool>(false);
    auto sector = ReadBytes(disk, offset, kMbrSectorSize);
    if (!sector.ok()) return sector.error();
    if (sector->size() < kMbrSectorSize) return std::optional<bool>(false);
    if (IsExtendedType(type)) return std::optional<bool>(HasBootSignature(*sector) && !IsVolumeBootSector(*sector));
    const BootSectorClass found = ClassifyBootSector(*sector);
    return std::optional<bool>(
        std::any_of(kinds.begin(), kinds.end(), [&](FileSystemKind kind) { return found.Accepts(kind); }));
}

}  // namespace

// A device counts in its kernel's logical sectors. An image says nothing of its sectors, so
// the entries tell: where some entry's start, read in 512-byte sectors, holds none of what its
// type leads to and the same start read in 4096-byte sectors does, and no entry fits only the
// first way, the table counts in 4096-byte sectors (a large USB disk's, imaged).
Result<unsigned> MbrSectorSize(Volume& disk, ByteView mbr, PartitionTable& table) {
    if (const std::optional<std::uint32_t> device = disk.DeviceSectorSize()) return unsigned{*device};
    unsigned onlyAt512 = 0;
    unsigned onlyAt4096 = 0;
    for (const MbrEntry& entry : DecodeMbrEntries(mbr)) {
        if (entry.IsEmpty()) continue;
        auto small = FitsType(disk, entry.type, std::uint64_t{entry.firstLba} * kMbrSectorSize);
        if (!small.ok()) return small.error();
        auto large = FitsType(disk, entry.type, std::uint64_t{entry.firstLba} * kLargeSectorSize);
        if (!large.ok()) return large.error();
        if (!small->has_value()) continue;
        if (**small && !**large) ++onlyAt512;
        if (**large && !**small) ++onlyAt4096;
    }
    if (onlyAt4096 == 0 || onlyAt512 > 0) return unsigned{kMbrSectorSize};
    table.notes.push_back(
        "the table counts in 4096-byte sectors: its entries lead to the boot sectors their types "
        "name only when read so");
    return unsigned{kLargeSectorSize};
}

Status ReadMbrPartitions(Volume& disk, ByteView mbr, PartitionTable& table) {
    table.scheme = PartitionScheme::Mbr;
    auto sectorSize = MbrSectorSize(disk, mbr, table);
    if (!sectorSize.ok()) return sectorSize.error();
    table.sectorSize = sectorSize.value();
    auto entries = DecodeMbrEntries(mbr);
    unsigned nextLogical = 5;
    for (unsigned slot = 0; slot < entries.size(); ++slot) {
        const MbrEntry& entry = entries[slot];
        if (entry.IsEmpty()) continue;
        Partition primary;
        primary.number = slot + 1;
        primary.start = std::uint64_t{entry.firstLba} * table.sectorSize;
        primary.size = std::uint64_t{entry.sectorCount} * table.sectorSize;
        primary.mbrType = entry.type;
        primary.extended = IsExtendedType(entry.type);
        AddPartition(table, disk.Size(), primary);
        if (!primary.extended) continue;
        ExtendedRange range{entry.firstLba, std::uint64_t{entry.firstLba} + entry.sectorCount};
        if (auto logicals = ReadLogicalPartitions(disk, range, nextLogical, table); !logicals.ok()) return logicals;
    }
    return {};
}

}  // namespace partition_detail

}  // namespace kestrova
