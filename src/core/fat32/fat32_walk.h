// The directory walk of a FAT32, FAT16 or FAT12 scan: the root directory along its whole chain
// (or its fixed region on FAT12/16), every live subdirectory depth-first in directory order, and
// deleted folders whose first cluster still reads as that folder. Deleted files are listed as
// rows with their own entry's position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fat32/cluster_chain_table.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_long_name.h"
#include "fat32/fat_cluster_assignment.h"
#include "fat32/fat_family_geometry.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class Fat32DirectoryWalk {
public:
    // kind names the rows' file system; the table is the volume's own, of whatever entry width.
    Fat32DirectoryWalk(ScanSink& sink, Volume& volume, const FatGeometry& geometry, const ClusterChainTable& table,
                       std::u16string filter, FileSystemKind kind = FileSystemKind::Fat32);

    // Walks the root directory and everything below it. False when the root's first cluster
    // could not be read (the failure has been reported to the sink).
    bool WalkRoot();

    // The deep scan's second step, after WalkRoot: reads the clusters that are free in the table
    // and that no walk claimed, in large sequential reads (progress by bytes), and walks each
    // that reads as a folder's directory cluster as the deleted folder "/(orphaned folder N)",
    // N its cluster: one whose "." entry names it, with ".." after it, or one of well-formed
    // entries holding a deleted one. A full orphan cluster followed by one of well-formed entries
    // continues the same folder. Claimed clusters are skipped, so no entry is listed twice.
    void WalkOrphans();

    // The last step, after the walks: gives every deleted file met (whatever the filter) its
    // clusters once, and fills each listed row's locator, condition and reason from them.
    void AssignClusters();

    // Folders deeper than this are not entered: a FAT32 path holds at most 260 characters,
    // so no real tree comes near it, and a crafted one cannot exhaust the stack.
    static constexpr unsigned kMaxFolderDepth = 1024;

private:
    struct Folder {
        std::uint32_t firstCluster = 0;
        std::uint32_t parentCluster = 0;  // what its ".." entry names: 0 when the parent is the root
        bool root = false;
        bool deleted = false;  // a deleted folder, or inside one: every file in it is a deleted file
        unsigned depth = 0;
        std::u16string path;  // "/DOCS/Old letters", "/DOCS/?LD" ("" for the root)
    };
    // Why the entries of a cluster stopped.
    enum class ClusterEnd { AllEntries, EndMarker, Implausible };

    // Claims a cluster for this scan: false when it was walked already (a loop, or a
    // subdirectory pointing back at an ancestor), so no cluster is walked twice.
    bool Claim(std::uint32_t cluster);
    bool Claimed(std::uint32_t cluster) const { return walked_[cluster]; }
    // Moves to the cluster and reads it whole; a failure has been reported to the sink.
    bool ReadCluster(std::uint32_t cluster, std::vector<std::uint8_t>& buffer);
    std::vector<std::uint32_t> RootChain() const;
    bool WalkFixedRoot(const Folder& root);

    // Walks the 32-byte entries of cluster (a whole cluster, or the fixed root region).
    ClusterEnd WalkEntries(const Folder& folder, ByteView cluster, std::uint64_t position, std::size_t entriesBefore,
                           std::size_t entriesInAll);
    void EnterFolder(const Folder& parent, const Fat32DirEntry& entry, const std::optional<Fat32LongName>& longName);
    void WalkFat32Directory(const Folder& folder);
    void WalkDeletedFolder(const Folder& folder);
    bool StartsDeletedFolder(ByteView cluster, const Folder& folder) const;
    bool ReadsAsFolderEntries(ByteView cluster) const;
    // Notes a deleted file's or folder's first cluster and the clusters its size needs.
    void NoteDeleted(const Fat32DirEntry& entry);
    // Whether an entry outside a folder may be listed: the rest are passed over unread.
    static bool IsListed(const Folder& folder, const Fat32DirEntry& entry);
    void ListEntry(const Folder& folder, const Fat32DirEntry& entry, std::uint64_t position, std::size_t index,
                   const std::optional<Fat32LongName>& longName);

    // The orphaned folder whose last cluster ended full: the next cluster may continue it.
    struct OrphanTrail {
        Folder folder;
        std::uint32_t lastCluster = 0;
    };
    // Walks one cluster of free space if it reads as an orphaned folder's.
    void VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes, std::optional<OrphanTrail>& trail);
    bool StartsOrphanFolder(ByteView cluster, std::uint32_t clusterNumber) const;
    bool HoldsDeletedEntry(ByteView cluster) const;

    ScanSink& sink_;
    Volume& volume_;
    const FatGeometry& geometry_;
    const ClusterChainTable& table_;
    std::u16string filter_;  // upper-case: entries' short names are
    FileSystemKind kind_;
    std::vector<bool> walked_;
    // Every deleted entry met, and for each listed row (in listing order) its index there.
    std::vector<DeletedFileStart> deletedFiles_;
    std::vector<std::size_t> listedDeleted_;
    // The long-name entries met since the last 8.3 entry; they may lie in the previous cluster.
    Fat32LongNameCollector longNames_;
};

// The scan of a FAT-family volume once its geometry and table are known: checks that the root
// can be reached, begins the listing and walks the tree.
// Deep also reads the free space for orphaned folders once the tree has been walked.
ReadOutcome ScanFatFamilyVolume(Volume& volume, const FatGeometry& geometry, const ClusterChainTable& table,
                                FileSystemKind kind, std::u16string filter, ScanSink& sink,
                                ScanDepth depth = ScanDepth::Normal);

// The folder under which the deleted files of the orphaned folder at cluster are listed.
std::u16string OrphanedFolderPath(std::uint32_t cluster);

}  // namespace kestrova
