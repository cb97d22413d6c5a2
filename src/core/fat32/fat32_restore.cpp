#include <algorithm>
#include <array>

#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_condition.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_reader.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

// The copy reads many sectors at once; the output is the same as sector by sector.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

// Copies size bytes that lie contiguously from the volume's position onward. Reads whole
// sectors, and cuts the last one to the file's size.
Status CopyContiguous(Volume& volume, OutputSink& output, std::uint64_t size, std::uint32_t bytesPerSector,
                      RestoreObserver& observer) {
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
            if (!observer.Progress(size - remaining, size)) return SystemError(ECANCELED, "cancelled");
        }
        // A read that ends early has met the volume's end before the file's.
        if (read.value() < wanted && remaining > 0) return SystemError(EIO, "the file runs past the volume's end");
    }
    return {};
}

}  // namespace

ReadOutcome Fat32Reader::Restore(Volume& volume, ByteView bootSector, const FoundFile& file, OutputSink& output,
                                 RestoreObserver& observer) const {
    // FAT12, FAT16 and exFAT keep other fields where FAT32 keeps its geometry.
    if (!Probe(bootSector)) {
        observer.Report(ReadProblem{ReadProblemCode::NotThisFileSystem, 0, 0, 0});
        return ReadOutcome::Failed;
    }
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(bootSector), volume.Size());
    if (!geometry.ok()) {
        observer.Report(geometry.error());
        return ReadOutcome::Failed;
    }
    return RestoreFatFamilyEntry(volume, *geometry, file, output, observer);
}

ReadOutcome RestoreFatFamilyEntry(Volume& volume, const Fat32Geometry& geometry, const FoundFile& file,
                                  OutputSink& output, RestoreObserver& observer) {
    const auto entryPosition = static_cast<std::uint64_t>(file.entryPosition);
    auto fail = [&](ReadProblemCode code, int errorCode, std::uint64_t where) {
        observer.Report(ReadProblem{code, errorCode, where, 0});
        return ReadOutcome::Failed;
    };

    // The row's own entry, so that two rows with one name each restore their own file.
    if (auto moved = volume.Seek(file.entryPosition); !moved.ok())
        return fail(ReadProblemCode::CantSetFilePointer, moved.error().code, entryPosition);
    std::array<std::uint8_t, kFat32DirEntrySize> bytes{};
    auto read = volume.Read(bytes);
    if (!read.ok()) return fail(ReadProblemCode::SystemError, read.error().code, entryPosition);
    // An entry that no longer is the listed file (its directory was overwritten since the scan)
    // restores nothing; the output file stays empty.
    Fat32DirEntry entry = DecodeFat32DirEntry(bytes);
    if (read.value() != bytes.size() || entry.IsEndMarker() || entry.IsLabelOrLongName() || entry.IsDirectory() ||
        Fat32DisplayName(entry) != file.name)
        return fail(ReadProblemCode::EntryChanged, 0, entryPosition);

    if (entry.fileSize == 0) return ReadOutcome::Done;
    // Clusters 0 and 1 have no position on the volume: there is nothing to copy from.
    const std::uint32_t firstCluster = entry.FirstCluster();
    const std::uint64_t start = firstCluster < kFirstDataCluster ? 0 : geometry.ClusterPosition(firstCluster);
    Status moved = firstCluster < kFirstDataCluster ? Status(SystemError(EINVAL, "the entry names no first cluster"))
                                                    : volume.Seek(static_cast<std::int64_t>(start));
    if (!moved.ok()) return fail(ReadProblemCode::SystemError, moved.error().code, start);
    auto copied = CopyContiguous(volume, output, entry.fileSize, geometry.bytesPerSector, observer);
    if (!copied.ok() && copied.error().code == ECANCELED) return ReadOutcome::Cancelled;
    if (!copied.ok()) return fail(ReadProblemCode::SystemError, copied.error().code, start);
    // A rescued image holds zeros where its disk failed: the file is out, but not all of it.
    std::vector<OffsetRange> zeros = Fat32UnreadableBytes(volume, geometry, firstCluster, entry.fileSize);
    if (zeros.empty()) return ReadOutcome::Done;
    ReadProblem problem{ReadProblemCode::Incomplete, 0, start, 0};
    problem.total = entry.fileSize;
    problem.written = entry.fileSize - TotalLength(zeros);
    problem.shortfall = RestoreShortfall::Unreadable;
    problem.zeroRanges = std::move(zeros);
    observer.Report(problem);
    return ReadOutcome::Failed;
}

}  // namespace kestrova
