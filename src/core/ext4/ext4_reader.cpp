#include "ext4/ext4_reader.h"

#include <map>
#include <memory>
#include <optional>

#include "base/text.h"
#include "ext4/ext4_checksum.h"
#include "ext4/ext4_deleted_files.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_journal_copies.h"
#include "ext4/ext_orphaned_folders.h"
#include "rows/free_space_scan.h"
#include "volume/boot_sector.h"
#include "volume/ext4_superblock_fields.h"
#include "volume/ext_superblock_kind.h"

namespace kestrova {

namespace {

// The volume's block bitmaps, read once: a block is judged free only where its group's bitmap was
// written and read and its bit is clear.
class Ext4BlockMap {
public:
    // overlay: the journal's copies on a volume whose journal was not replayed, else none.
    static Ext4BlockMap Read(Volume& volume, const Ext4Geometry& geometry,
                             const std::vector<Ext4GroupBitmap>& descriptors,
                             const std::vector<Ext4LoggedBlock>* overlay, ScanSink& sink) {
        Ext4BlockMap map(geometry);
        map.bits_.assign(std::size_t{geometry.groupCount} * map.bytesPerGroup_, 0xFF);
        std::vector<bool> failsChecksum(geometry.groupCount, false);
        const bool wide = geometry.descriptorSize >= 64;
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group) {
            const Ext4GroupBitmap& bitmap = descriptors[group];
            map.damaged_ = map.damaged_ || bitmap.damaged;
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
            } else if (geometry.checksums &&
                       ((bitmap.bitmapNeedsFullChecksum && !wide) ||
                        !Ext4BlockBitmapChecksumHolds(geometry.checksumSeed, ByteView(bits.data(), bits.size()),
                                                      bitmap.bitmapChecksum, wide))) {
                failsChecksum[group] = true;
            }
        }
        if (overlay != nullptr) map.OverlayJournal(volume, geometry, descriptors, *overlay, failsChecksum);
        // A bitmap that fails its checksum (and that the journal gave no newer copy of) frees nothing.
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group) {
            if (!failsChecksum[group]) continue;
            map.damaged_ = true;
            std::fill_n(map.bits_.begin() + static_cast<std::ptrdiff_t>(std::size_t{group} * map.bytesPerGroup_),
                        map.bytesPerGroup_, 0xFF);
        }
        return map;
    }

    // Some group's descriptor or bitmap failed its checksum: its blocks were judged in use.
    bool Damaged() const { return damaged_; }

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
    // A bitmap replaced so is judged by its logged copy: failsChecksum forgets the live one's.
    void OverlayJournal(Volume& volume, const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& descriptors,
                        const std::vector<Ext4LoggedBlock>& journal, std::vector<bool>& failsChecksum) {
        std::map<std::uint64_t, std::uint32_t> groupOf;
        for (std::uint32_t group = 0; group < geometry.groupCount; ++group)
            if (!descriptors[group].uninitialised) groupOf[descriptors[group].block] = group;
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
            failsChecksum[group] = false;
        }
    }

    explicit Ext4BlockMap(const Ext4Geometry& geometry)
        : geometry_(geometry), bytesPerGroup_((geometry.blocksPerGroup + 7) / 8) {}

    Ext4Geometry geometry_;
    std::size_t bytesPerGroup_;
    std::vector<std::uint8_t> bits_;
    bool damaged_ = false;
};

// Backup copies of the superblock tried when the one read fails its checksum.
constexpr std::size_t kBackupSuperblocksTried = 8;

// The geometry of the superblock in head; when it fails its checksum, that of the first backup
// copy (where the damaged one places them) that holds and says it is its group's.
Result<Ext4Geometry, ReadProblem> GeometryThroughBackups(Volume& volume, ByteView head) {
    auto geometry = ReadExt4Geometry(head, volume.Size());
    if (!geometry.ok() || !geometry->superblockDamaged) return geometry;
    std::vector<std::uint8_t> copyHead(2 * ext_sb::kSize, 0);
    for (const std::uint32_t group : Ext4BackupGroups(*geometry, kBackupSuperblocksTried)) {
        std::span<std::uint8_t> superblock(copyHead.data() + ext_sb::kOffset, ext_sb::kSize);
        auto read = volume.ReadAt(geometry->BlockOffset(geometry->GroupStart(group)), superblock);
        if (!read.ok() || read.value() < superblock.size()) continue;
        auto copy = ReadExt4Geometry(copyHead, volume.Size());
        if (copy.ok() && !copy->superblockDamaged && copy->superblockGroup == group) return copy;
    }
    return geometry;
}

// The geometry, or its problem worded for the volume's own kind: ext2 and ext3 are refused as
// what they are, not as ext4.
Result<Ext4Geometry, ReadProblem> GeometryOf(Volume& volume, ByteView head) {
    auto geometry = GeometryThroughBackups(volume, head);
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

// The group whose copy of the superblock head holds (0: the primary).
std::uint32_t HeadGroup(ByteView head) { return head.Sub(ext_sb::kOffset, ext_sb::kSize).Le16(0x5A); }

bool NameHolds(const FoundFile& row, std::u16string_view filter) {
    return filter.empty() || row.name.view().find(filter) != std::u16string_view::npos;
}

// throughBackup: the geometry is a backup superblock's, found behind a head whose copy fails its
// checksum (a head read at a backup copy is noted where the volume was opened). The journal is
// swept once for the whole scan; a deep scan leaves its copies in journalCopies for its layouts.
ReadOutcome ScanTo(Volume& volume, const Ext4Geometry* geometry, bool throughBackup, std::u16string_view filter,
                   ScanSink& sink, ScanDepth depth, ExtJournalCopies& journalCopies) {
    if (geometry->BlockOffset(geometry->blockCount) > volume.Size()) sink.Note(VolumeNote::VolumeCutShort);
    if (throughBackup) sink.Note(VolumeNote::BackupSuperblock);
    if (geometry->superblockDamaged) sink.Note(VolumeNote::SuperblockDamaged);
    auto groups = GroupsOf(volume, *geometry);
    if (!groups.ok()) {
        sink.Report(groups.error());
        return ReadOutcome::Failed;
    }
    const Ext4Journal journal = ReadExt4JournalOf(volume, *geometry, *groups);
    // A backup superblock's needs_recovery is the backup's, written when the volume was made or
    // last checked: on a damaged disk mounted since, only the journal's own superblock still says
    // it holds transactions not written back.
    const bool unclean = geometry->superblockGroup == 0 ? geometry->needsRecovery : journal.pending;
    const Ext4BlockMap map = Ext4BlockMap::Read(volume, *geometry, *groups, unclean ? &journal.copies : nullptr, sink);
    if (map.Damaged()) sink.Note(VolumeNote::GroupsDamaged);
    if (unclean) sink.Note(VolumeNote::JournalPending);
    if (journal.failedChecksums > 0) sink.Note(VolumeNote::JournalDamaged);
    sink.BeginListing();
    if (!sink.KeepGoing()) return ReadOutcome::Cancelled;
    std::vector<OffsetRange> listedBytes;
    std::map<std::int64_t, bool> listed;  // the rows' inode copies, true for a nameless row
    if (depth == ScanDepth::Deep) journalCopies.Keep(ExtLoggedCopies(journal.copies));
    for (FoundFile& row : FindExt4DeletedFiles(volume, *geometry, *groups, journal.copies,
                                               [&map](std::uint64_t block) { return map.InUse(block); })) {
        if (!NameHolds(row, filter)) continue;
        if (depth == ScanDepth::Deep) {
            if (auto layout = Ext4DeletedFileLayout(volume, *geometry, row, journalCopies))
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
        volume, *geometry, *groups, [&map](std::uint64_t block) { return map.InUse(block); }, std::move(listed),
        journalCopies);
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

namespace {

class OpenedExt4 final : public OpenedFileSystem {
public:
    OpenedExt4(Volume& volume, const Ext4Geometry& geometry, bool throughBackup)
        : OpenedFileSystem(volume), geometry_(geometry), throughBackup_(throughBackup), journal_(volume, geometry_) {}

    ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const override {
        return ScanTo(volume(), &geometry_, throughBackup_, filter, sink, depth, journal_);
    }

    LayoutResult Layout(const FoundFile& file) const override {
        if (!file.Locator().IsEntry()) return NotThisFileSystemProblem(ProblemSubject::Locator);
        auto layout = Ext4DeletedFileLayout(volume(), geometry_, file, journal_);
        if (!layout) return EntryChangedProblem(static_cast<std::uint64_t>(file.entryPosition));
        return std::move(*layout);
    }

private:
    Ext4Geometry geometry_;
    bool throughBackup_;
    // The journal's copies, swept for the first row that needs them and kept for every later one
    // (a batch restore reads the journal once); filled as the layouts need it, hence mutable.
    mutable ExtJournalCopies journal_;
};

}  // namespace

FileSystemReader::OpenResult Ext4Reader::Open(Volume& volume, ByteView head) const {
    auto geometry = GeometryOf(volume, head);
    if (!geometry.ok()) return geometry.error();
    const bool throughBackup = geometry->superblockGroup != HeadGroup(head);
    return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedExt4>(volume, *geometry, throughBackup));
}

}  // namespace kestrova
