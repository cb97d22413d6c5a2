#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "fat32/fat32_walk.h"
#include "fat32/fat_cluster_assignment.h"

#include "exfat/exfat_bitmap.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_clusters.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_reader.h"
#include "exfat/exfat_table.h"
#include "rows/free_space_scan.h"
#include "volume/boot_sector.h"

namespace kestrova {

namespace {

void MarkLargerThanVolume(FoundFile& file) {
    file.conditionPercent = 0;
    file.shortfall = RestoreShortfall::LargerThanVolume;
}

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
    ExfatWalk(ScanSink& sink, Volume& volume, const ExfatGeometry& geometry, const ClusterChainTable& table,
              std::u16string filter, ScanDepth depth)
        : sink_(sink), volume_(volume), geometry_(geometry), table_(table), filter_(std::move(filter)) {
        if (depth == ScanDepth::Deep)
            liveReached_.assign(std::uint64_t{geometry.clusterCount} + kExfatFirstCluster, false);
    }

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
    // The last step, after the walks: deleted files whose chain is gone (NoFatChain clear, FAT
    // entries zeroed) get their clusters given out once among all deleted files, as on FAT.
    void AssignClusters();

private:
    // Notes a deleted file for the assignment: a chain that is gone (its index among those is
    // returned), or clusters that are known (kNotAssigned).
    std::size_t NoteDeleted(const ExfatEntrySet& set, const ExfatExtent& extent);
    // next: the cluster after it, where a set that starts in this one runs on (empty: none).
    void VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes, ByteView next);
    // Bytes of the cluster after cluster, read alone, when a set that starts in bytes runs past it.
    std::vector<std::uint8_t> NextClusterForSet(std::uint32_t cluster, ByteView bytes);
    // setsBefore: sets that start at or past it are not the folder's (they are walked with the
    // cluster they start in).
    void WalkEntries(const ExfatFolder& folder, std::vector<std::uint8_t> entries, bool root,
                     std::size_t setsBefore = SIZE_MAX);
    void EnterFolder(ExfatFolder folder);
    // A deleted folder whose chain is gone: its first cluster, then the free clusters after it
    // that read as deleted entry sets, as many as its length needs and on while the last one is
    // full. It grew a cluster at a time between its files' data, so its clusters need not
    // follow each other.
    void GatherDeletedFolder(ExfatFolder& folder);
    void LoadBitmap(ByteView root);
    // The deep scan notes the clusters that live files and the volume's own structures hold: an
    // allocated cluster none of them reaches was let go without its bitmap bit (a folder deleted
    // while a program held it open), and is read with the free ones.
    void MarkReached(const ExfatExtent& extent);
    void MarkStructures(ByteView root);
    bool LostOrFree(std::uint32_t cluster) const {
        return !bitmap_->IsAllocated(cluster) || (cluster < liveReached_.size() && !liveReached_[cluster]);
    }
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
    const ClusterChainTable& table_;
    std::u16string filter_;
    std::optional<ExfatAllocationBitmap> bitmap_;
    std::unordered_set<std::uint32_t> walked_;
    std::vector<bool> liveReached_;  // deep scans only: by cluster number
    // Deleted files whose chain is gone, with the bytes their clusters hold; the clusters of the
    // other deleted files, which the gone ones skip; and for each listed row (in listing order)
    // its index among the gone ones, or kNotAssigned.
    static constexpr std::size_t kNotAssigned = SIZE_MAX;
    std::vector<DeletedFileStart> chainGone_;
    std::vector<std::uint64_t> chainGoneValid_;
    std::vector<ExfatRun> knownRuns_;
    std::vector<std::size_t> listedAssignment_;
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
    sink_.KeepGoing();  // lets Cancel in; the walk's next check answers it
    std::vector<std::uint8_t> bytes;
    if (!ReadEntries(root, bytes)) return false;
    LoadBitmap(bytes);
    if (!liveReached_.empty()) MarkStructures(bytes);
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

void ExfatWalk::MarkReached(const ExfatExtent& extent) {
    for (const ExfatRun& run : extent.runs)
        for (std::uint64_t i = 0; i < run.clusterCount && run.firstCluster + i < liveReached_.size(); ++i)
            liveReached_[run.firstCluster + i] = true;
}

void ExfatWalk::MarkStructures(ByteView root) {
    // The allocation bitmaps (both of a transaction-safe volume) and the up-case table: a first
    // cluster at offset 20 and a length at offset 24 of their entries.
    for (std::size_t offset = 0; root.Has(offset, kExfatEntrySize); offset += kExfatEntrySize) {
        const std::uint8_t type = root.Le8(offset);
        if (type == ExfatEntryType::kEndOfDirectory) return;
        if (type != ExfatEntryType::kAllocationBitmap && type != ExfatEntryType::kUpcaseTable) continue;
        MarkReached(ExfatClustersOf(geometry_, table_, root.Le32(offset + 20), root.Le64(offset + 24), false));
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

void ExfatWalk::WalkEntries(const ExfatFolder& folder, std::vector<std::uint8_t> entries, bool root,
                            std::size_t setsBefore) {
    std::vector<ExfatFolder> children;
    ExfatDirectoryReader reader(entries);
    while (auto item = reader.Next()) {
        if (item->offset >= setsBefore) break;
        if (root) sink_.SetProgress(static_cast<int>(item->offset * 100 / entries.size()));
        if (item->kind != ExfatDirectoryItem::Kind::FileSet) continue;
        const ExfatEntrySet& set = item->decoding.set;
        if (!set.IsDirectory()) {
            if (folder.deleted || set.deleted)
                ListFile(folder, set, item->offset);
            else if (!liveReached_.empty() && set.dataLength > 0)
                MarkReached(ExfatClustersOf(geometry_, table_, set.firstCluster, set.dataLength, set.NoFatChain()));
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
    sink_.KeepGoing();  // lets Cancel in; the walk's next check answers it
    // A deleted folder whose chain does not go on past its first cluster (zeroed, or never had):
    // its further clusters are those that read as more of its entry sets.
    if (folder.deleted && bitmap_ && !folder.extent.runs.empty() &&
        !geometry_.IsCluster(table_.NextCluster(folder.extent.runs.front().firstCluster)))
        GatherDeletedFolder(folder);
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

namespace {

// How a cluster of a deleted folder reads: whether every 32-byte entry is one of a deleted file
// set's (File 0x05, Stream extension 0x40, File name 0x41, which straddle clusters) or of a live
// one, with at least one of them and only free entries (0x00) after the first free one; and
// whether it is full, so that the folder may go on in a later cluster. A file's data would have
// to match 1 in 32 per entry to pass.
struct FolderClusterReading {
    bool entrySets = false;
    bool full = false;
};

FolderClusterReading ReadDeletedFolderCluster(ByteView cluster) {
    FolderClusterReading reading;
    bool ended = false;
    for (std::size_t offset = 0; cluster.Has(offset, kExfatEntrySize); offset += kExfatEntrySize) {
        const std::uint8_t type = cluster.Le8(offset);
        if (type == ExfatEntryType::kEndOfDirectory) {
            ended = true;
            continue;
        }
        const auto kind = static_cast<std::uint8_t>(type & ~ExfatEntryType::kInUse);
        const bool setEntry = kind == (ExfatEntryType::kFile & 0x7F) ||
                              kind == (ExfatEntryType::kStreamExtension & 0x7F) ||
                              kind == (ExfatEntryType::kFileName & 0x7F);
        if (ended || !setEntry) return {};
        reading.entrySets = true;
    }
    reading.full = reading.entrySets && !ended;
    return reading;
}

// How far past its last cluster found the search for a deleted folder's next one goes: its files'
// data lie between its clusters, a cluster or a few each.
constexpr std::uint64_t kFolderGapClusters = 4096;
constexpr std::uint64_t kFolderGapBytes = std::uint64_t{64} << 20;

}  // namespace

void ExfatWalk::GatherDeletedFolder(ExfatFolder& folder) {
    if (folder.extent.runs.empty()) return;
    const std::uint32_t first = folder.extent.runs.front().firstCluster;
    std::vector<std::uint8_t> bytes(geometry_.clusterSize);
    auto read = volume_.ReadAt(geometry_.ClusterPosition(first), bytes);
    if (!read.ok() || read.value() != bytes.size()) return;
    ExfatExtent gathered;
    gathered.chainBroken = true;
    gathered.runs.push_back(ExfatRun{first, 1});
    gathered.clusterCount = 1;
    // The folder's length may be its first cluster's alone (a driver may shrink a folder before
    // it deletes it): its clusters go on while the last one found is full of entry sets.
    bool full = ReadDeletedFolderCluster(bytes).full;
    const std::uint64_t wanted = std::max<std::uint64_t>(geometry_.ClustersFor(folder.length), 1);
    const std::uint64_t most = kMaxDirectoryBytes / geometry_.clusterSize;
    const std::uint64_t maxGap =
        std::max<std::uint64_t>(1, std::min(kFolderGapClusters, kFolderGapBytes / geometry_.clusterSize));
    std::uint64_t gap = 0;
    for (std::uint64_t cluster = std::uint64_t{first} + 1;
         (gathered.clusterCount < wanted || full) && gathered.clusterCount < most && gap < maxGap &&
         geometry_.IsCluster(static_cast<std::uint32_t>(cluster));
         ++cluster, ++gap) {
        const auto number = static_cast<std::uint32_t>(cluster);
        if (bitmap_->IsAllocated(number) || walked_.contains(number)) continue;
        read = volume_.ReadAt(geometry_.ClusterPosition(number), bytes);
        if (!read.ok() || read.value() != bytes.size()) continue;
        const FolderClusterReading reading = ReadDeletedFolderCluster(bytes);
        if (!reading.entrySets) continue;
        if (std::uint64_t{gathered.runs.back().firstCluster} + gathered.runs.back().clusterCount == cluster)
            ++gathered.runs.back().clusterCount;
        else
            gathered.runs.push_back(ExfatRun{number, 1});
        ++gathered.clusterCount;
        full = reading.full;
        gap = 0;
    }
    folder.extent = std::move(gathered);
    folder.length = folder.extent.clusterCount * geometry_.clusterSize;
}

std::int8_t ExfatWalk::ConditionPercent(const ExfatEntrySet& set, const ExfatExtent& extent,
                                        const std::vector<OffsetRange>& unreadable) const {
    if (!bitmap_) return -1;
    if (set.dataLength == 0) return 100;
    // Bytes past the valid data length read as zeros whatever their clusters hold: only the
    // clusters of valid data count.
    const std::uint64_t needed = geometry_.ClustersFor(std::min(set.validDataLength, set.dataLength));
    if (needed == 0) return 100;
    std::uint64_t free = 0;
    std::uint64_t seen = 0;
    for (const ExfatRun& run : extent.runs)
        for (std::uint64_t i = 0; i < run.clusterCount && seen < needed; ++i, ++seen)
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
    // Every deleted file takes part in the assignment, listed or not.
    const bool assigning = bitmap_.has_value();
    ExfatExtent extent;
    if (assigning || !volume_.unreadable().empty())
        extent = ExfatClustersOf(geometry_, table_, set.firstCluster, set.dataLength, set.NoFatChain());
    const std::size_t assignment = assigning ? NoteDeleted(set, extent) : kNotAssigned;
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
        file.extras.SetUnreadable(
            ExfatUnreadableBytes(volume_, geometry_, extent, std::min(set.validDataLength, set.dataLength)));
        file.conditionPercent = ConditionPercent(set, extent, file.Unreadable());
    }
    // A set that claims more than the heap holds from its first cluster on is not that file:
    // its size stays as claimed, and nothing of it is taken for sure.
    if (geometry_.IsCluster(set.firstCluster) && set.dataLength > geometry_.BytesFrom(set.firstCluster))
        MarkLargerThanVolume(file);
    listedAssignment_.push_back(assignment);
    sink_.AddRow(std::move(file));
}

std::size_t ExfatWalk::NoteDeleted(const ExfatEntrySet& set, const ExfatExtent& extent) {
    if (extent.runs.empty()) return kNotAssigned;
    // A chain that broke at once after the first cluster was zeroed with the file.
    if (!set.NoFatChain() && extent.chainBroken) {
        const std::uint64_t valid = std::min(set.validDataLength, set.dataLength);
        chainGone_.push_back(
            DeletedFileStart{set.firstCluster, std::max<std::uint64_t>(geometry_.ClustersFor(valid), 1)});
        chainGoneValid_.push_back(valid);
        return chainGone_.size() - 1;
    }
    knownRuns_.insert(knownRuns_.end(), extent.runs.begin(), extent.runs.end());
    return kNotAssigned;
}

void ExfatWalk::AssignClusters() {
    if (!bitmap_ || chainGone_.empty()) return;
    // Clusters in use now and the folder clusters the walks read are skipped without a guess;
    // the known clusters of other deleted files are claimed.
    std::vector<ClusterState> states(std::uint64_t{geometry_.clusterCount} + kExfatFirstCluster, ClusterState::Free);
    for (std::uint32_t cluster = kExfatFirstCluster; cluster < states.size(); ++cluster)
        if (bitmap_->IsAllocated(cluster) || walked_.contains(cluster)) states[cluster] = ClusterState::InUse;
    for (const ExfatRun& run : knownRuns_)
        for (std::uint64_t i = 0; i < run.clusterCount && run.firstCluster + i < states.size(); ++i)
            if (states[run.firstCluster + i] == ClusterState::Free)
                states[run.firstCluster + i] = ClusterState::Claimed;
    const std::vector<AssignedClusters> assigned = AssignDeletedClusters(states, chainGone_);
    const ClusterPlacement placement{geometry_.heapStart, geometry_.clusterSize};
    std::size_t row = 0;
    sink_.UpdateRows([&](FoundFile& file) {
        if (row >= listedAssignment_.size()) return;
        const std::size_t index = listedAssignment_[row++];
        if (index == kNotAssigned) return;
        const bool tooLarge = file.shortfall == RestoreShortfall::LargerThanVolume;
        ApplyAssignedClusters(file, assigned[index], placement, chainGoneValid_[index], volume_);
        if (tooLarge) MarkLargerThanVolume(file);
    });
}

void ExfatWalk::WalkOrphans() {
    if (!bitmap_) return;
    // The clusters clear in the bitmap (or lost: allocated, and held by no live file) that no walk
    // reached, read in large sequential reads.
    UnitGeometry clusters;
    clusters.firstUnitOffset = geometry_.heapStart;
    clusters.unitSize = geometry_.clusterSize;
    clusters.unitCount = geometry_.clusterCount;
    clusters.firstUnitNumber = kExfatFirstCluster;
    FreeExtentOptions options;
    options.claimed = [this](std::uint64_t unit) {
        const auto cluster = static_cast<std::uint32_t>(unit);
        return !bitmap_->Holds(cluster) || !LostOrFree(cluster) || walked_.contains(cluster);
    };
    FreeSpaceScan freeSpace(volume_, clusters, std::move(options), sink_);
    FreeSpaceLook look;
    look.afterSink = [this](const FreeExtent& extent) {
        const auto first = static_cast<std::uint32_t>(extent.firstUnit);
        // Only whole clusters can be folders: a piece of a failed read may hold part of one.
        const std::size_t count = extent.WholeUnits(geometry_.clusterSize);
        auto clusterAt = [&](std::size_t i) {
            return ByteView(extent.bytes).Sub(extent.firstUnitAt + i * geometry_.clusterSize, geometry_.clusterSize);
        };
        for (std::size_t i = 0; i < count; ++i) {
            const auto cluster = static_cast<std::uint32_t>(first + i);
            if (i + 1 < count) {
                VisitOrphanCandidate(cluster, clusterAt(i), clusterAt(i + 1));
                continue;
            }
            const std::vector<std::uint8_t> next = NextClusterForSet(cluster, clusterAt(i));
            VisitOrphanCandidate(cluster, clusterAt(i), next);
        }
    };
    freeSpace.Run(look);
}

namespace {

// Whether a File entry in the cluster's last entries counts more secondaries than the cluster
// has room for after it: its set runs on into the next cluster.
bool SetRunsPastCluster(ByteView cluster) {
    const std::size_t entries = cluster.size() / kExfatEntrySize;
    const std::size_t from = entries > kExfatMaxSecondaryCount ? entries - kExfatMaxSecondaryCount : 0;
    for (std::size_t entry = from; entry < entries; ++entry) {
        const std::size_t offset = entry * kExfatEntrySize;
        if ((cluster.Le8(offset) & ~ExfatEntryType::kInUse) != (ExfatEntryType::kFile & ~ExfatEntryType::kInUse))
            continue;
        const std::uint8_t secondaries = cluster.Le8(offset + 1);
        if (secondaries >= kExfatMinSecondaryCount && entry + 1 + secondaries > entries) return true;
    }
    return false;
}

// Whether a set whose checksum holds starts in the entries before limit.
bool StartsASet(ByteView entries, std::size_t limit = SIZE_MAX) {
    ExfatDirectoryReader reader(entries);
    while (auto item = reader.Next()) {
        if (item->offset >= limit) return false;
        if (item->kind == ExfatDirectoryItem::Kind::FileSet) return true;
    }
    return false;
}

}  // namespace

std::vector<std::uint8_t> ExfatWalk::NextClusterForSet(std::uint32_t cluster, ByteView bytes) {
    const std::uint64_t next = std::uint64_t{cluster} + 1;
    if (next > UINT32_MAX || !geometry_.IsCluster(static_cast<std::uint32_t>(next)) || !SetRunsPastCluster(bytes))
        return {};
    std::vector<std::uint8_t> read(geometry_.clusterSize);
    auto got = volume_.ReadAt(geometry_.ClusterPosition(static_cast<std::uint32_t>(next)), read);
    if (!got.ok() || got.value() != read.size()) return {};
    return read;
}

void ExfatWalk::VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes, ByteView next) {
    // A deleted subfolder of an orphan, walked meanwhile, has claimed its clusters.
    if (walked_.contains(cluster)) return;
    // The folder's chain is unknown, so each of its clusters is found on its own, by the sets
    // that start in it; the one that starts near its end runs on into the cluster after it, as
    // it does where the folder's clusters follow each other (read with it, and the set then
    // fails its checksum where they do not).
    // Most free clusters hold no set: they are looked at where they lie, and copied only when
    // they are walked.
    const bool runsOn = next.size() != 0 && SetRunsPastCluster(bytes);
    if (!StartsASet(bytes) && !runsOn) return;
    std::vector<std::uint8_t> entries(bytes.data(), bytes.data() + bytes.size());
    if (runsOn)
        entries.insert(entries.end(), next.data(), next.data() + next.size());
    else
        next = ByteView();
    if (!StartsASet(ByteView(entries), bytes.size())) return;
    walked_.insert(cluster);
    ExfatFolder folder;
    folder.path = OrphanedFolderPath(cluster);
    folder.extent.runs.push_back(ExfatRun{cluster, next.size() == 0 ? 1u : 2u});
    folder.extent.clusterCount = next.size() == 0 ? 1 : 2;
    folder.length = entries.size();
    folder.deleted = true;  // its clusters are free: every file in it is a deleted file
    folder.depth = 1;
    WalkEntries(folder, std::move(entries), false, bytes.size());
}

}  // namespace

bool ExfatReader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(FileSystemKind::ExFat); }

bool ExfatReader::StructuresHold(Volume& volume, ByteView bootSector) const {
    return MakeExfatGeometry(DecodeExfatBootSector(bootSector), volume.Size()).ok();
}

FileSystemReader::OpenResult ExfatReader::Open(Volume& volume, ByteView head) const {
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(head), volume.Size());
    if (!geometry.ok()) return LayoutRefusedProblem(Kind(), ProblemSubject::Layout);
    return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedExfat>(volume, *geometry, Probe(head)));
}

ReadOutcome OpenedExfat::Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const {
    auto table = LoadExfatTable(volume(), geometry_);
    if (!table.ok()) {
        sink.Report(table.error());
        return ReadOutcome::Failed;
    }
    ExfatWalk walk(sink, volume(), geometry_, *table, std::u16string(filter), depth);
    if (!walk.WalkRoot()) return ReadOutcome::Failed;
    if (depth == ScanDepth::Deep && sink.KeepGoing()) walk.WalkOrphans();
    walk.AssignClusters();
    return sink.KeepGoing() ? ReadOutcome::Done : ReadOutcome::Cancelled;
}

}  // namespace kestrova
