#include "fat32/fat32_walk.h"

#include <algorithm>

namespace kestrova {

namespace {

// Long-name entries carry attributes 0x0F; the two top bits are not attributes.
constexpr std::uint8_t kLongNameMask = 0x3F;

bool PassesFilter(const std::u16string& name, const std::u16string& filter) {
    return filter.empty() || name.find(filter) != std::u16string::npos;
}

}  // namespace

Fat32DirectoryWalk::Fat32DirectoryWalk(ScanSink& sink, Volume& volume, const FatGeometry& geometry,
                                       const ClusterChainTable& table, std::u16string filter, FileSystemKind kind)
    : sink_(sink),
      volume_(volume),
      geometry_(geometry),
      table_(table),
      filter_(std::move(filter)),
      kind_(kind),
      walked_(table.entryCount(), false) {}

bool Fat32DirectoryWalk::Claim(std::uint32_t cluster) {
    if (!table_.Holds(cluster) || walked_[cluster]) return false;
    walked_[cluster] = true;
    return true;
}

bool Fat32DirectoryWalk::ReadCluster(std::uint32_t cluster, std::vector<std::uint8_t>& buffer) {
    const std::uint64_t position = geometry_.ClusterPosition(cluster);
    auto fail = [&](int errorCode) {
        sink_.Report(IoProblem(errorCode, position));
        return false;
    };
    if (auto moved = volume_.Seek(static_cast<std::int64_t>(position)); !moved.ok()) return fail(moved.error().code);
    auto read = volume_.Read(buffer);
    if (!read.ok()) return fail(read.error().code);
    // The geometry keeps every cluster inside the volume: a short read is a device fault.
    if (read.value() != buffer.size()) return fail(EIO);
    return true;
}

std::vector<std::uint32_t> Fat32DirectoryWalk::RootChain() const {
    std::vector<std::uint32_t> chain;
    std::vector<bool> seen(table_.entryCount(), false);
    for (std::uint32_t cluster = geometry_.rootCluster; table_.IsCluster(cluster) && !seen[cluster];
         cluster = table_.NextCluster(cluster)) {
        seen[cluster] = true;
        chain.push_back(cluster);
    }
    return chain;
}

bool Fat32DirectoryWalk::WalkRoot() {
    Folder root;
    root.root = true;
    root.firstCluster = geometry_.rootCluster;
    if (geometry_.HasFixedRoot()) return WalkFixedRoot(root);
    const std::vector<std::uint32_t> chain = RootChain();
    const std::size_t entriesInAll = std::max<std::size_t>(chain.size(), 1) * geometry_.entriesPerCluster;
    std::vector<std::uint8_t> buffer(geometry_.clusterSize);
    for (std::size_t k = 0; k < chain.size(); ++k) {
        // After a Cancel the root finishes the cluster in hand but reads no further one.
        if (k > 0 && !sink_.KeepGoing()) break;
        if (!Claim(chain[k])) break;
        sink_.Pump();
        if (!ReadCluster(chain[k], buffer)) return k > 0;
        ClusterEnd end = WalkEntries(root, buffer, geometry_.ClusterPosition(chain[k]), k * geometry_.entriesPerCluster,
                                     entriesInAll);
        if (end == ClusterEnd::EndMarker) break;
    }
    return true;
}

bool Fat32DirectoryWalk::WalkFixedRoot(const Folder& root) {
    // At most 65535 entries, 2 MiB: the region is read whole, like a cluster.
    const std::uint64_t position = geometry_.fixedRoot->position;
    const std::uint32_t entryCount = geometry_.fixedRoot->entryCount;
    std::vector<std::uint8_t> buffer(std::size_t{entryCount} * kFat32DirEntrySize);
    sink_.Pump();
    auto fail = [&](int errorCode) {
        sink_.Report(IoProblem(errorCode, position));
        return false;
    };
    if (auto moved = volume_.Seek(static_cast<std::int64_t>(position)); !moved.ok()) return fail(moved.error().code);
    auto read = volume_.Read(buffer);
    if (!read.ok()) return fail(read.error().code);
    if (read.value() != buffer.size()) return fail(EIO);
    WalkEntries(root, buffer, position, 0, entryCount);
    return true;
}

Fat32DirectoryWalk::ClusterEnd Fat32DirectoryWalk::WalkEntries(const Folder& folder, ByteView cluster,
                                                               std::uint64_t position, std::size_t entriesBefore,
                                                               std::size_t entriesInAll) {
    const std::size_t entries = cluster.size() / kFat32DirEntrySize;
    for (std::size_t i = 0; i < entries; ++i) {
        if (folder.root) sink_.SetProgress(static_cast<int>((entriesBefore + i) * 100 / entriesInAll));
        Fat32DirEntry entry = DecodeFat32DirEntry(cluster.Sub(i * kFat32DirEntrySize, kFat32DirEntrySize));
        if (entry.IsEndMarker()) return ClusterEnd::EndMarker;
        if ((entry.attributes & kLongNameMask) == Fat32DirEntry::kLongName) {
            longNames_.Add(cluster.Sub(i * kFat32DirEntrySize, kFat32DirEntrySize));
            continue;
        }
        if (entry.IsLabelOrLongName() || (!folder.root && entry.IsDotEntry())) {
            longNames_.Reset();  // the parts before it were not a file's
            continue;
        }
        if (!folder.root && !IsPlausibleSubdirectoryEntry(entry)) {
            longNames_.Reset();
            return ClusterEnd::Implausible;
        }
        // A deleted slot that can't be an entry is passed over; the entries after it still count.
        if ((folder.deleted || entry.IsDeleted()) && !CouldBeDeletedEntry(entry, table_.entryCount(), volume_.Size())) {
            longNames_.Reset();
            continue;
        }
        if (entry.IsDirectory()) {
            EnterFolder(folder, entry, longNames_.Take(entry));
        } else if (IsListed(folder, entry)) {
            ListEntry(folder, entry, position, i, longNames_.Take(entry));
        } else {
            longNames_.Reset();  // a live file, most of a volume: its long name is never shown
        }
    }
    return ClusterEnd::AllEntries;
}

bool Fat32DirectoryWalk::IsListed(const Folder& folder, const Fat32DirEntry& entry) {
    // A live entry's display name starts with '?' only when its first byte is one; the other
    // live entries, most of a volume, are passed over before their names are built.
    return folder.deleted || entry.IsDeleted() || entry.baseName[0] == '?';
}

void Fat32DirectoryWalk::ListEntry(const Folder& folder, const Fat32DirEntry& entry, std::uint64_t position,
                                   std::size_t index, const std::optional<Fat32LongName>& longName) {
    std::u16string name = Fat32DisplayName(entry).value_or(u"");
    // Outside deleted folders only deleted entries are listed; inside one every file is deleted.
    bool deleted = folder.deleted || (!name.empty() && name[0] == u'?');
    if (!deleted) return;
    // Every deleted file takes part in the cluster assignment, listed or not.
    NoteDeleted(entry);
    if (!PassesFilter(name, filter_)) return;
    FoundFile file;
    file.name = std::move(name);
    file.size = entry.fileSize;
    file.time = DecodeDosDateTime(entry.LastWrite());
    file.fileSystem = kind_;
    file.position = static_cast<std::int64_t>(position);
    file.entryPosition = static_cast<std::int64_t>(position + index * kFat32DirEntrySize);
    if (auto unixTime = DosUnixTime(entry.LastWrite())) {
        file.unixTime = *unixTime;
        file.hasUnixTime = true;
    }
    file.folder = folder.path.empty() ? u"/" : folder.path;
    // Without long-name entries the Long name column shows the 8.3 name as Windows shows it.
    file.longName = longName ? longName->name : Fat32WindowsShortName(entry);
    // The condition and the clusters come with the assignment once every deleted entry is known.
    listedDeleted_.push_back(deletedFiles_.size() - 1);
    sink_.AddRow(std::move(file));
}

void Fat32DirectoryWalk::EnterFolder(const Folder& parent, const Fat32DirEntry& entry,
                                     const std::optional<Fat32LongName>& longName) {
    const std::uint32_t firstCluster = entry.FirstCluster();
    // A cluster number at or above the table's entry count lies off the volume.
    if (!table_.Holds(firstCluster) || parent.depth >= kMaxFolderDepth) return;
    if (parent.deleted || entry.IsDeleted()) NoteDeleted(entry);
    Folder child;
    child.firstCluster = firstCluster;
    child.parentCluster = parent.root ? 0 : parent.firstCluster;
    child.deleted = parent.deleted || entry.IsDeleted();
    child.depth = parent.depth + 1;
    // A folder's long name is the one people know it by; without one, its 8.3 name as Windows
    // shows it (the lower-case flags applied), a deleted one keeping "?" for the lost first letter.
    child.path = parent.path + u"/" + (longName ? longName->name : Fat32WindowsShortName(entry));
    longNames_.Reset();
    if (child.deleted)
        WalkDeletedFolder(child);
    else
        WalkFat32Directory(child);
    longNames_.Reset();  // parts the child folder left behind are not the parent's
}

void Fat32DirectoryWalk::WalkFat32Directory(const Folder& folder) {
    if (!sink_.KeepGoing()) return;
    sink_.Pump();
    std::vector<std::uint8_t> buffer(geometry_.clusterSize);
    for (std::uint32_t cluster = folder.firstCluster; table_.IsCluster(cluster);
         cluster = table_.NextCluster(cluster)) {
        if (!sink_.KeepGoing() || !Claim(cluster)) return;
        sink_.Pump();
        if (!ReadCluster(cluster, buffer)) return;
        WalkEntries(folder, buffer, geometry_.ClusterPosition(cluster), 0, 0);
    }
}

void Fat32DirectoryWalk::WalkDeletedFolder(const Folder& folder) {
    if (!sink_.KeepGoing()) return;
    sink_.Pump();
    // A deleted folder's clusters are free; a cluster in use belongs to something newer.
    std::uint32_t cluster = folder.firstCluster;
    if (!table_.IsFree(cluster) || Claimed(cluster)) return;
    std::vector<std::uint8_t> buffer(geometry_.clusterSize);
    if (!ReadCluster(cluster, buffer) || !StartsDeletedFolder(buffer, folder)) return;
    Claim(cluster);
    // Its chain was freed with it: further clusters are taken only where a full cluster is
    // followed by a free one that reads as more of the same folder's entries.
    while (WalkEntries(folder, buffer, geometry_.ClusterPosition(cluster), 0, 0) == ClusterEnd::AllEntries) {
        ++cluster;
        if (!sink_.KeepGoing() || !table_.IsFree(cluster) || Claimed(cluster)) return;
        sink_.Pump();
        if (!ReadCluster(cluster, buffer) || !ReadsAsFolderEntries(buffer)) return;
        Claim(cluster);
    }
}

bool Fat32DirectoryWalk::StartsDeletedFolder(ByteView cluster, const Folder& folder) const {
    Fat32DirEntry dot = DecodeFat32DirEntry(cluster.Sub(0, kFat32DirEntrySize));
    Fat32DirEntry dotDot = DecodeFat32DirEntry(cluster.Sub(kFat32DirEntrySize, kFat32DirEntrySize));
    if (!IsDotEntryNamed(dot, ".") || !IsDotEntryNamed(dotDot, "..")) return false;
    if (dot.FirstCluster() != folder.firstCluster) return false;
    // ".." names the parent's first cluster, 0 when the parent is the root.
    std::uint32_t parent = dotDot.FirstCluster();
    return parent == folder.parentCluster || (folder.parentCluster == 0 && parent == geometry_.rootCluster);
}

bool Fat32DirectoryWalk::ReadsAsFolderEntries(ByteView cluster) const {
    for (std::size_t i = 0; i < geometry_.entriesPerCluster; ++i) {
        Fat32DirEntry entry = DecodeFat32DirEntry(cluster.Sub(i * kFat32DirEntrySize, kFat32DirEntrySize));
        // An empty cluster holds nothing to walk; free entries after used ones end the folder.
        if (entry.IsEndMarker()) return i > 0;
        // A "." entry starts another directory, not more of this one.
        if (entry.IsDotEntry() || !IsWellFormedEntry(entry)) return false;
    }
    return true;
}

void Fat32DirectoryWalk::NoteDeleted(const Fat32DirEntry& entry) {
    const std::uint64_t clusterSize = geometry_.clusterSize;
    // A folder's entry records no size: its first cluster is what it claims.
    const std::uint64_t clusters =
        entry.IsDirectory() ? 1 : (std::uint64_t{entry.fileSize} + clusterSize - 1) / clusterSize;
    deletedFiles_.push_back(DeletedFileStart{entry.FirstCluster(), clusters});
}

void Fat32DirectoryWalk::AssignClusters() {
    if (listedDeleted_.empty()) return;
    // Clusters in use now, and the folder clusters the walks read, are skipped without a guess.
    std::vector<ClusterState> states(table_.entryCount(), ClusterState::Free);
    for (std::uint32_t cluster = kFirstDataCluster; cluster < table_.entryCount(); ++cluster)
        if (!table_.IsFree(cluster) || walked_[cluster]) states[cluster] = ClusterState::InUse;
    const std::vector<AssignedClusters> assigned = AssignDeletedClusters(states, deletedFiles_);
    const ClusterPlacement placement{geometry_.dataRegionStart, geometry_.clusterSize};
    std::size_t row = 0;
    sink_.UpdateRows([&](FoundFile& file) {
        if (row >= listedDeleted_.size()) return;
        ApplyAssignedClusters(file, assigned[listedDeleted_[row]], placement, file.size, volume_);
        // An entry that claims more than the clusters from its first one on hold is not that file:
        // its size stays as claimed, and nothing of it is taken for sure.
        const std::uint32_t firstCluster = deletedFiles_[listedDeleted_[row]].firstCluster;
        if (firstCluster >= kFirstDataCluster && file.size > geometry_.BytesFrom(firstCluster, volume_.Size())) {
            file.conditionPercent = 0;
            file.shortfall = RestoreShortfall::LargerThanVolume;
        }
        ++row;
    });
}

ReadOutcome ScanFatFamilyVolume(Volume& volume, const FatGeometry& geometry, const ClusterChainTable& table,
                                FileSystemKind kind, std::u16string filter, ScanSink& sink, ScanDepth depth) {
    const std::uint64_t root =
        geometry.HasFixedRoot() ? geometry.fixedRoot->position : geometry.ClusterPosition(geometry.rootCluster);
    if (auto moved = volume.Seek(static_cast<std::int64_t>(root)); !moved.ok()) {
        sink.Report(IoProblem(moved.error().code, root, ProblemSubject::Position));
        return ReadOutcome::Failed;
    }
    sink.BeginListing();
    Fat32DirectoryWalk walk(sink, volume, geometry, table, std::move(filter), kind);
    if (!walk.WalkRoot()) return ReadOutcome::Failed;
    if (depth == ScanDepth::Deep && sink.KeepGoing()) walk.WalkOrphans();
    // The deep scan's orphaned entries take part: its assignment governs its rows.
    walk.AssignClusters();
    return sink.KeepGoing() ? ReadOutcome::Done : ReadOutcome::Cancelled;
}

}  // namespace kestrova
