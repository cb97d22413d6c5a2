// NTFS's boot sector: "NTFS" where FAT keeps its OEM name, a size of `total sectors` and the
// backup copy in the sector just past them, the volume's last.
#include "volume/boot_sector.h"
#include "volume/fat_parameter_block.h"
#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

constexpr char kNtfsName[] = "NTFS";  // "NTFS    ": the four letters decide
constexpr char kNtfsLabel[] = "NTFS    ";
// The sector count (offset 40, 64-bit); the backup lies at this sector index.
constexpr std::size_t kNtfsTotalSectors = 40;
constexpr std::uint64_t kSectorSizes[] = {512, 4096};

bool Accepts(ByteView sector) { return sector.Equals(fat_bpb::kOemName, kNtfsName, sizeof kNtfsName - 1); }

bool Claims(ByteView sector) { return sector.Equals(fat_bpb::kOemName, kNtfsLabel, sizeof kNtfsLabel - 1); }

std::uint64_t DescribedSize(ByteView sector) {
    std::uint64_t sectors = sector.Le64(kNtfsTotalSectors);
    if (sectors == UINT64_MAX) return 0;
    ++sectors;  // the backup boot sector lies past the counted sectors
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(sectors, std::uint64_t{sector.Le16(fat_bpb::kBytesPerSector)}, &bytes)) return 0;
    return bytes;
}

// The last sector, for each sector size the copy may count in.
std::vector<std::uint64_t> BackupOffsets(std::uint64_t volumeSize) {
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t sectorSize : kSectorSizes)
        if (volumeSize / sectorSize >= 2) offsets.push_back((volumeSize / sectorSize - 1) * sectorSize);
    return offsets;
}

// Taken when the copy's own bytes per sector (512 or 4096) and total sectors place it where it
// was found: the volume's last sector.
bool BackupFits(Volume& volume, std::uint64_t offset, ByteView copy) {
    const std::uint64_t sectorSize = copy.Le16(fat_bpb::kBytesPerSector);
    if (sectorSize != 512 && sectorSize != 4096) return false;
    const std::uint64_t sectors = volume.Size() / sectorSize;
    return sectors >= 2 && offset == (sectors - 1) * sectorSize && copy.Le64(kNtfsTotalSectors) == sectors - 1;
}

std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, std::uint64_t position) {
    std::uint64_t distance = 0;
    const std::uint64_t sectors = sector.Le64(kNtfsTotalSectors);
    const std::uint64_t sectorSize = sector.Le16(fat_bpb::kBytesPerSector);
    if (sectors == 0 || sectorSize == 0 || __builtin_mul_overflow(sectors, sectorSize, &distance) ||
        distance > position)
        return std::nullopt;
    return position - distance;
}

// A backup in the last sector before end, of 512 or 4096 bytes as the copy says.
std::optional<std::uint64_t> StartBeforeEnd(Volume& disk, std::uint64_t end) {
    for (std::uint64_t sectorSize : kSectorSizes) {
        if (end < sectorSize) continue;
        std::vector<std::uint8_t> sector(kBootSectorSize);
        auto read = disk.ReadAt(end - sectorSize, sector);
        if (!read.ok() || read.value() < sector.size()) continue;
        if (ClassifyBootSector(sector).kind != FileSystemKind::Ntfs) continue;
        if (ByteView(sector).Le16(fat_bpb::kBytesPerSector) != sectorSize) continue;
        if (auto start = StartOfBackupAt(sector, end - sectorSize)) return start;
    }
    return std::nullopt;
}

}  // namespace

const FileSystemSignature& NtfsSignature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Ntfs,
        .name = "NTFS",
        .accepts = Accepts,
        .claims = Claims,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
        .backupLeads = false,
        .startOfBackupAt = StartOfBackupAt,
        .startBeforeEnd = StartBeforeEnd,
        .bootRegionHolds = nullptr,
    };
    return signature;
}

}  // namespace kestrova
