#include <algorithm>
#include <array>

#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_recovery.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

constexpr char16_t kCantSetFilePointer[] = u"Can't set file pointer";
// The copy reads many sectors at once; the output is the same as sector by sector.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

// Copies size bytes that lie contiguously from the volume's position onward. Reads whole
// sectors, and cuts the last one to the file's size.
Status CopyContiguous(Volume& volume, OutputSink& output, std::uint64_t size, std::uint32_t bytesPerSector) {
    const std::uint64_t wholeSectors = (size + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, wholeSectors)));
    std::uint64_t remaining = size;
    while (remaining > 0) {
        std::uint64_t remainingSectors = (remaining + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remainingSectors));
        auto read = volume.Read(std::span(buffer.data(), wanted));
        if (!read.ok()) return read.error();
        std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(read.value(), remaining));
        if (useful > 0) {
            if (auto written = output.Write(std::span<const std::uint8_t>(buffer.data(), useful)); !written.ok())
                return written;
            remaining -= useful;
        }
        // A read that ends early has met the volume's end before the file's.
        if (read.value() < wanted && remaining > 0) return SystemError(EIO, "the file runs past the volume's end");
    }
    return {};
}

}  // namespace

CommandOutcome RestoreFat32File(RecoverySession& session, Volume& volume, OutputSink& output, ByteView bootSector,
                                const FoundFile& file) {
    // Every volume that is not NTFS comes here; FAT12, FAT16 and exFAT keep other fields where
    // FAT32 keeps its geometry, so they are refused as the scan refuses them.
    if (!IsFat32BootSector(bootSector)) {
        session.host().ShowMessage(MessageForm::Error, u"NTFS or FAT32 file systems are supported only");
        return CommandOutcome::Failed;
    }
    auto geometry = Fat32GeometryOf(session, volume, bootSector);
    if (!geometry.ok()) return CommandOutcome::Failed;

    // The row's own entry, so that two rows with one name each restore their own file.
    if (auto moved = volume.Seek(file.entryPosition); !moved.ok()) {
        session.Report(moved.error().code, kCantSetFilePointer);
        return CommandOutcome::Failed;
    }
    std::array<std::uint8_t, kFat32DirEntrySize> bytes {};
    auto read = volume.Read(bytes);
    if (!read.ok()) {
        session.host().ShowLastError(read.error().code);
        return CommandOutcome::Failed;
    }
    // An entry that no longer is the listed file (its directory was overwritten since the scan)
    // restores nothing; the output file stays empty.
    Fat32DirEntry entry = DecodeFat32DirEntry(bytes);
    if (read.value() != bytes.size() || entry.IsEndMarker() || entry.IsLabelOrLongName() || entry.IsDirectory() ||
        Fat32DisplayName(entry) != file.name)
        return CommandOutcome::Failed;

    if (entry.fileSize == 0) return CommandOutcome::Done;
    // Clusters 0 and 1 have no position on the volume: there is nothing to copy from.
    const std::uint32_t firstCluster = entry.FirstCluster();
    Status moved = firstCluster < kFirstDataCluster
                       ? Status(SystemError(EINVAL, "the entry names no first cluster"))
                       : volume.Seek(static_cast<std::int64_t>(geometry->ClusterPosition(firstCluster)));
    if (!moved.ok()) {
        session.host().ShowLastError(moved.error().code);
        return CommandOutcome::Failed;
    }
    if (auto copied = CopyContiguous(volume, output, entry.fileSize, geometry->bytesPerSector); !copied.ok()) {
        session.host().ShowLastError(copied.error().code);
        return CommandOutcome::Failed;
    }
    return CommandOutcome::Done;
}

}  // namespace kestrova
