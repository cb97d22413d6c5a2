/*
 * Finds backup boot sectors by trial: for each sector size it tries, it reads the place where a
 * kind's backup would lie and keeps the head only when the copy's own fields agree with that
 * place. The NTFS, FAT32 and exFAT searches share one read-and-classify step and append to the
 * same list, so their call order is the order of the results. StartOfBackupAt turns the relation
 * round, from a copy's position to its volume's start. exFAT copies must also pass the region
 * checksum.
 */
#include "volume/backup_boot_sector.h"

#include <algorithm>
#include <optional>

#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

// NTFS: the sector count (offset 40, 64-bit); the backup lies at this sector index.
constexpr std::size_t kNtfsTotalSectors = 40;
// FAT32: BPB_BkBootSec (offset 50, 16-bit), the sector of the backup boot sector.
constexpr std::size_t kFat32BackupBootSector = 50;
constexpr std::uint64_t kFat32UsualBackupSector = 6;
// exFAT: BytesPerSectorShift (offset 108); the backup boot region starts at sector 12 and is
// twelve sectors long, its last sector holding the checksum of the eleven before it.
constexpr std::size_t kExfatBytesPerSectorShift = 108;
constexpr std::uint64_t kExfatBackupRegionSector = 12;
constexpr std::size_t kExfatRegionSectors = 12;
constexpr std::size_t kExfatVolumeFlags = 106;   // 2 bytes, not in the checksum
constexpr std::size_t kExfatPercentInUse = 112;  // 1 byte, not in the checksum
constexpr unsigned kExfatMinShift = 9;
constexpr unsigned kExfatMaxShift = 12;

constexpr std::uint64_t kSectorSizes[] = {512, 4096};

// The head at offset when the classifier accepts it as kind and nothing else.
std::optional<VolumeHead> CopyOfKind(Volume& volume, std::uint64_t offset, BootSectorKind kind) {
    auto head = ReadVolumeHeadAt(volume, offset);
    if (!head) return std::nullopt;
    BootSectorClass classified = ClassifyBootSector(*head);
    // A head that two kinds accept has kind None, so it is dropped here even when the wanted kind
    // is one of the two.
    if (classified.kind != kind) return std::nullopt;
    classified.copy = BootSectorCopy::Backup;
    classified.copyOffset = offset;
    return VolumeHead{std::move(*head), classified};
}

void AddNtfsCopies(Volume& volume, std::vector<VolumeHead>& copies) {
    for (std::uint64_t sectorSize : kSectorSizes) {
        const std::uint64_t sectors = volume.Size() / sectorSize;
        // With one sector the first would also be the last, and with none sectors - 1 would wrap.
        // A volume of 1,048,576 bytes has 2048 sectors of 512: the copy is read at 2047 x 512 =
        // 1,048,064 and must itself count 2047 sectors.
        if (sectors < 2) continue;
        auto copy = CopyOfKind(volume, (sectors - 1) * sectorSize, BootSectorKind::Ntfs);
        if (!copy) continue;
        const ByteView sector(copy->bytes);
        if (sector.Le16(fat_bpb::kBytesPerSector) == sectorSize && sector.Le64(kNtfsTotalSectors) == sectors - 1)
            copies.push_back(std::move(*copy));
    }
}

void AddFat32Copies(Volume& volume, std::vector<VolumeHead>& copies) {
    for (std::uint64_t sectorSize : kSectorSizes) {
        auto copy = CopyOfKind(volume, kFat32UsualBackupSector * sectorSize, BootSectorKind::Fat32);
        if (!copy) continue;
        const ByteView sector(copy->bytes);
        if (sector.Le16(fat_bpb::kBytesPerSector) == sectorSize &&
            sector.Le16(kFat32BackupBootSector) == kFat32UsualBackupSector)
            copies.push_back(std::move(*copy));
    }
}

void AddExfatCopies(Volume& volume, std::vector<VolumeHead>& copies) {
    for (unsigned shift = kExfatMinShift; shift <= kExfatMaxShift; ++shift) {
        const std::uint64_t start = kExfatBackupRegionSector << shift;
        auto copy = CopyOfKind(volume, start, BootSectorKind::ExFat);
        // The shift is compared before the checksum, which has to read twelve whole sectors. The
        // starts tried run from 12 << 9 = 6144 to 12 << 12 = 49152.
        if (!copy || ByteView(copy->bytes).Le8(kExfatBytesPerSectorShift) != shift) continue;
        if (ExfatBootRegionHolds(volume, start, shift)) copies.push_back(std::move(*copy));
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadVolumeHeadAt(Volume& volume, std::uint64_t offset) {
    std::vector<std::uint8_t> head(kVolumeHeadSize);
    auto read = volume.ReadAt(offset, head);
    // A copy in the last 512-byte sector gives a 512-byte head, which is enough. The resize below
    // keeps the buffer's unfilled zeros from passing as volume bytes.
    if (!read.ok() || read.value() < kBootSectorSize) return std::nullopt;
    head.resize(read.value());
    return head;
}

std::vector<VolumeHead> ReadBackupBootSectors(Volume& volume) {
    std::vector<VolumeHead> copies;
    AddNtfsCopies(volume, copies);
    AddFat32Copies(volume, copies);
    AddExfatCopies(volume, copies);
    return copies;
}

std::vector<VolumeHead> ReadLeadingBackupBootSectors(Volume& volume) {
    std::vector<VolumeHead> copies;
    AddFat32Copies(volume, copies);
    AddExfatCopies(volume, copies);
    return copies;
}

std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, BootSectorKind kind, std::uint64_t position) {
    std::uint64_t sectors = 0;
    std::uint64_t sectorSize = sector.Le16(fat_bpb::kBytesPerSector);
    switch (kind) {
        case BootSectorKind::Ntfs:
            sectors = sector.Le64(kNtfsTotalSectors);
            break;
        case BootSectorKind::Fat32:
            sectors = sector.Le16(kFat32BackupBootSector);
            break;
        case BootSectorKind::ExFat: {
            const unsigned shift = sector.Le8(kExfatBytesPerSectorShift);
            // The shift is a raw byte, up to 255, so its range is checked before 1 is shifted by
            // it.
            if (shift < kExfatMinShift || shift > kExfatMaxShift) return std::nullopt;
            sectors = kExfatBackupRegionSector;
            sectorSize = std::uint64_t{1} << shift;
            break;
        }
        default:
            return std::nullopt;
    }
    std::uint64_t distance = 0;
    // A distance of zero would put the volume's start at the copy itself, and one beyond position
    // would wrap below zero. An NTFS copy counting 2047 sectors of 512, found at 2,096,640, gives
    // 2,096,640 - 1,048,064 = 1,048,576.
    if (sectors == 0 || sectorSize == 0 || __builtin_mul_overflow(sectors, sectorSize, &distance) ||
        distance > position)
        return std::nullopt;
    return position - distance;
}

std::uint32_t ExfatBootChecksum(ByteView region, std::size_t bytesPerSector) {
    const std::size_t length = std::min(region.size(), bytesPerSector * (kExfatRegionSectors - 1));
    std::uint32_t checksum = 0;
    for (std::size_t index = 0; index < length; ++index) {
        if (index == kExfatVolumeFlags || index == kExfatVolumeFlags + 1 || index == kExfatPercentInUse) continue;
        // Rotates the sum right by one bit, then adds the byte, modulo 2^32. The bytes 1 and 2
        // give 1, then 0x80000000 + 0 + 2 = 0x80000002, so the order of bytes counts.
        checksum = ((checksum & 1) != 0 ? 0x80000000u : 0u) + (checksum >> 1) + region.Le8(index);
    }
    return checksum;
}

bool ExfatBootRegionHolds(Volume& volume, std::uint64_t regionStart, unsigned bytesPerSectorShift) {
    // PrimaryBootRegionHolds passes this shift straight from the disk; the range keeps the buffer
    // at 12 x 4096 = 49152 bytes or less.
    if (bytesPerSectorShift < kExfatMinShift || bytesPerSectorShift > kExfatMaxShift) return false;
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

bool PrimaryBootRegionHolds(Volume& volume, ByteView head) {
    // A head classified as None, ambiguous ones included, also gives true, so true alone does not
    // mean that a usable boot sector was found.
    if (ClassifyBootSector(head).kind != BootSectorKind::ExFat) return true;
    return ExfatBootRegionHolds(volume, 0, head.Le8(kExfatBytesPerSectorShift));
}

}  // namespace kestrova
