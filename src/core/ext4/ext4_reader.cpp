#include "ext4/ext4_reader.h"

#include <map>
#include <optional>

#include "base/text.h"
#include "ext4/ext4_deleted_files.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_orphaned_folders.h"
#include "rows/free_space_scan.h"
#include "volume/boot_sector.h"
#include "volume/ext_superblock_kind.h"

namespace kestrova {

namespace {

// The volume's block bitmaps, read once: a block is judged free only where its group's bitmap was
// written and read and its bit is clear.
class Ext4BlockMap {
public:
    static Ext4BlockMap Read(Volume& volume, const Ext4Geometry& geometry,
                             const std::vector<Ext4GroupBitmap>& descriptors, ScanSink& sink) {
        Ext4BlockMap map(geometry);
        map.bits_.assign(std::size_t{geometry.groupCount} * map.bytesPerGroup_, 0xFF);
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group) {
            const Ext4GroupBitmap& bitmap = descriptors[group];
            if (bitmap.uninitialised) continue;
            std::span<std::uint8_t> bits(map.bits_.data() + std::size_t{group} * map.bytesPerGroup_,
                                         map.bytesPerGroup_);
            const std::uint64_t offset = geometry.BlockOffset(bitmap.block);
            auto read = volume.ReadAt(offset, bits);
            if (!read.ok()) {
                sink.Report(IoProblem(read.error().code, offset));
                std::fill(bits.begin(), bits.end(), 0xFF);
            } else if (read.value() < bits.size()) {
                std::fill(bits.begin(), bits.end(), 0xFF);
            }
        }
        if (geometry.needsRecovery) map.OverlayJournal(volume, geometry, descriptors);
        return map;
    }

    bool InUse(std::uint64_t block) const {
        if (block < geometry_.firstDataBlock || block >= geometry_.blockCount) return true;
        const std::uint64_t index = block - geometry_.firstDataBlock;
        const std::uint64_t group = index / geometry_.blocksPerGroup, bit = index % geometry_.blocksPerGroup;
        const std::size_t byte = group * bytesPerGroup_ + bit / 8;
        return byte >= bits_.size() || (bits_[byte] & (1u << (bit % 8))) != 0;
    }

private:
    // On a volume the journal was not replayed on, the newest committed copy of each bitmap block
    // is what the volume holds once mounted: the deletions' freed blocks are in it.
    void OverlayJournal(Volume& volume, const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& descriptors) {
        std::map<std::uint64_t, std::uint32_t> groupOf;
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group)
            if (!descriptors[group].uninitialised) groupOf[descriptors[group].block] = group;
        const auto journal = ReadExt4JournalOf(volume, geometry, descriptors);
        std::map<std::uint32_t, const Ext4LoggedBlock*> newest;
        for (const Ext4LoggedBlock& copy : journal) {
            const auto found = groupOf.find(copy.fsBlock);
            if (found == groupOf.end() || copy.revoked) continue;
            const Ext4LoggedBlock*& kept = newest[found->second];
            if (kept == nullptr || copy.sequence >= kept->sequence) kept = &copy;
        }
        for (const auto& [group, copy] : newest) {
            std::vector<std::uint8_t> bits(bytesPerGroup_);
            auto read = volume.ReadAt(copy->copyOffset, bits);
            if (!read.ok() || read.value() < bits.size()) continue;
            std::copy(bits.begin(), bits.end(),
                      bits_.begin() + static_cast<std::ptrdiff_t>(std::size_t{group} * bytesPerGroup_));
        }
    }

    explicit Ext4BlockMap(const Ext4Geometry& geometry)
        : geometry_(geometry), bytesPerGroup_((geometry.blocksPerGroup + 7) / 8) {}

    Ext4Geometry geometry_;
    std::size_t bytesPerGroup_;
    std::vector<std::uint8_t> bits_;
};

// The geometry, or its problem worded for the volume's own kind: ext2 and ext3 are refused as
// what they are, not as ext4.
Result<Ext4Geometry, ReadProblem> GeometryOf(Volume& volume, ByteView head) {
    auto geometry = ReadExt4Geometry(head, volume.Size());
    if (geometry.ok()) return geometry;
    ReadProblem problem = geometry.error();
    if (problem.fileSystem) problem.fileSystem = ext_sb::ExtKindOf(head.Sub(ext_sb::kOffset, ext_sb::kSize));
    return problem;
}

Result<std::vector<Ext4GroupBitmap>, ReadProblem> GroupsOf(Volume& volume, const Ext4Geometry& geometry) {
    auto groups = ReadExt4GroupBitmaps(volume, geometry);
    if (groups.ok()) return groups;
    ReadProblem problem = groups.error();
    if (problem.fileSystem) problem.fileSystem = geometry.kind;
    return problem;
}

bool NameHolds(const FoundFile& row, std::u16string_view filter) {
    return filter.empty() || row.name.view().find(filter) != std::u16string_view::npos;
}

ReadOutcome ScanTo(Volume& volume, ByteView head, std::u16string_view filter, ScanSink& sink, ScanDepth depth) {
    auto geometry = GeometryOf(volume, head);
    if (!geometry.ok()) {
        sink.Report(geometry.error());
        return ReadOutcome::Failed;
    }
    if (geometry->BlockOffset(geometry->blockCount) > volume.Size()) sink.Note(VolumeNote::VolumeCutShort);
    auto groups = GroupsOf(volume, *geometry);
    if (!groups.ok()) {
        sink.Report(groups.error());
        return ReadOutcome::Failed;
    }
    const Ext4BlockMap map = Ext4BlockMap::Read(volume, *geometry, *groups, sink);
    if (geometry->needsRecovery) sink.Note(VolumeNote::JournalPending);
    sink.BeginListing();
    if (!sink.KeepGoing()) return ReadOutcome::Cancelled;
    std::vector<OffsetRange> listedBytes;
    std::map<std::int64_t, bool> listed;  // the rows' inode copies, true for a nameless row
    for (FoundFile& row :
         FindExt4DeletedFiles(volume, *geometry, *groups, [&map](std::uint64_t block) { return map.InUse(block); })) {
        if (!NameHolds(row, filter)) continue;
        if (depth == ScanDepth::Deep) {
            if (auto layout = Ext4DeletedFileLayout(volume, *geometry, row))
                for (const LayoutExtent& extent : layout->extents)
                    if (extent.kind == ExtentKind::Data)
                        listedBytes.push_back({extent.offset, extent.offset + extent.length});
            listed[row.position] = row.folder == u"/(no name)";
        }
        sink.AddRow(std::move(row));
    }
    if (!sink.KeepGoing()) return ReadOutcome::Cancelled;
    if (depth == ScanDepth::Normal) return ReadOutcome::Done;
    UnitGeometry units;
    units.firstUnitOffset = geometry->BlockOffset(geometry->firstDataBlock);
    units.unitSize = geometry->blockSize;
    const std::uint64_t blocksOnVolume = volume.Size() / geometry->blockSize;
    units.unitCount = std::min(geometry->blockCount, blocksOnVolume) -
                      std::min<std::uint64_t>(geometry->firstDataBlock, blocksOnVolume);
    units.firstUnitNumber = geometry->firstDataBlock;
    FreeExtentOptions options;
    options.claimedRanges = std::move(listedBytes);
    options.claimed = [&map](std::uint64_t block) { return map.InUse(block); };
    FreeSpaceScan freeSpace(volume, units, std::move(options), sink);
    ExtOrphanedFolders orphans(
        volume, *geometry, *groups, [&map](std::uint64_t block) { return map.InUse(block); }, std::move(listed));
    FreeSpaceLook look;
    look.afterSink = [&orphans](const FreeExtent& extent) { orphans.Visit(extent); };
    const ReadOutcome outcome = freeSpace.Run(look);
    if (outcome == ReadOutcome::Done) orphans.Finish(sink);
    return outcome;
}

}  // namespace

bool Ext4Reader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(kind_); }

bool Ext4Reader::StructuresHold(Volume& volume, ByteView bootSector) const {
    auto geometry = GeometryOf(volume, bootSector);
    return geometry.ok() && GroupsOf(volume, *geometry).ok();
}

ReadOutcome Ext4Reader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Normal);
}

ReadOutcome Ext4Reader::DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                 ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Deep);
}

FileSystemReader::LayoutResult Ext4Reader::Layout(Volume& volume, ByteView bootSector, const FoundFile& file) const {
    if (!file.Locator().IsEntry()) return NotThisFileSystemProblem(ProblemSubject::Locator);
    auto geometry = GeometryOf(volume, bootSector);
    if (!geometry.ok()) return geometry.error();
    auto layout = Ext4DeletedFileLayout(volume, *geometry, file);
    if (!layout) return EntryChangedProblem(static_cast<std::uint64_t>(file.entryPosition));
    return std::move(*layout);
}

}  // namespace kestrova
