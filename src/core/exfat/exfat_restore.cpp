#include <algorithm>
#include <array>

#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_clusters.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_reader.h"
#include "exfat/exfat_table.h"

namespace kestrova {

namespace {

// The copy reads many clusters at once; the output is the same as cluster by cluster.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;
// The largest set: a File entry and 18 secondaries.
constexpr std::size_t kMaxSetBytes = (std::size_t{kExfatMaxSecondaryCount} + 1) * kExfatEntrySize;

// The entry set whose File entry lies at position, read again. A set may run on into the
// folder's next cluster: the one the FAT names, or the one after when the folder is
// contiguous (NoFatChain, or a deleted folder whose chain was zeroed).
std::optional<ExfatEntrySet> ReadSetAt(Volume& volume, const ExfatGeometry& geometry, const Fat32Table& table,
                                       std::uint64_t position) {
    if (position < geometry.heapStart) return std::nullopt;
    const std::uint64_t index = (position - geometry.heapStart) / geometry.clusterSize;
    if (index >= geometry.clusterCount) return std::nullopt;
    const auto cluster = static_cast<std::uint32_t>(index + kExfatFirstCluster);
    const std::uint64_t clusterEnd = geometry.ClusterPosition(cluster) + geometry.clusterSize;
    std::array<std::uint8_t, kMaxSetBytes> bytes{};
    const std::size_t inCluster =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSetBytes, clusterEnd - position));
    auto read = volume.ReadAt(position, std::span(bytes.data(), inCluster));
    if (!read.ok() || read.value() != inCluster) return std::nullopt;
    if (inCluster < kMaxSetBytes) {
        std::uint32_t next = table.NextCluster(cluster);
        if (!geometry.IsCluster(next)) next = cluster + 1;
        // What cannot be read stays zero: a set that needs it fails its checksum.
        if (geometry.IsCluster(next))
            (void)volume.ReadAt(geometry.ClusterPosition(next),
                                std::span(bytes.data() + inCluster, kMaxSetBytes - inCluster));
    }
    ExfatEntrySetDecoding decoding = DecodeExfatEntrySet(bytes);
    if (!decoding.ok()) return std::nullopt;
    return decoding.set;
}

// Copies length bytes along the extent's runs; fewer when the extent holds fewer (a length
// running past the heap's end), which the caller tells from copied.
Status CopyExtent(Volume& volume, const ExfatGeometry& geometry, const ExfatExtent& extent, std::uint64_t length,
                  std::uint64_t total, OutputSink& output, RestoreObserver& observer, std::uint64_t& copied) {
    std::vector<std::uint8_t> buffer;
    for (const ExfatRun& run : extent.runs) {
        std::uint64_t position = geometry.ClusterPosition(run.firstCluster);
        std::uint64_t runBytes = std::min(run.clusterCount * geometry.clusterSize, length - copied);
        while (runBytes > 0) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlockSize, runBytes));
            buffer.resize(wanted);
            auto read = volume.ReadAt(position, buffer);
            if (!read.ok()) return read.error();
            if (read.value() != wanted) return SystemError(EIO, "the file runs past the volume's end");
            if (auto written = output.Write(buffer); !written.ok()) return written;
            copied += wanted;
            position += wanted;
            runBytes -= wanted;
            if (!observer.Progress(copied, total)) return SystemError(ECANCELED, "cancelled");
        }
        if (copied == length) break;
    }
    return {};
}

}  // namespace

ReadOutcome ExfatReader::Restore(Volume& volume, ByteView bootSector, const FoundFile& file, OutputSink& output,
                                 RestoreObserver& observer) const {
    auto fail = [&](ReadProblemCode code, int errorCode, std::uint64_t where, std::uint32_t value = 0) {
        observer.Report(ReadProblem{code, errorCode, where, value});
        return ReadOutcome::Failed;
    };
    // A row of another volume (another disk selected since the scan) is not read here.
    if (!Probe(bootSector) || file.fileSystem != Kind()) return fail(ReadProblemCode::NotThisFileSystem, 0, 0);
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(bootSector), volume.Size());
    if (!geometry.ok()) return fail(ReadProblemCode::LayoutRefused, 0, 0, static_cast<std::uint32_t>(Kind()));
    auto table = LoadExfatTable(volume, *geometry);
    if (!table.ok()) {
        observer.Report(table.error());
        return ReadOutcome::Failed;
    }

    // The row's own set, so that two rows with one name each restore their own file; a set that
    // no longer is the listed file (its folder was written since the scan) restores nothing.
    const auto entryPosition = static_cast<std::uint64_t>(file.entryPosition);
    std::optional<ExfatEntrySet> set = ReadSetAt(volume, *geometry, *table, entryPosition);
    if (!set || set->IsDirectory() || set->name != file.name)
        return fail(ReadProblemCode::EntryChanged, 0, entryPosition);

    const std::uint64_t size = set->dataLength;
    if (size == 0) return ReadOutcome::Done;
    const ExfatExtent extent = ExfatClustersOf(*geometry, *table, set->firstCluster, size, set->NoFatChain());
    // Bytes past the valid data length were never written: they read as zeros.
    const std::uint64_t valid = std::min(set->validDataLength, size);
    std::uint64_t copied = 0;
    const std::uint64_t start = extent.runs.empty() ? 0 : geometry->ClusterPosition(extent.runs.front().firstCluster);
    auto status = CopyExtent(volume, *geometry, extent, valid, size, output, observer, copied);
    if (!status.ok() && status.error().code == ECANCELED) return ReadOutcome::Cancelled;
    if (!status.ok()) return fail(ReadProblemCode::SystemError, status.error().code, start);
    // The first cluster lies outside the heap, or the file runs past the heap's end.
    if (copied < valid) return fail(ReadProblemCode::SystemError, EIO, start);
    if (auto zeros = output.WriteZeros(size - valid); !zeros.ok())
        return fail(ReadProblemCode::SystemError, zeros.error().code, start);
    if (!observer.Progress(size, size)) return ReadOutcome::Cancelled;
    // A rescued image holds zeros where its disk failed: the file is out, but not all of it.
    std::vector<OffsetRange> zeros = ExfatUnreadableBytes(volume, *geometry, extent, valid);
    if (zeros.empty()) return ReadOutcome::Done;
    ReadProblem problem{ReadProblemCode::Incomplete, 0, start, 0};
    problem.total = size;
    problem.written = size - TotalLength(zeros);
    problem.shortfall = RestoreShortfall::Unreadable;
    problem.zeroRanges = std::move(zeros);
    observer.Report(problem);
    return ReadOutcome::Failed;
}

}  // namespace kestrova
