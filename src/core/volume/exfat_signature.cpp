// exFAT's boot sector: "EXFAT   " where FAT keeps its OEM name, its VolumeLength, and a boot
// region whose last sector holds the checksum of the others, kept twice (sectors 0-11 and the
// backup region at 12-23, in units of 2^BytesPerSectorShift).
#include <algorithm>

#include "volume/backup_boot_sector.h"
#include "volume/fat_parameter_block.h"
#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

constexpr char kExfatName[] = "EXFAT   ";
constexpr std::size_t kExfatVolumeLength = 72;          // 64-bit, in sectors
constexpr std::size_t kExfatBytesPerSectorShift = 108;  // 8-bit
constexpr std::uint64_t kExfatBackupRegionSector = 12;
constexpr std::size_t kExfatRegionSectors = 12;
constexpr std::size_t kExfatVolumeFlags = 106;   // 2 bytes, not in the checksum
constexpr std::size_t kExfatPercentInUse = 112;  // 1 byte, not in the checksum
constexpr unsigned kExfatMinShift = 9;
constexpr unsigned kExfatMaxShift = 12;

bool HasPlausibleShift(unsigned shift) { return shift >= kExfatMinShift && shift <= kExfatMaxShift; }

bool Accepts(ByteView sector) { return sector.Equals(fat_bpb::kOemName, kExfatName, sizeof kExfatName - 1); }

std::uint64_t DescribedSize(ByteView sector) {
    const unsigned shift = sector.Le8(kExfatBytesPerSectorShift);
    if (!HasPlausibleShift(shift)) return 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(sector.Le64(kExfatVolumeLength), std::uint64_t{1} << shift, &bytes)) return 0;
    return bytes;
}

// The backup region's start for each sector size the copy may count in.
std::vector<std::uint64_t> BackupOffsets(std::uint64_t) {
    std::vector<std::uint64_t> offsets;
    for (unsigned shift = kExfatMinShift; shift <= kExfatMaxShift; ++shift)
        offsets.push_back(kExfatBackupRegionSector << shift);
    return offsets;
}

bool RegionHolds(Volume& volume, std::uint64_t regionStart, ByteView sector) {
    return ExfatBootRegionHolds(volume, regionStart, sector.Le8(kExfatBytesPerSectorShift));
}

// Counted in the copy's own sector size, and taken only when its region's checksum holds.
bool BackupFits(Volume& volume, std::uint64_t offset, ByteView copy) {
    const unsigned shift = copy.Le8(kExfatBytesPerSectorShift);
    return HasPlausibleShift(shift) && offset == kExfatBackupRegionSector << shift && RegionHolds(volume, offset, copy);
}

std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, std::uint64_t position) {
    const unsigned shift = sector.Le8(kExfatBytesPerSectorShift);
    if (!HasPlausibleShift(shift)) return std::nullopt;
    const std::uint64_t distance = kExfatBackupRegionSector << shift;
    if (distance > position) return std::nullopt;
    return position - distance;
}

}  // namespace

std::uint32_t ExfatBootChecksum(ByteView region, std::size_t bytesPerSector) {
    const std::size_t length = std::min(region.size(), bytesPerSector * (kExfatRegionSectors - 1));
    std::uint32_t checksum = 0;
    for (std::size_t index = 0; index < length; ++index) {
        if (index == kExfatVolumeFlags || index == kExfatVolumeFlags + 1 || index == kExfatPercentInUse) continue;
        checksum = ((checksum & 1) != 0 ? 0x80000000u : 0u) + (checksum >> 1) + region.Le8(index);
    }
    return checksum;
}

bool ExfatBootRegionHolds(Volume& volume, std::uint64_t regionStart, unsigned bytesPerSectorShift) {
    if (!HasPlausibleShift(bytesPerSectorShift)) return false;
    const std::size_t sectorSize = std::size_t{1} << bytesPerSectorShift;
    std::vector<std::uint8_t> region(sectorSize * kExfatRegionSectors);
    auto read = volume.ReadAt(regionStart, region);
    if (!read.ok() || read.value() < region.size()) return false;
    const ByteView bytes(region);
    const std::uint32_t checksum = ExfatBootChecksum(bytes, sectorSize);
    const std::size_t checksumSector = sectorSize * (kExfatRegionSectors - 1);
    for (std::size_t word = 0; word < sectorSize; word += 4)
        if (bytes.Le32(checksumSector + word) != checksum) return false;
    return true;
}

const FileSystemSignature& ExfatSignature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::ExFat,
        .name = "exFAT",
        .accepts = Accepts,
        .claims = Accepts,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
        .backupLeads = true,
        .startOfBackupAt = StartOfBackupAt,
        .startBeforeEnd = nullptr,
        .bootRegionHolds = RegionHolds,
    };
    return signature;
}

}  // namespace kestrova
