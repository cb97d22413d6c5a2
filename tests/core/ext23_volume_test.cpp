// ext3 and ext2: each is a file system of its own name, read by the ext4 reader through classic
// block maps. On ext3 the kernel zeroes a deleted inode's pointers and the rows come from the
// journal's older copies of the inode and of its indirect blocks; on an old ext2 driver's volume
// the deleted inode keeps its pointers. The deep scan lists an orphaned folder's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>

#include "base/text.h"
#include "core/ext4_journal_seal.h"
#include "ext4/ext4_deleted_files.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext_block_map.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/operations.h"
#include "recovery/problem_words.h"
#include "recovery/written_volume.h"
#include "support/fixtures.h"
#include "support/keeping_sink.h"
#include "volume/boot_sector.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

constexpr std::size_t kSuperblock = 1024;

using testing::KeepingSink;

std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& image) {
    return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(kVolumeHeadSize)};
}

std::u16string PathOf(const RowView& file) {
    return std::u16string(file.folder) + u"/" + std::u16string(file.name.view());
}

struct Restored {
    int deleted = 0, byNameExact = 0, whole = 0;
    std::map<std::string, FoundFile> listed;
};

// Scans fixture and restores every row that names a deleted file of its manifest; a row at 100%
// must come back byte-exact.
Restored ScanAndRestore(const char* fixture, ScanDepth depth, KeepingSink& sink) {
    Restored result;
    ScanOptions options;
    options.depth = depth;
    const ScanReport scanned = ScanVolume(OpenNamedVolume, testing::FixtureImage(fixture).string(), options, sink);
    EXPECT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(fixture).string(), scanned.head);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return result;
    for (const RowView& file : sink.rows) result.listed.emplace(ToUtf8(PathOf(file)), file.Copy());
    for (const testing::ManifestEntry& entry : testing::ReadManifest(fixture)) {
        if (entry.state != "deleted") continue;
        ++result.deleted;
        const auto found = result.listed.find(entry.path);
        if (found == result.listed.end()) continue;
        SCOPED_TRACE(entry.path);
        const FoundFile& file = found->second;
        EXPECT_EQ(file.size, entry.size);
        MemoryOutput output;
        RestoreRow(*opened->volume, opened->bootSector, file, output);
        const bool exact = testing::Sha256Hex(output.bytes()) == entry.sha256;
        if (file.conditionPercent == 100) {
            ++result.whole;
            EXPECT_TRUE(exact);
        }
        result.byNameExact += exact ? 1 : 0;
    }
    return result;
}

// Linux's tools name a volume by its features: ext2 without a journal, ext3 with one, ext4 with
// any feature ext3 lacks. Each is listed, and refused, under its own name.
TEST(Ext23Volume, EachIsKnownAndRefusedByItsOwnName) {
    struct Case {
        const char* fixture;
        FileSystemKind kind;
        const char* name;
        std::u16string refusal;  // with compression (a feature ext2 and ext3 may carry) set
    } cases[] = {
        {"ext2-home", FileSystemKind::Ext2, "ext2",
         u"This ext2 volume uses features Kestrova can't read safely: compression"},
        {"ext3-home", FileSystemKind::Ext3, "ext3",
         u"This ext3 volume uses features Kestrova can't read safely: compression"},
        {"ext4-home", FileSystemKind::Ext4, "ext4",
         u"This ext4 volume uses features Kestrova can't read safely: compression"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        const std::vector<std::uint8_t> image = testing::FixtureBytes(test.fixture);
        std::vector<std::uint8_t> head = Head(image);
        const BootSectorClass classified = ClassifyBootSector(head);
        EXPECT_EQ(classified.kind, test.kind);
        EXPECT_FALSE(classified.IsAmbiguous());
        EXPECT_STREQ(ClassifiedKindName(classified.kind), test.name);
        EXPECT_EQ(DescribedVolumeSize(head, test.kind), image.size());
        const std::size_t incompat = kSuperblock + 0x60;
        StoreLe(head, incompat, ByteView(head).Le32(incompat) | 0x1u, 4);
        std::vector<std::uint8_t> refused = image;
        std::copy(head.begin(), head.end(), refused.begin());
        const std::filesystem::path path = testing::TempDir("ext23-refused") / "volume.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(refused.data()), static_cast<std::streamsize>(refused.size()));
        KeepingSink sink;
        ScanVolume(OpenNamedVolume, path.string(), ScanOptions{}, sink);
        ASSERT_EQ(sink.problems.size(), 1u);
        EXPECT_EQ(ProblemText(sink.problems[0]), test.refusal);
    }
}

// Through the kernel's driver on ext3 (4 KiB blocks: single indirect; 1 KiB: a sparse file whose
// pieces lie behind the double and triple indirect blocks), every deleted file, the folder removed
// with rm -rf included, is listed by name from the journal's copies and comes back byte-exact.
// On ext2-old (an old driver's deletions: pointers kept) the files whose names survive the file
// written after them are listed by name and come back byte-exact from the inodes themselves.
TEST(Ext23Volume, APlainScanRestoresTheDeletedFilesByNameByteExact) {
    struct Case {
        const char* fixture;
        int byName;  // by name and byte-exact
        int rows;
    } cases[] = {
        {"ext3-home", 21, 21},
        {"ext3-1k", 21, 21},
        // note-1.txt's entry and the Letters folder's (and its inode) were taken by after.txt.
        {"ext2-old", 17, 21},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fixture);
        KeepingSink sink;
        const Restored restored = ScanAndRestore(test.fixture, ScanDepth::Normal, sink);
        EXPECT_EQ(restored.deleted, 21);
        EXPECT_EQ(restored.byNameExact, test.byName);
        EXPECT_EQ(static_cast<int>(sink.rows.size()), test.rows);
        for (const RowView& row : sink.rows)
            EXPECT_EQ(row.fileSystem, ClassifyBootSector(Head(testing::FixtureBytes(test.fixture))).kind);
    }
}

// ext3 zeroes a deleted file's pointers in the inode table: the rows' inode copies are the
// journal's, not the table's.
TEST(Ext23Volume, Ext3RowsComeFromTheJournalsInodeCopies) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes("ext3-home");
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    EXPECT_EQ(geometry->kind, FileSystemKind::Ext3);
    MemoryVolume volume(image);
    auto groups = ReadExt4GroupBitmaps(volume, *geometry);
    ASSERT_TRUE(groups.ok());
    const std::uint64_t table = geometry->BlockOffset((*groups)[0].inodeTable);
    const std::uint64_t tableEnd = table + std::uint64_t{geometry->inodesPerGroup} * geometry->inodeSize;
    KeepingSink sink;
    ScanAndRestore("ext3-home", ScanDepth::Normal, sink);
    ASSERT_EQ(sink.rows.size(), 21u);
    for (const RowView& row : sink.rows) {
        const auto at = static_cast<std::uint64_t>(row.position);
        EXPECT_TRUE(at < table || at >= tableEnd) << ToUtf8(row.name.view());
    }
}

// The kernel left the freed indirect blocks' pointers on the volume here; where they are gone (a
// deletion that wrote them zeroed, or blocks reused since) the journal's logged copies are read:
// every free block the journal holds a copy of is zeroed on the volume, and ext3-1k's files,
// the sparse one behind double and triple indirect blocks among them, still come back whole.
TEST(Ext23Volume, IndirectBlocksZeroedOnTheVolumeAreReadFromTheJournal) {
    std::vector<std::uint8_t> image = testing::FixtureBytes("ext3-1k");
    int zeroed = 0;
    {
        MemoryVolume volume(image);
        auto geometry = ReadExt4Geometry(Head(image), image.size());
        ASSERT_TRUE(geometry.ok());
        auto groups = ReadExt4GroupBitmaps(volume, *geometry);
        ASSERT_TRUE(groups.ok());
        auto isFree = [&](std::uint64_t block) {
            const std::uint64_t index = block - geometry->firstDataBlock;
            const std::uint64_t group = index / geometry->blocksPerGroup, bit = index % geometry->blocksPerGroup;
            const std::size_t byte = static_cast<std::size_t>(geometry->BlockOffset((*groups)[group].block) + bit / 8);
            return (image[byte] & (1u << (bit % 8))) == 0;
        };
        std::set<std::uint64_t> blocks;
        for (const Ext4LoggedBlock& copy : ReadExt4JournalOf(volume, *geometry, *groups).copies)
            if (isFree(copy.fsBlock)) blocks.insert(copy.fsBlock);
        for (const std::uint64_t block : blocks) {
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(geometry->BlockOffset(block)), geometry->blockSize,
                        0);
            ++zeroed;
        }
    }
    ASSERT_GE(zeroed, 3);  // the sparse file's single, double and triple indirect blocks at least
    const std::filesystem::path path = testing::TempDir("ext23-zeroed-indirect") / "volume.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    KeepingSink sink;
    const ScanReport scanned = ScanVolume(OpenNamedVolume, path.string(), ScanOptions{}, sink);
    ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
    auto opened = OpenVolumeSpec(OpenNamedVolume, path.string(), scanned.head);
    ASSERT_TRUE(opened.ok());
    std::map<std::string, FoundFile> listed;
    for (const RowView& file : sink.rows) listed.emplace(ToUtf8(PathOf(file)), file.Copy());
    int exact = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest("ext3-1k")) {
        if (entry.state != "deleted" || !listed.contains(entry.path)) continue;
        MemoryOutput output;
        RestoreRow(*opened->volume, opened->bootSector, listed.at(entry.path), output);
        const bool same = testing::Sha256Hex(output.bytes()) == entry.sha256;
        EXPECT_TRUE(same) << entry.path;
        exact += same ? 1 : 0;
    }
    EXPECT_EQ(exact, 21);
}

// Counts the sweeps of the journal: the reads of its superblock, its first block.
class JournalSweepCounter final : public Volume {
public:
    JournalSweepCounter(Volume& volume, std::uint64_t journalSuperblock)
        : volume_(volume), journalSuperblock_(journalSuperblock) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (offset == journalSuperblock_) ++sweeps;
        return volume_.ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return volume_.Size(); }

    int sweeps = 0;

private:
    Volume& volume_;
    std::uint64_t journalSuperblock_;
};

// ext3-1k's files with indirect blocks (the sparse one behind double and triple indirect ones
// among them) read the journal's copies of those blocks: a batch of all its rows, laid out
// through the volume opened once, sweeps the journal once, and each file still comes back
// byte-exact; a row laid out alone (its volume opened for it) sweeps it again.
TEST(Ext23Volume, ABatchOfRowsSweepsTheJournalOnce) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes("ext3-1k");
    KeepingSink sink;
    ScanAndRestore("ext3-1k", ScanDepth::Normal, sink);
    std::vector<FoundFile> rows;
    for (const RowView& row : sink.rows) rows.push_back(row.Copy());
    ASSERT_EQ(rows.size(), 21u);
    const std::vector<std::uint64_t> journal = testing::FixtureJournalBlocks(image);
    ASSERT_FALSE(journal.empty());
    MemoryVolume memory(image);
    JournalSweepCounter volume(memory, journal[0]);
    const std::vector<std::uint8_t> head = Head(image);
    const BatchPlan plan = PlanBatch(volume, head, rows);
    EXPECT_EQ(volume.sweeps, 1);
    std::map<std::string, std::string> sha;
    for (const testing::ManifestEntry& entry : testing::ReadManifest("ext3-1k")) sha[entry.path] = entry.sha256;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(ToUtf8(PathOf(rows[index])));
        ASSERT_TRUE(plan.rows[index].layout.has_value());
        MemoryOutput output;
        RestoreRowFromLayout(volume, rows[index], *plan.rows[index].layout, output);
        EXPECT_EQ(testing::Sha256Hex(output.bytes()), sha[ToUtf8(PathOf(rows[index]))]);
    }
    EXPECT_EQ(volume.sweeps, 1);
    int alone = 0;
    for (const FoundFile& row : rows) {
        const int before = volume.sweeps;
        EXPECT_TRUE(LayoutFoundFile(volume, head, row).ok());
        alone += volume.sweeps - before;
    }
    EXPECT_GE(alone, 3);  // a file of each depth of indirect blocks at least
}

// A folder whose entry and inode a later file took (ext2-old's Letters: after.txt has both) is
// found by the deep scan as a folder block in free space; its files are listed under
// "/(orphaned folder N)", and the one whose blocks are still free comes back byte-exact.
TEST(Ext23Volume, TheDeepScanListsAnOrphanedFoldersFiles) {
    KeepingSink sink;
    const Restored restored = ScanAndRestore("ext2-old", ScanDepth::Deep, sink);
    int orphans = 0, wholeOrphans = 0;
    for (const RowView& row : sink.rows) {
        if (!row.folder.starts_with(u"/(orphaned folder ")) continue;
        ++orphans;
        EXPECT_TRUE(ToUtf8(row.name.view()).starts_with("letter-"));
        wholeOrphans += row.conditionPercent == 100 ? 1 : 0;
    }
    EXPECT_EQ(orphans, 3);
    EXPECT_GE(wholeOrphans, 1);
    // The orphans' rows name what the plain scan had as "/(no name)/inode N".
    for (const RowView& row : sink.rows) EXPECT_FALSE(ToUtf8(row.name.view()).starts_with("inode 411"));
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage("ext2-old").string(), std::nullopt);
    ASSERT_TRUE(opened.ok());
    std::map<std::string, std::string> shaOf;
    for (const testing::ManifestEntry& entry : testing::ReadManifest("ext2-old"))
        shaOf[entry.path.substr(entry.path.rfind('/') + 1)] = entry.sha256;
    int exact = 0;
    for (const RowView& row : sink.rows) {
        if (!row.folder.starts_with(u"/(orphaned folder ") || row.conditionPercent != 100) continue;
        MemoryOutput output;
        RestoreRow(*opened->volume, opened->bootSector, row.Copy(), output);
        exact += testing::Sha256Hex(output.bytes()) == shaOf[ToUtf8(row.name.view())] ? 1 : 0;
    }
    EXPECT_EQ(exact, wholeOrphans);
    EXPECT_GE(restored.byNameExact, 17);
}

// A copy of an inode-table block in free space (as an earlier file system made over, or a moved
// table, leaves one): here ext2-old's block holding note-1.txt's inode, copied into a free block
// and wiped in the live table. The plain scan no longer lists the file; the deep scan lists the
// copy's files whose blocks are free under "/(inode table copy B)", note-1's byte-exact.
TEST(Ext23Volume, TheDeepScanListsTheFilesOfAnInodeTableCopyInFreeSpace) {
    std::vector<std::uint8_t> image = testing::FixtureBytes("ext2-old");
    const std::string sha = [] {
        for (const testing::ManifestEntry& entry : testing::ReadManifest("ext2-old"))
            if (entry.path == "/Documents/note-1.txt") return entry.sha256;
        return std::string();
    }();
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    std::size_t copyBlock = 0, freeBlock = 0, noteAt = 0;
    {
        MemoryVolume volume(image);
        auto groups = ReadExt4GroupBitmaps(volume, *geometry);
        ASSERT_TRUE(groups.ok());
        KeepingSink sink;
        ScanAndRestore("ext2-old", ScanDepth::Normal, sink);
        for (const RowView& row : sink.rows)
            if (row.name.view() == u"inode 4102") noteAt = static_cast<std::size_t>(row.position);
        ASSERT_NE(noteAt, 0u);
        copyBlock = noteAt / geometry->blockSize;
        // The last block of group 0 its bitmap gives as free.
        const std::size_t bitmap = static_cast<std::size_t>(geometry->BlockOffset((*groups)[0].block));
        for (std::size_t bit = geometry->blocksPerGroup; bit-- > 0 && freeBlock == 0;)
            if ((image[bitmap + bit / 8] & (1u << (bit % 8))) == 0) freeBlock = bit + geometry->firstDataBlock;
        ASSERT_NE(freeBlock, 0u);
    }
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(copyBlock * geometry->blockSize), geometry->blockSize,
                image.begin() + static_cast<std::ptrdiff_t>(freeBlock * geometry->blockSize));
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(noteAt), geometry->inodeSize, 0);
    const std::filesystem::path path = testing::TempDir("ext23-table-copy") / "volume.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (const ScanDepth depth : {ScanDepth::Normal, ScanDepth::Deep}) {
        SCOPED_TRACE(depth == ScanDepth::Deep ? "deep" : "plain");
        KeepingSink sink;
        ScanOptions options;
        options.depth = depth;
        const ScanReport scanned = ScanVolume(OpenNamedVolume, path.string(), options, sink);
        ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
        auto opened = OpenVolumeSpec(OpenNamedVolume, path.string(), scanned.head);
        ASSERT_TRUE(opened.ok());
        const std::u16string folder = FromUtf8("/(inode table copy " + std::to_string(freeBlock) + ")");
        int copies = 0, exact = 0;
        for (const RowView& row : sink.rows) {
            EXPECT_NE(row.name.view(), u"inode 4102");
            if (row.folder != folder) continue;
            ++copies;
            MemoryOutput output;
            RestoreRow(*opened->volume, opened->bootSector, row.Copy(), output);
            exact += testing::Sha256Hex(output.bytes()) == sha ? 1 : 0;
        }
        EXPECT_EQ(exact, depth == ScanDepth::Deep ? 1 : 0);
        if (depth == ScanDepth::Normal) {
            EXPECT_EQ(copies, 0);
        }
    }
}

// Block maps a damaged disk or the fuzzer gives: a map with holes reads as its runs; a loop,
// a pointer past the volume, an indirect block that names blocks past it and a map naming more
// blocks than the volume has are refused, and a huge file of an empty triple indirect block reads
// only the blocks it names.
TEST(Ext23BlockMap, MapsAreReadAsTheirRunsAndHostileOnesRefused) {
    Ext4Geometry geometry;
    geometry.blockSize = 1024;
    geometry.blockCount = 64;
    std::vector<std::uint8_t> disk(64 * 1024, 0);
    // Block 10: a single indirect block naming blocks 20, 21 and (after a hole) 30.
    StoreLe(disk, 10 * 1024 + 0, 20, 4);
    StoreLe(disk, 10 * 1024 + 4, 21, 4);
    StoreLe(disk, 10 * 1024 + 12, 30, 4);
    // Block 11: an indirect block naming itself.
    StoreLe(disk, 11 * 1024, 11, 4);
    // Block 12: an indirect block naming a block past the volume.
    StoreLe(disk, 12 * 1024, 1000, 4);
    // Block 13: a double indirect block naming block 10 as its single indirect block.
    StoreLe(disk, 13 * 1024, 10, 4);
    // Block 14: an indirect block naming block 5 in each of its 256 slots, more than the volume has.
    for (std::size_t slot = 0; slot < 256; ++slot) StoreLe(disk, 14 * 1024 + slot * 4, 5, 4);
    MemoryVolume volume(disk);
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint32_t>> pointers;  // i_block slot, block
        std::uint64_t size;
        std::optional<std::vector<std::uint64_t>> blocks;  // logical:physical pairs flattened; nothing: refused
    };
    const Case cases[] = {
        {"DirectWithAHole", {{0, 5}, {2, 6}}, 3 * 1024, std::vector<std::uint64_t>{0, 5, 2, 6}},
        {"SingleIndirect", {{0, 5}, {12, 10}}, 20 * 1024, std::vector<std::uint64_t>{0, 5, 12, 20, 13, 21, 15, 30}},
        {"DoubleIndirect", {{13, 13}}, 400 * 1024, std::vector<std::uint64_t>{268, 20, 269, 21, 271, 30}},
        {"CutAtTheSize", {{12, 10}}, 13 * 1024, std::vector<std::uint64_t>{12, 20}},
        {"ALoop", {{13, 11}}, 400 * 1024, std::nullopt},
        {"APointerPastTheVolume", {{0, 64}}, 1024, std::nullopt},
        {"AnIndirectBlockNamingBlocksPastTheVolume", {{12, 12}}, 20 * 1024, std::nullopt},
        {"MoreBlocksThanTheVolumeHas", {{12, 14}}, 300 * 1024, std::nullopt},
        {"AnEmptyTripleIndirectOfAHugeFile", {{14, 9}}, std::uint64_t{1} << 40, std::vector<std::uint64_t>{}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint8_t> area(60, 0);
        for (const auto& [slot, block] : test.pointers) StoreLe(area, slot * 4, block, 4);
        const auto runs = ReadExtBlockMap(volume, geometry, area, test.size);
        ASSERT_EQ(runs.has_value(), test.blocks.has_value());
        if (!runs) continue;
        std::vector<std::uint64_t> flat;
        for (const Ext4Run& run : *runs)
            for (std::uint32_t i = 0; i < run.count; ++i) {
                flat.push_back(run.logical + i);
                flat.push_back(run.physical + i);
            }
        EXPECT_EQ(flat, *test.blocks);
    }
}

// The volume's own indirect block zeroed (as a deletion may leave it), an older copy that still
// names the blocks is read instead.
TEST(Ext23BlockMap, AnIndirectBlockIsReadFromTheCopyThatNamesTheMostBlocks) {
    Ext4Geometry geometry;
    geometry.blockSize = 1024;
    geometry.blockCount = 64;
    std::vector<std::uint8_t> disk(64 * 1024, 0);
    StoreLe(disk, 40 * 1024 + 0, 20, 4);  // block 40: the copy of indirect block 10
    StoreLe(disk, 40 * 1024 + 4, 21, 4);
    StoreLe(disk, 41 * 1024 + 0, 20, 4);  // block 41: an older, partial copy
    MemoryVolume volume(disk);
    std::vector<std::uint8_t> area(60, 0);
    StoreLe(area, 12 * 4, 10, 4);
    const ExtBlockCopies copies = [](std::uint64_t block) {
        return block == 10 ? std::vector<std::uint64_t>{41 * 1024, 40 * 1024} : std::vector<std::uint64_t>{};
    };
    const auto runs = ReadExtBlockMap(volume, geometry, area, 14 * 1024, copies);
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].logical, 12u);
    EXPECT_EQ((*runs)[0].physical, 20u);
    EXPECT_EQ((*runs)[0].count, 2u);
    EXPECT_FALSE(ReadExtBlockMap(volume, geometry, area, 14 * 1024)->size() != 0);
}

}  // namespace
}  // namespace kestrova
