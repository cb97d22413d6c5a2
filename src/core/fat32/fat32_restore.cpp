// Where a deleted FAT-family file lies: its entry is read again at the position the scan noted
// and must still be the listed file; its bytes then lie in the clusters the scan gave it after
// the walk (the chain of a deleted file is gone), which are the run from its first cluster on
// unless the row's locator lists others.
#include <array>

#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_reader.h"

namespace kestrova {

FileSystemReader::LayoutResult FatFamilyEntryLayout(Volume& volume, const FatGeometry& geometry,
                                                    const FoundFile& file) {
    const auto entryPosition = static_cast<std::uint64_t>(file.entryPosition);
    // The row's own entry, so that two rows with one name each restore their own file.
    if (auto moved = volume.Seek(file.entryPosition); !moved.ok())
        return IoProblem(moved.error().code, entryPosition, ProblemSubject::Position);
    std::array<std::uint8_t, kFat32DirEntrySize> bytes{};
    auto read = volume.Read(bytes);
    if (!read.ok()) return IoProblem(read.error().code, entryPosition);
    // An entry that no longer is the listed file (its directory was overwritten since the scan)
    // restores nothing; the output file stays empty.
    Fat32DirEntry entry = DecodeFat32DirEntry(bytes);
    if (read.value() != bytes.size() || entry.IsEndMarker() || entry.IsLabelOrLongName() || entry.IsDirectory() ||
        Fat32DisplayName(entry) != file.name)
        return EntryChangedProblem(entryPosition);

    FileLayout layout;
    layout.realSize = entry.fileSize;
    layout.where = entryPosition;
    if (entry.fileSize == 0) return layout;
    // Clusters 0 and 1, and clusters past the volume's end, have no position on it: there is
    // nothing to copy from, and nothing is written.
    const std::uint32_t firstCluster = entry.FirstCluster();
    if (firstCluster < kFirstDataCluster || geometry.ClusterPosition(firstCluster) >= volume.Size())
        return IoProblem(EINVAL, entryPosition);
    // Clusters given to the file after the walk, where the scan assigned them; else the run
    // from its first cluster on.
    if (const auto* assigned = file.Locator().As<AssignedClustersLocator>()) {
        layout = AssignedLayout(*assigned, layout);
    } else {
        if (!file.Locator().IsEntry()) return NotThisFileSystemProblem(ProblemSubject::Locator, entryPosition);
        layout.AddData(geometry.ClusterPosition(firstCluster), entry.fileSize);
    }
    // An entry that claims more than the clusters from its first one on hold is given that far.
    layout.BoundTo(geometry.BytesFrom(firstCluster, volume.Size()));
    return layout;
}

}  // namespace kestrova
