// The MBR: four 16-byte entries at 446 (status, CHS start, type, CHS end, first LBA, sector
// count), the signature 0x55AA at 510. An extended partition holds a chain of extended boot
// records (EBRs), each an MBR-shaped sector: one entry for a logical partition, relative to
// the EBR itself, and one link to the next EBR, relative to the extended partition's start.
#include <optional>
#include <set>
#include <string>

#include "volume/boot_sector.h"
#include "volume/partition_readers.h"

namespace kestrova {

namespace {

constexpr std::size_t kEntryStatus = 0;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryFirstLba = 8;
constexpr std::size_t kEntrySectorCount = 12;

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
        auto sector = ReadBytes(disk, ebrLba * kMbrSectorSize, kMbrSectorSize);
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
            logical.start = (ebrLba + entry.firstLba) * kMbrSectorSize;
            logical.size = std::uint64_t{entry.sectorCount} * kMbrSectorSize;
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

}  // namespace

Status ReadMbrPartitions(Volume& disk, ByteView mbr, PartitionTable& table) {
    table.scheme = PartitionScheme::Mbr;
    table.sectorSize = kMbrSectorSize;
    auto entries = DecodeMbrEntries(mbr);
    unsigned nextLogical = 5;
    for (unsigned slot = 0; slot < entries.size(); ++slot) {
        const MbrEntry& entry = entries[slot];
        if (entry.IsEmpty()) continue;
        Partition primary;
        primary.number = slot + 1;
        primary.start = std::uint64_t{entry.firstLba} * kMbrSectorSize;
        primary.size = std::uint64_t{entry.sectorCount} * kMbrSectorSize;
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
