#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "fat32/fat32_walk.h"

#include "exfat/exfat_bitmap.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_clusters.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_reader.h"
#include "exfat/exfat_table.h"
#include "rows/free_extents.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

// A folder holds at most 256 MiB of entries, the format's own limit: it bounds the buffer of
// one directory, however long a damaged set says the folder is.
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{256} << 20;
// Folders deeper than this are not entered: a path holds at most 32,767 characters, so no real
// tree comes near it, and a crafted one cannot exhaust the stack.
constexpr unsigned kMaxFolderDepth = 1024;

struct ExfatFolder {
    std::u16string path;  // "/Old photos/Summer", "" for the root
    ExfatExtent extent;
    std::uint64_t length = 0;  // bytes of entries to read
    bool deleted = false;      // deleted, or inside a deleted folder: every file in it is deleted
    unsigned depth = 0;
};

class ExfatWalk {
public:
    ExfatWalk(ScanSink& sink, Volume& volume, const ExfatGeometry& geometry, const Fat32Table& table,
              std::u16string filter)
        : sink_(sink), volume_(volume), geometry_(geometry), table_(table), filter_(std::move(filter)) {}

    // Reads the root and the allocation bitmap, begins the listing and walks the tree. False
    // when the root could not be read (reported).
    bool WalkRoot();
    // The deep scan's second step: reads the clusters clear in the allocation bitmap that no
    // walk reached, in large sequential reads (progress by bytes), and walks each that holds an
    // entry set whose checksum holds as the deleted folder "/(orphaned folder N)", N its
    // cluster. exFAT folders carry no "." entry that would tell a folder's first cluster from a
    // later one, so each cluster is a folder of its own. Without a bitmap free space is unknown
    // and nothing is read.
    void WalkOrphans();

private:
    void VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes);
    void WalkEntries(const ExfatFolder& folder, std::vector<std::uint8_t> entries, bool root);
    void EnterFolder(ExfatFolder folder);
    void LoadBitmap(ByteView root);
    // Cuts the extent before the first cluster walked already (a loop, or a folder pointing at
    // an ancestor) and, for a deleted folder, before the first one in use again.
    void ClaimClusters(ExfatFolder& folder);
    void ListFile(const ExfatFolder& folder, const ExfatEntrySet& set, std::size_t offset);
    // The share of the file's clusters the bitmap marks free, less the unreadable bytes (offsets
    // in the file) that lie in them.
    std::int8_t ConditionPercent(const ExfatEntrySet& set, const ExfatExtent& extent,
                                 const std::vector<OffsetRange>& unreadable) const;
    bool ReadEntries(const ExfatFolder& folder, std::vector<std::uint8_t>& bytes);

    ScanSink& sink_;
    Volume& volume_;
    const ExfatGeometry& geometry_;
    const Fat32Table& table_;
    std::u16string filter_;
    std::optional<ExfatAllocationBitmap> bitmap_;
    std::unordered_set<std::uint32_t> walked_;
};

bool ExfatWalk::ReadEntries(const ExfatFolder& folder, std::vector<std::uint8_t>& bytes) {
    if (auto read = ReadExfatExtent(volume_, geometry_, folder.extent, folder.length, bytes); !read.ok()) {
        const std::uint64_t where =
            folder.extent.runs.empty() ? 0 : geometry_.ClusterPosition(folder.extent.runs.front().firstCluster);
        sink_.Report(IoProblem(read.error().code, where));
        return false;
    }
    return true;
}

bool ExfatWalk::WalkRoot() {
    ExfatFolder root;
    root.extent =
        ExfatRootClusters(geometry_, table_, static_cast<std::uint32_t>(kMaxDirectoryBytes / geometry_.clusterSize));
    ClaimClusters(root);
    root.length = root.extent.clusterCount * geometry_.clusterSize;
    sink_.Pump();
    std::vector<std::uint8_t> bytes;
    if (!ReadEntries(root, bytes)) return false;
    LoadBitmap(bytes);
    sink_.BeginListing();
    WalkEntries(root, std::move(bytes), true);
    return true;
}

void ExfatWalk::LoadBitmap(ByteView root) {
    ExfatDirectoryReader reader(root);
    while (auto item = reader.Next()) {
        if (item->kind != ExfatDirectoryItem::Kind::AllocationBitmap) continue;
        // Bit 0 of the flags names the second bitmap of a transaction-safe volume.
        if ((item->bitmap.flags & 1) != 0) continue;
        const std::uint64_t length = std::min(item->bitmap.dataLength, ExfatBitmapBytesFor(geometry_.clusterCount));
        ExfatFolder bitmapFile;
        bitmapFile.extent = ExfatClustersOf(geometry_, table_, item->bitmap.firstCluster, length, false);
        bitmapFile.length = length;
        std::vector<std::uint8_t> bytes;
        // Without its bitmap the scan still lists every file, with its condition unknown.
        if (!ReadEntries(bitmapFile, bytes)) return;
        bitmap_.emplace(std::move(bytes), geometry_.clusterCount);
        return;
    }
}

void ExfatWalk::ClaimClusters(ExfatFolder& folder) {
    ExfatExtent kept;
    kept.chainBroken = folder.extent.chainBroken;
    for (const ExfatRun& run : folder.extent.runs) {
        for (std::uint64_t i = 0; i < run.clusterCount; ++i) {
            const auto cluster = static_cast<std::uint32_t>(run.firstCluster + i);
            const bool taken = folder.deleted && bitmap_ && bitmap_->IsAllocated(cluster);
            if (taken || !walked_.insert(cluster).second) {
                folder.extent = std::move(kept);
                return;
            }
            if (!kept.runs.empty() &&
                std::uint64_t{kept.runs.back().firstCluster} + kept.runs.back().clusterCount == cluster)
                ++kept.runs.back().clusterCount;
            else
                kept.runs.push_back(ExfatRun{cluster, 1});
            ++kept.clusterCount;
        }
    }
    folder.extent = std::move(kept);
}

void ExfatWalk::WalkEntries(const ExfatFolder& folder, std::vector<std::uint8_t> entries, bool root) {
    std::vector<ExfatFolder> children;
    ExfatDirectoryReader reader(entries);
    while (auto item = reader.Next()) {
        if (root) sink_.SetProgress(static_cast<int>(item->offset * 100 / entries.size()));
        if (item->kind != ExfatDirectoryItem::Kind::FileSet) continue;
        const ExfatEntrySet& set = item->decoding.set;
        if (!set.IsDirectory()) {
            if (folder.deleted || set.deleted) ListFile(folder, set, item->offset);
            continue;
        }
        ExfatFolder child;
        child.path = folder.path + u"/" + set.name;
        child.deleted = folder.deleted || set.deleted;
        child.depth = folder.depth + 1;
        child.length = std::min(set.dataLength, kMaxDirectoryBytes);
        // A deleted chained folder's FAT entries were zeroed: its clusters are then taken as
        // the ones that follow its first.
        child.extent = ExfatClustersOf(geometry_, table_, set.firstCluster, child.length, set.NoFatChain());
        children.push_back(std::move(child));
    }
    // The folder's entries are let go before its children are read.
    entries = {};
    for (ExfatFolder& child : children) {
        if (!sink_.KeepGoing()) return;
        EnterFolder(std::move(child));
    }
}

void ExfatWalk::EnterFolder(ExfatFolder folder) {
    if (folder.depth > kMaxFolderDepth) return;
    sink_.Pump();
    ClaimClusters(folder);
    folder.length = std::min(folder.length, folder.extent.clusterCount * geometry_.clusterSize);
    if (folder.length == 0) return;
    std::vector<std::uint8_t> bytes;
    if (!ReadEntries(folder, bytes)) return;
    if (folder.deleted) {
        // A deleted folder's clusters may hold anything by now: it is walked only while they
        // still start with an entry set whose checksum holds.
        ExfatDirectoryReader reader(bytes);
        auto first = reader.Next();
        if (!first || first->kind != ExfatDirectoryItem::Kind::FileSet) return;
    }
    WalkEntries(folder, std::move(bytes), false);
}

std::int8_t ExfatWalk::ConditionPercent(const ExfatEntrySet& set, const ExfatExtent& extent,
                                        const std::vector<OffsetRange>& unreadable) const {
    if (!bitmap_) return -1;
    if (set.dataLength == 0) return 100;
    const std::uint64_t needed = geometry_.ClustersFor(set.dataLength);
    std::uint64_t free = 0;
    for (const ExfatRun& run : extent.runs)
        for (std::uint64_t i = 0; i < run.clusterCount; ++i)
            if (!bitmap_->IsAllocated(static_cast<std::uint32_t>(run.firstCluster + i))) ++free;
    if (unreadable.empty()) return static_cast<std::int8_t>(free * 100 / needed);
    // Bytes of free clusters that the disk could not give are lost as surely as reused ones.
    const std::uint64_t clusterSize = geometry_.clusterSize;
    const std::uint64_t lost = UnreadableBytesInClusters(unreadable, clusterSize, [&](std::uint64_t index) {
        const std::optional<std::uint32_t> cluster = ExfatExtentCluster(extent, index);
        return cluster && !bitmap_->IsAllocated(*cluster);
    });
    return ReadableFreePercent(free, needed, clusterSize, lost);
}

void ExfatWalk::ListFile(const ExfatFolder& folder, const ExfatEntrySet& set, std::size_t offset) {
    if (!filter_.empty() && set.name.find(filter_) == std::u16string::npos) return;
    FoundFile file;
    file.name = set.name;
    file.folder = folder.path.empty() ? u"/" : folder.path;
    file.size = set.dataLength;
    file.time = set.modified.local;
    if (set.modified.utcUnixTime) {
        file.unixTime = *set.modified.utcUnixTime;
        file.hasUnixTime = true;
    }
    file.fileSystem = FileSystemKind::ExFat;
    const std::uint64_t entryPosition = ExfatExtentPosition(geometry_, folder.extent, offset);
    file.entryPosition = static_cast<std::int64_t>(entryPosition);
    file.position =
        static_cast<std::int64_t>(entryPosition - (entryPosition - geometry_.heapStart) % geometry_.clusterSize);
    // The extent is walked only when a figure needs it: the bitmap's, or a rescue map's.
    if (bitmap_ || !volume_.unreadable().empty()) {
        const ExfatExtent extent =
            ExfatClustersOf(geometry_, table_, set.firstCluster, set.dataLength, set.NoFatChain());
        file.extras.SetUnreadable(
            ExfatUnreadableBytes(volume_, geometry_, extent, std::min(set.validDataLength, set.dataLength)));
        file.conditionPercent = ConditionPercent(set, extent, file.Unreadable());
    }
    sink_.AddRow(std::move(file));
}

void ExfatWalk::WalkOrphans() {
    if (!bitmap_) return;
    // The clusters clear in the bitmap that no walk reached, read in large sequential reads.
    UnitGeometry clusters;
    clusters.firstUnitOffset = geometry_.heapStart;
    clusters.unitSize = geometry_.clusterSize;
    clusters.unitCount = geometry_.clusterCount;
    clusters.firstUnitNumber = kExfatFirstCluster;
    FreeExtentOptions options;
    options.claimed = [this](std::uint64_t unit) {
        const auto cluster = static_cast<std::uint32_t>(unit);
        return !bitmap_->Holds(cluster) || bitmap_->IsAllocated(cluster) || walked_.contains(cluster);
    };
    // Cancel is answered before the next read.
    options.keepGoing = [this] { return sink_.KeepGoing() && sink_.Pump(); };
    // An unreadable stretch is reported; the scan goes on with the next one.
    options.readFailed = [this](int errorCode, std::uint64_t offset) { sink_.Report(IoProblem(errorCode, offset)); };
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
        sink_.SetProgress(static_cast<int>(done * 100 / total));
    };
    FreeExtentReader freeSpace(volume_, clusters, std::move(options));
    while (std::optional<FreeExtent> extent = freeSpace.Next()) {
        sink_.FreeSpaceRead(*extent, freeSpace.bytesDone(), freeSpace.bytesTotal());
        const auto first = static_cast<std::uint32_t>(extent->firstUnit);
        const std::size_t count = extent->bytes.size() / geometry_.clusterSize;
        for (std::size_t i = 0; i < count; ++i)
            VisitOrphanCandidate(static_cast<std::uint32_t>(first + i),
                                 ByteView(extent->bytes).Sub(i * geometry_.clusterSize, geometry_.clusterSize));
    }
}

void ExfatWalk::VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes) {
    // A deleted subfolder of an orphan, walked meanwhile, has claimed its clusters.
    if (walked_.contains(cluster)) return;
    bool holdsSet = false;
    ExfatDirectoryReader reader(bytes);
    while (auto item = reader.Next())
        if (item->kind == ExfatDirectoryItem::Kind::FileSet) {
            holdsSet = true;
            break;
        }
    if (!holdsSet) return;
    walked_.insert(cluster);
    ExfatFolder folder;
    folder.path = OrphanedFolderPath(cluster);
    folder.extent.runs.push_back(ExfatRun{cluster, 1});
    folder.extent.clusterCount = 1;
    folder.length = geometry_.clusterSize;
    folder.deleted = true;  // its clusters are free: every file in it is a deleted file
    folder.depth = 1;
    WalkEntries(folder, std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size()), false);
}

}  // namespace

bool ExfatReader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(BootSectorKind::ExFat); }

ReadOutcome ExfatReader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Normal);
}

ReadOutcome ExfatReader::DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                  ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Deep);
}

ReadOutcome ExfatReader::ScanTo(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink,
                                ScanDepth depth) const {
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(bootSector), volume.Size());
    if (!geometry.ok()) {
        sink.Report(LayoutRefusedProblem(Kind(), ProblemSubject::Layout));
        return ReadOutcome::Failed;
    }
    auto table = LoadExfatTable(volume, *geometry);
    if (!table.ok()) {
        sink.Report(table.error());
        return ReadOutcome::Failed;
    }
    ExfatWalk walk(sink, volume, *geometry, *table, std::u16string(filter));
    if (!walk.WalkRoot()) return ReadOutcome::Failed;
    if (depth == ScanDepth::Deep && sink.KeepGoing()) walk.WalkOrphans();
    return sink.KeepGoing() ? ReadOutcome::Done : ReadOutcome::Cancelled;
}

}  // namespace kestrova
