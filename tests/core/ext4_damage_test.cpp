// A damaged ext4 volume: each structure metadata_csum covers, hand-damaged in a copy of a real
// fixture, is caught by its checksum and said (a note about the volume, or a reason on the rows it
// concerns), a backup copy is read where the volume keeps one, and the rest of the volume is
// listed as before. A volume whose primary superblock is gone is found through a backup copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/text.h"
#include "core/ext4_journal_seal.h"
#include "ext4/ext4_checksum.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "recovery/operations.h"
#include "support/fixtures.h"
#include "support/keeping_sink.h"
#include "volume/boot_sector.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

constexpr std::size_t kSuperblock = 1024;

using testing::KeepingSink;

std::string PathOf(const RowView& file) {
    return ToUtf8(std::u16string(file.folder) + u"/" + std::u16string(file.name.view()));
}

struct Scanned {
    std::map<std::string, FoundFile> rows;
    std::vector<VolumeNote> notes;
    std::vector<ReadProblem> problems;
    std::string path;  // the image scanned
    HeadCopy head;     // the copy of the superblock the rows were read through
};

Scanned ScanImage(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::filesystem::path path = testing::TempDir("ext4-damage") / (name + ".img");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    KeepingSink sink;
    ScanOptions options;
    const ScanReport report = ScanVolume(OpenNamedVolume, path.string(), options, sink);
    EXPECT_EQ(report.outcome, ReadOutcome::Done);
    Scanned scanned;
    for (const RowView& row : sink.rows) scanned.rows[PathOf(row)] = row.Copy();
    scanned.notes = sink.notes;
    scanned.problems = sink.problems;
    scanned.path = path.string();
    scanned.head = report.head;
    return scanned;
}

std::string RestoredSha(const Scanned& scanned, const FoundFile& row) {
    auto opened = OpenVolumeSpec(OpenNamedVolume, scanned.path, scanned.head);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return {};
    MemoryOutput output;
    RestoreRow(*opened->volume, opened->bootSector, row, output);
    return testing::Sha256Hex(output.bytes());
}

Ext4Geometry GeometryOf(const std::vector<std::uint8_t>& image) {
    auto geometry = ReadExt4Geometry(ByteView(image).Sub(0, kVolumeHeadSize), image.size());
    EXPECT_TRUE(geometry.ok());
    return geometry.ok() ? *geometry : Ext4Geometry{};
}

// The fixtures as the kernel left them hold every checksum: nothing is noted and no row carries
// a damage reason.
TEST(Ext4Damage, TheFixturesHoldTheirChecksums) {
    for (const char* fixture : {"ext4-home", "ext4-32bit", "ext4-1k", "ext4-gaps", "ext4-inline"}) {
        SCOPED_TRACE(fixture);
        const std::vector<std::uint8_t> image = testing::FixtureBytes(fixture);
        const Ext4Geometry geometry = GeometryOf(image);
        EXPECT_TRUE(geometry.checksums);
        EXPECT_FALSE(geometry.superblockDamaged);
        MemoryVolume volume(image);
        auto groups = ReadExt4GroupBitmaps(volume, geometry);
        ASSERT_TRUE(groups.ok());
        for (const Ext4GroupBitmap& group : *groups) EXPECT_FALSE(group.damaged);
        const Scanned scanned = ScanImage(image, fixture);
        EXPECT_TRUE(scanned.notes.empty());
        EXPECT_FALSE(scanned.rows.empty());
        for (const auto& [path, row] : scanned.rows) {
            SCOPED_TRACE(path);
            EXPECT_NE(row.shortfall, RestoreShortfall::DamagedInode);
            EXPECT_NE(row.shortfall, RestoreShortfall::DamagedFolder);
        }
    }
}

// Where the bytes of the note-1.txt row's structures lie in ext4-1k (three groups, so backup
// copies of the superblock and the descriptors in group 1).
struct Places {
    Ext4Geometry geometry;
    std::size_t inodeCopy = 0;    // the row's logged inode copy
    std::size_t folderBlock = 0;  // the logged folder block its name was read from
    std::size_t backupTable = 0;  // group 1's copy of the descriptor table
    std::size_t bitmapGroup1 = 0;
};

Places PlacesIn(const std::vector<std::uint8_t>& image, const Scanned& scanned) {
    Places places;
    places.geometry = GeometryOf(image);
    const FoundFile& note = scanned.rows.at("/Documents/note-1.txt");
    places.inodeCopy = static_cast<std::size_t>(note.position);
    places.folderBlock =
        static_cast<std::size_t>(note.entryPosition) / places.geometry.blockSize * places.geometry.blockSize;
    places.backupTable = static_cast<std::size_t>(places.geometry.BlockOffset(places.geometry.GroupStart(1) + 1));
    MemoryVolume volume(image);
    auto groups = ReadExt4GroupBitmaps(volume, places.geometry);
    EXPECT_TRUE(groups.ok());
    if (groups.ok()) places.bitmapGroup1 = static_cast<std::size_t>(places.geometry.BlockOffset((*groups)[1].block));
    return places;
}

// A volume made before metadata_csum keeps a crc16 in each group descriptor (uninit_bg): the
// descriptors as mkfs wrote them hold it; a damaged one is read from group 1's table, its bitmap
// (which no checksum vouches for) freeing nothing; one damaged in both tables keeps its own
// positions, checked against the volume.
TEST(Ext4Damage, DescriptorsOfAVolumeBeforeMetadataChecksumsHoldTheirCrc16) {
    const std::vector<std::uint8_t> original = testing::FixtureBytes("ext4-gdt-csum");
    const Ext4Geometry geometry = GeometryOf(original);
    ASSERT_FALSE(geometry.checksums);
    ASSERT_TRUE(geometry.descriptorCrc16);
    ASSERT_EQ(geometry.groupCount, 3u);
    const std::size_t group1 = 2 * 1024 + geometry.descriptorSize;  // in the primary table
    const std::size_t backup1 =
        static_cast<std::size_t>(geometry.BlockOffset(geometry.GroupStart(1) + 1)) + geometry.descriptorSize;
    struct Case {
        const char* name;
        std::vector<std::size_t> flipped;
        bool damaged;
        bool inodeTableKept;  // group 1's inode table where the primary says
    };
    const Case cases[] = {
        {"AsMkfsWroteThem", {}, false, true},
        {"FreeCountInThePrimary", {group1 + 0x0C}, true, true},
        {"InodeTableInThePrimary", {group1 + 0x08 + 1}, true, true},  // the backup's position is taken
        {"InodeTableInBothTables", {group1 + 0x08 + 1, backup1 + 0x08 + 1}, true, false},
    };
    MemoryVolume pristine(original);
    auto expected = ReadExt4GroupBitmaps(pristine, geometry);
    ASSERT_TRUE(expected.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = original;
        for (const std::size_t at : c.flipped) image[at] ^= 0x01;
        MemoryVolume volume(image);
        auto groups = ReadExt4GroupBitmaps(volume, geometry);
        ASSERT_TRUE(groups.ok());
        EXPECT_FALSE((*groups)[0].damaged);
        EXPECT_FALSE((*groups)[2].damaged);
        EXPECT_EQ((*groups)[1].damaged, c.damaged);
        if (c.damaged) {
            EXPECT_TRUE((*groups)[1].uninitialised);
        }
        EXPECT_EQ((*groups)[1].inodeTable == (*expected)[1].inodeTable, c.inodeTableKept);
    }
}

// Where the backup copies lie, as each layout places them: the ones tried first, cut at limit.
TEST(Ext4Damage, BackupCopiesLieWhereTheLayoutPlacesThem) {
    struct Case {
        const char* name;
        bool sparse, sparse2;
        std::uint32_t groups;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"SparseSuper", true, false, 100, {1, 3, 5, 7, 9, 25, 27, 49}},
        {"SparseSuper2", true, true, 100, {1, 99}},
        {"EveryGroup", false, false, 100, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"OneGroup", true, false, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ext4Geometry geometry;
        geometry.groupCount = c.groups;
        geometry.sparseSuper = c.sparse;
        geometry.sparseSuper2 = c.sparse2;
        geometry.sparseSuper2Groups[0] = 1;
        geometry.sparseSuper2Groups[1] = 99;
        EXPECT_EQ(Ext4BackupGroups(geometry, 8), c.expected);
    }
}

// Each damage against what the scan says and lists: the same 21 rows each time (none of them
// hidden by the damage), the notes given, and the reason on note-1.txt's row.
TEST(Ext4Damage, AStructureThatFailsItsChecksumIsSaidAndTheRestIsListed) {
    const std::vector<std::uint8_t> original = testing::FixtureBytes("ext4-1k");
    const Scanned pristine = ScanImage(original, "pristine");
    ASSERT_EQ(pristine.rows.size(), 21u);
    const Places places = PlacesIn(original, pristine);
    const std::size_t descriptorSize = places.geometry.descriptorSize;
    struct Case {
        const char* name;
        std::vector<std::size_t> bytes;  // each flipped
        std::vector<VolumeNote> notes;
        RestoreShortfall noteReason;
        int notePercent;  // note-1.txt's condition (its blocks lie in group 1); -1: at most 50
    };
    const Case cases[] = {
        // s_wtime: the primary fails, group 1's copy is read.
        {"ThePrimarySuperblock", {kSuperblock + 0x30}, {VolumeNote::BackupSuperblock}, RestoreShortfall::None, 100},
        // Group 1's bg_free_blocks_count: its positions come from group 1's table, and its bitmap
        // still holds the checksum the damaged descriptor kept for it.
        {"ADescriptor", {kSuperblock * 2 + descriptorSize + 0x0C}, {}, RestoreShortfall::None, 100},
        // The same in group 1's table too: no copy of the descriptor holds.
        {"ADescriptorInBothTables",
         {kSuperblock * 2 + descriptorSize + 0x0C, places.backupTable + descriptorSize + 0x0C},
         {VolumeNote::GroupsDamaged},
         RestoreShortfall::None,
         100},
        // bg_block_bitmap_csum_lo: nothing vouches for the bitmap any more.
        {"ADescriptorsBitmapChecksum",
         {kSuperblock * 2 + descriptorSize + 0x18},
         {VolumeNote::GroupsDamaged},
         RestoreShortfall::None,
         0},
        {"ABlockBitmap", {places.bitmapGroup1 + 100}, {VolumeNote::GroupsDamaged}, RestoreShortfall::None, 0},
        // i_atime of the logged copy the row was read from.
        {"TheRowsInodeCopy", {places.inodeCopy + 0x08}, {}, RestoreShortfall::DamagedInode, -1},
        // The last byte before the folder block's checksum tail: slack of its last entry.
        {"TheRowsFolderBlock",
         {places.folderBlock + places.geometry.blockSize - 13},
         {},
         RestoreShortfall::DamagedFolder,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = original;
        for (const std::size_t at : c.bytes) image[at] ^= 0x01;
        // A structure damaged after it was logged: the journal still vouches for its copies.
        testing::SealFixtureJournal(image);
        const Scanned scanned = ScanImage(image, c.name);
        EXPECT_TRUE(scanned.problems.empty());
        EXPECT_EQ(scanned.notes, c.notes);
        std::set<std::string> paths, expected;
        for (const auto& [path, row] : scanned.rows) paths.insert(path);
        for (const auto& [path, row] : pristine.rows) expected.insert(path);
        EXPECT_EQ(paths, expected);
        ASSERT_TRUE(scanned.rows.contains("/Documents/note-1.txt"));
        const FoundFile& note = scanned.rows.at("/Documents/note-1.txt");
        EXPECT_EQ(note.shortfall, c.noteReason);
        if (c.notePercent < 0) {
            EXPECT_LE(note.conditionPercent, 50);
            continue;
        }
        EXPECT_EQ(note.conditionPercent, c.notePercent);
        // Whatever the damage, the restore gives the file's bytes.
        EXPECT_EQ(RestoredSha(scanned, note), RestoredSha(pristine, pristine.rows.at("/Documents/note-1.txt")));
    }
}

// Without its primary superblock (zeroed, as a wrong dd leaves it) the volume is still known as
// ext4 through the copy in group 1, found by trying a group of 8 x block size blocks for each
// block size, and lists the same rows, which restore as before.
TEST(Ext4Damage, AVolumeWithoutItsPrimarySuperblockIsReadThroughABackup) {
    // ext3's copies (no checksums) are found the same way, and the volume keeps its kind.
    for (const char* fixture : {"ext4-1k", "ext3-1k"}) {
        SCOPED_TRACE(fixture);
        const std::vector<std::uint8_t> original = testing::FixtureBytes(fixture);
        const Scanned pristine = ScanImage(original, "pristine");
        ASSERT_FALSE(pristine.rows.empty());
        std::vector<std::uint8_t> image = original;
        std::fill_n(image.begin() + kSuperblock, kSuperblock, 0);
        EXPECT_EQ(ClassifyBootSector(ByteView(image).Sub(0, kVolumeHeadSize)).kind, FileSystemKind::None);
        const Scanned scanned = ScanImage(image, "no-primary");
        EXPECT_EQ(scanned.notes, std::vector<VolumeNote>{VolumeNote::BackupSuperblock});
        ASSERT_EQ(scanned.rows.size(), pristine.rows.size());
        for (const auto& [path, row] : pristine.rows) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(scanned.rows.contains(path));
            const FoundFile& found = scanned.rows.at(path);
            EXPECT_EQ(found.fileSystem, row.fileSystem);
            EXPECT_EQ(found.conditionPercent, row.conditionPercent);
            EXPECT_EQ(RestoredSha(scanned, found), RestoredSha(pristine, row));
        }
    }
}

// The journal's checksums (v3 here) vouch for what it logged: a byte of note-1.txt's logged inode
// copy changed after it was logged fails that copy's tag, and a byte of the commit block of the
// transaction that logged it fails the whole transaction. Either way that copy is not read (the
// row, if listed, comes from another copy), the scan says the journal is damaged, and every row it
// still lists is a pristine row.
TEST(Ext4Damage, AJournalCopyOrCommitThatFailsItsChecksumIsNotUsed) {
    const std::vector<std::uint8_t> original = testing::FixtureBytes("ext4-1k");
    const Scanned pristine = ScanImage(original, "pristine");
    ASSERT_EQ(pristine.rows.size(), 21u);
    const Places places = PlacesIn(original, pristine);
    const std::uint32_t blockSize = places.geometry.blockSize;
    // The commit block of the copy's transaction: the first one after the copy in the log.
    const std::vector<std::uint64_t> journal = testing::FixtureJournalBlocks(original);
    std::size_t commit = 0;
    bool inJournal = false;
    for (const std::uint64_t at : journal) {
        inJournal = inJournal || (at <= places.inodeCopy && places.inodeCopy < at + blockSize);
        const std::span<const std::uint8_t> block(original.data() + at, blockSize);
        if (inJournal && testing::JournalBe32(block, 0) == 0xC03B3998 && testing::JournalBe32(block, 4) == 2) {
            commit = static_cast<std::size_t>(at);
            break;
        }
    }
    ASSERT_NE(commit, 0u);
    struct Case {
        const char* name;
        std::size_t byte;  // flipped
    } cases[] = {
        {"TheLoggedCopy", places.inodeCopy + 0x08},  // i_atime
        {"ItsCommitBlock", commit + 0x30},           // h_commit_sec
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = original;
        image[c.byte] ^= 0x01;
        const Scanned scanned = ScanImage(image, c.name);
        EXPECT_TRUE(scanned.problems.empty());
        EXPECT_EQ(scanned.notes, std::vector<VolumeNote>{VolumeNote::JournalDamaged});
        EXPECT_FALSE(scanned.rows.empty());
        for (const auto& [path, row] : scanned.rows) {
            EXPECT_TRUE(pristine.rows.contains(path)) << path;
            EXPECT_NE(static_cast<std::size_t>(row.position), places.inodeCopy) << path;
        }
    }
}

// A mounted disk whose primary superblock is gone: the backup copy read instead was written when
// the volume was made, and its needs_recovery is clear. The journal's own superblock still names
// the transactions to replay (s_start), so the scan judges the blocks through the journal's
// committed copies and says a read-write mount may overwrite them. Here the live bitmaps claim
// every block, as before the deletions were written back: only the journal's copies of them free
// the files' blocks, and the rows are as whole as on the pristine volume.
TEST(Ext4Damage, AnUncleanVolumeReadThroughABackupIsKnownByItsJournal) {
    for (const char* fixture : {"ext4-1k", "ext3-1k"}) {
        SCOPED_TRACE(fixture);
        const std::vector<std::uint8_t> original = testing::FixtureBytes(fixture);
        const Scanned pristine = ScanImage(original, "pristine");
        std::vector<std::uint8_t> image = original;
        {
            const Ext4Geometry geometry = GeometryOf(image);
            MemoryVolume volume(image);
            auto groups = ReadExt4GroupBitmaps(volume, geometry);
            ASSERT_TRUE(groups.ok());
            for (const Ext4GroupBitmap& group : *groups) {
                if (group.uninitialised) continue;
                const std::size_t bitmap = static_cast<std::size_t>(geometry.BlockOffset(group.block));
                std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(bitmap), geometry.blocksPerGroup / 8, 0xFF);
            }
        }
        const std::vector<std::uint64_t> journal = testing::FixtureJournalBlocks(image);
        ASSERT_FALSE(journal.empty());
        const std::span<std::uint8_t> journalSuperblock(image.data() + journal[0], 1024);
        std::fill_n(image.begin() + kSuperblock, kSuperblock, 0);
        for (const bool pending : {false, true}) {
            SCOPED_TRACE(pending ? "Pending" : "Replayed");
            // s_start: the log's first block while transactions wait, 0 once replayed.
            testing::JournalStoreBe32(journalSuperblock, 0x1C,
                                      pending ? testing::JournalBe32(journalSuperblock, 0x14) : 0);
            const Scanned scanned = ScanImage(image, pending ? "pending" : "replayed");
            ASSERT_EQ(scanned.rows.size(), pristine.rows.size());
            int lower = 0;
            for (const auto& [path, row] : pristine.rows) {
                ASSERT_TRUE(scanned.rows.contains(path)) << path;
                lower += scanned.rows.at(path).conditionPercent < row.conditionPercent ? 1 : 0;
            }
            const bool notedPending =
                std::ranges::find(scanned.notes, VolumeNote::JournalPending) != scanned.notes.end();
            EXPECT_EQ(notedPending, pending);
            EXPECT_EQ(scanned.notes.front(), VolumeNote::BackupSuperblock);
            if (pending) {
                EXPECT_EQ(scanned.notes,
                          (std::vector<VolumeNote>{VolumeNote::BackupSuperblock, VolumeNote::JournalPending}));
                EXPECT_EQ(lower, 0);
            } else {
                EXPECT_GT(lower, 0);
            }
        }
    }
}

std::string ManifestSha(const char* fixture, const std::string& path) {
    for (const testing::ManifestEntry& entry : testing::ReadManifest(fixture))
        if (entry.path == path) return entry.sha256;
    return {};
}

// sparse.db's extent tree has an index level: its root in the inode names one leaf block. Freed
// by rm, that block may be reused; the journal logged it when the file was written, and that copy
// is read instead, whether the volume's block is no node any more or fails its checksum.
TEST(Ext4Damage, AnExtentBlockGoneFromTheVolumeIsReadFromTheJournal) {
    struct Case {
        const char* name;
        const char* fixture;
        bool zeroed;  // else one byte of an extent flipped (a checksum catches it)
    };
    const Case cases[] = {
        {"Zeroed", "ext4-home", true},
        {"ZeroedWithoutChecksums", "ext4-no-csum", true},
        {"OneByteFlipped", "ext4-home", false},
    };
    const std::string path = "/Projects/sparse.db";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = testing::FixtureBytes(c.fixture);
        const Scanned pristine = ScanImage(image, "pristine");
        ASSERT_TRUE(pristine.rows.contains(path));
        const ByteView root = ByteView(image).Sub(static_cast<std::size_t>(pristine.rows.at(path).position) + 0x28, 60);
        ASSERT_EQ(root.Le16(6), 1u);  // depth 1: an index entry in the root
        const Ext4Geometry geometry = GeometryOf(image);
        const std::size_t leaf = static_cast<std::size_t>(
            geometry.BlockOffset(root.Le32(12 + 4) | (std::uint64_t{root.Le16(12 + 8)} << 32)));
        ASSERT_EQ(ByteView(image).Le16(leaf), 0xF30Au);
        if (c.zeroed)
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(leaf), geometry.blockSize, 0);
        else
            image[leaf + 12 + 8] ^= 0x01;  // the first extent's physical block
        const Scanned scanned = ScanImage(image, c.name);
        ASSERT_TRUE(scanned.rows.contains(path));
        const FoundFile& row = scanned.rows.at(path);
        EXPECT_EQ(row.shortfall, RestoreShortfall::None);
        EXPECT_EQ(row.conditionPercent, pristine.rows.at(path).conditionPercent);
        EXPECT_EQ(RestoredSha(scanned, row), ManifestSha(c.fixture, path));
    }
}

// A tree whose index block is gone from the volume (block 10 holds no node) read through older
// copies the fuzzer or a damaged journal gives: a copy that points back at the block it copies,
// a copy of the wrong depth, one that holds, and one that fails its checksum.
TEST(Ext4Damage, AWalkThroughOlderCopiesIsBounded) {
    Ext4Geometry geometry;
    geometry.blockSize = 1024;
    geometry.blockCount = 64;
    std::vector<std::uint8_t> disk(64 * 1024, 0);
    auto header = [&](std::size_t block, std::uint16_t entries, std::uint16_t depth) {
        StoreLe(disk, block * 1024, 0xF30A, 2);
        StoreLe(disk, block * 1024 + 2, entries, 2);
        StoreLe(disk, block * 1024 + 4, 84, 2);  // eh_max of a 1 KiB block
        StoreLe(disk, block * 1024 + 6, depth, 2);
    };
    header(20, 1, 1);  // an index node whose one entry names block 10 again
    StoreLe(disk, 20 * 1024 + 12 + 4, 10, 4);
    header(30, 1, 0);  // a leaf: 2 blocks from block 5
    StoreLe(disk, 30 * 1024 + 12 + 4, 2, 2);
    StoreLe(disk, 30 * 1024 + 12 + 8, 5, 4);
    MemoryVolume volume(disk);
    struct Case {
        const char* name;
        std::uint16_t rootDepth;
        std::uint64_t copy;  // the one older copy of block 10
        bool checked;        // with an inode's checksum seed (no copy here holds one)
        bool read, damaged;
    };
    const Case cases[] = {
        {"ALoopThroughAnOlderCopy", 2, 20, false, false, false},
        {"ACopyOfTheWrongDepth", 2, 30, false, false, false},
        {"ACopyThatIsANode", 1, 30, false, true, false},
        {"ACopyThatFailsItsChecksum", 1, 30, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> root(60, 0);
        StoreLe(root, 0, 0xF30A, 2);
        StoreLe(root, 2, 1, 2);
        StoreLe(root, 4, 4, 2);
        StoreLe(root, 6, c.rootDepth, 2);
        StoreLe(root, 12 + 4, 10, 4);
        Ext4TreeReading reading;
        if (c.checked) reading.inodeSeed = 0x1234;
        reading.olderCopies = [&](std::uint64_t block) {
            return block == 10 ? std::vector<std::uint64_t>{c.copy * 1024} : std::vector<std::uint64_t>{};
        };
        const auto runs = ReadExt4Extents(volume, geometry, root, &reading);
        ASSERT_EQ(runs.has_value(), c.read);
        if (!runs) continue;
        ASSERT_EQ(runs->size(), 1u);
        EXPECT_EQ((*runs)[0].physical, 5u);
        EXPECT_TRUE(reading.fromOlderCopy);
        EXPECT_EQ(reading.damaged, c.damaged);
    }
}

}  // namespace
}  // namespace kestrova
