/*
 * Reads the start of a volume and decides from the boot sector's fields which file system it
 * belongs to. ClassifyBootSector runs each kind's test on the same 512 bytes and names a kind only
 * when exactly one test passes. The FAT tests share a check of sector and cluster sizes, which
 * must pass before the cluster count is worked out. DescribedVolumeSize takes the kind from its
 * caller and does not test it again.
 */
#include "volume/boot_sector.h"

#include <algorithm>

#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

constexpr std::uint64_t kDirEntrySize = 32;

// Subtracting one flips the lowest set bit and those below it, so only a single-bit value gives
// zero: 4096 & 4095 is 0, but 1536 & 1535 is 1024. Refusing zero also keeps Fat12Or16 from
// dividing by a cluster size of zero.
bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// NTFS and exFAT write their own names where FAT keeps its OEM name.
constexpr char kNtfsName[] = "NTFS";  // "NTFS    ": the four letters decide
constexpr char kExfatName[] = "EXFAT   ";

bool IsNtfs(ByteView sector) { return sector.Equals(fat_bpb::kOemName, kNtfsName, sizeof kNtfsName - 1); }

bool IsExfat(ByteView sector) { return sector.Equals(fat_bpb::kOemName, kExfatName, sizeof kExfatName - 1); }

// The sizes every FAT volume gives: sectors of 512 to 4096 bytes, clusters of a power of two.
bool HasFatSectorsAndClusters(ByteView sector) {
    const std::uint64_t bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           IsPowerOfTwo(sector.Le8(fat_bpb::kSectorsPerCluster));
}

bool IsFat32(ByteView sector) {
    // The length is tested first, up to the end of the last field read below, so a short head is
    // refused before its fields count.
    if (!sector.Has(0, fat_bpb::kSectorsPerFat32 + 4) || !HasFatSectorsAndClusters(sector)) return false;
    const bool describesFats = sector.Le16(fat_bpb::kReservedSectors) != 0 || sector.Le8(fat_bpb::kNumberOfFats) != 0;
    return sector.Le16(fat_bpb::kRootEntryCount) == 0 && sector.Le16(fat_bpb::kSectorsPerFat16) == 0 &&
           sector.Le32(fat_bpb::kSectorsPerFat32) != 0 && describesFats;
}

// FAT12 or FAT16 by the cluster count of the data region, or None.
BootSectorKind Fat12Or16(ByteView sector) {
    if (!sector.Has(0, fat_bpb::kSharedBlockEnd) || !HasFatSectorsAndClusters(sector)) return BootSectorKind::None;
    const std::uint64_t rootEntries = sector.Le16(fat_bpb::kRootEntryCount);
    const std::uint64_t sectorsPerFat = sector.Le16(fat_bpb::kSectorsPerFat16);
    if (rootEntries == 0 || sectorsPerFat == 0) return BootSectorKind::None;
    const std::uint64_t bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    // The 16-bit total wins when it is set; zero there means that the count is in the 32-bit
    // field.
    std::uint64_t totalSectors = sector.Le16(fat_bpb::kTotalSectors16);
    if (totalSectors == 0) totalSectors = sector.Le32(fat_bpb::kTotalSectors32);
    // Rounds up, so a partly filled last sector still counts as root directory. On a floppy with
    // 224 entries, 1 reserved sector and 2 FATs of 9 sectors, this gives 14, and data starts at 1
    // + 18 + 14 = 33. With 2880 sectors and one per cluster, that leaves 2847 clusters: FAT12.
    const std::uint64_t rootSectors = (rootEntries * kDirEntrySize + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t firstDataSector =
        sector.Le16(fat_bpb::kReservedSectors) + sector.Le8(fat_bpb::kNumberOfFats) * sectorsPerFat + rootSectors;
    // Without the comparison, regions larger than the volume would wrap to a huge count and be
    // taken for FAT16.
    const std::uint64_t clusters =
        totalSectors > firstDataSector ? (totalSectors - firstDataSector) / sector.Le8(fat_bpb::kSectorsPerCluster) : 0;
    return clusters < kFat12ClusterLimit ? BootSectorKind::Fat12 : BootSectorKind::Fat16;
}

}  // namespace

Result<std::vector<std::uint8_t>> ReadVolumeHead(Volume& volume) {
    std::vector<std::uint8_t> head(kVolumeHeadSize);
    auto read = volume.ReadAt(0, head);
    if (!read.ok()) {
        head.resize(kBootSectorSize);
        read = volume.ReadAt(0, head);
        if (!read.ok()) return read.error();
    }
    // The head may end up shorter than a boot sector on a tiny volume; no error is given for that,
    // and the classifier's length checks deal with it.
    head.resize(read.value());
    return head;
}

bool BootSectorClass::Accepts(BootSectorKind candidate) const {
    const auto kinds = Accepted();
    return std::find(kinds.begin(), kinds.end(), candidate) != kinds.end();
}

BootSectorClass ClassifyBootSector(ByteView head) {
    const ByteView sector = head.Sub(0, std::min(head.size(), kBootSectorSize));
    BootSectorClass classified;
    // The tests run in the order of BootSectorKind, which keeps accepted sorted that way. NTFS and
    // exFAT need different names at one offset, and FAT32 and FAT12/16 need opposite root-entry
    // counts, so at most two kinds get in.
    auto accept = [&classified](BootSectorKind kind) { classified.accepted[classified.acceptedCount++] = kind; };
    if (IsNtfs(sector)) accept(BootSectorKind::Ntfs);
    if (IsFat32(sector)) accept(BootSectorKind::Fat32);
    if (const BootSectorKind small = Fat12Or16(sector); small != BootSectorKind::None) accept(small);
    if (IsExfat(sector)) accept(BootSectorKind::ExFat);
    if (classified.acceptedCount == 1) classified.kind = classified.accepted[0];
    return classified;
}

std::uint64_t DescribedVolumeSize(ByteView sector, BootSectorKind kind) {
    constexpr std::size_t kNtfsTotalSectors = 40;
    constexpr std::size_t kExfatVolumeLength = 72;
    constexpr std::size_t kExfatBytesPerSectorShift = 108;
    std::uint64_t sectors = 0;
    std::uint64_t sectorSize = sector.Le16(fat_bpb::kBytesPerSector);
    switch (kind) {
        case BootSectorKind::Ntfs:
            sectors = sector.Le64(kNtfsTotalSectors);
            // Adding one to this value would wrap to zero. Otherwise 2047 counted sectors of 512
            // bytes give 2048 x 512 = 1,048,576.
            if (sectors == UINT64_MAX) return 0;
            ++sectors;  // the backup boot sector lies past the counted sectors
            break;
        case BootSectorKind::Fat32:
        case BootSectorKind::Fat16:
        case BootSectorKind::Fat12:
            sectors = sector.Le16(fat_bpb::kTotalSectors16);
            if (sectors == 0) sectors = sector.Le32(fat_bpb::kTotalSectors32);
            break;
        case BootSectorKind::ExFat: {
            const unsigned shift = sector.Le8(kExfatBytesPerSectorShift);
            // Checked before the shift below, which a raw byte of 64 or more would make undefined.
            if (shift < 9 || shift > 12) return 0;
            sectors = sector.Le64(kExfatVolumeLength);
            sectorSize = std::uint64_t{1} << shift;
            break;
        }
        case BootSectorKind::None:
            return 0;
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(sectors, sectorSize, &bytes)) return 0;
    return bytes;
}

const char* BootSectorKindName(BootSectorKind kind) {
    switch (kind) {
        case BootSectorKind::Ntfs:
            return "NTFS";
        case BootSectorKind::Fat32:
            return "FAT32";
        case BootSectorKind::Fat16:
            return "FAT16";
        case BootSectorKind::Fat12:
            return "FAT12";
        case BootSectorKind::ExFat:
            return "exFAT";
        case BootSectorKind::None:
            break;
    }
    return "other";
}

}  // namespace kestrova
