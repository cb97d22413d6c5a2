// The FAT32 scan on real images made by mkfs.fat and mtools, and on hand-made volumes for
// loops, bad cluster numbers and failing reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/format_text.h"
#include "base/text.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::CraftedFat32;
using testing::Deleted;
using testing::DirEntry;
using testing::Fat32Harness;
using testing::FileEntry;

// Each expected row ends in this one time, so the lists below spell out only "name|size". A file
// with another write time could not be compared through Rows.
constexpr const char* kTime = "|2010.11.29 16:20:38";

// Builds the full row text by appending kTime to each "name|size". Sizes shown without a unit keep
// their trailing space, as in "?HOUSAND.BIN|1000 ", while 1 KB and up end in the unit; dropping
// that space would break the comparison.
std::vector<std::string> Rows(std::initializer_list<std::string> namesAndSizes) {
    std::vector<std::string> rows;
    for (const std::string& row : namesAndSizes) rows.push_back(row + kTime);
    return rows;
}

TEST(Fat32ScanImage, ListsTheDeletedShortNamesOfTheWholeTree) {
    Fat32Harness harness(testing::FixtureImage("fat32-tree"));
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    // The label, the long-name entries and live files are passed over; the long name is listed
    // under its short name; ?ATE.TXT and ?NNER.TXT lie in the root's third cluster, reached
    // along the root's chain in the first FAT (the second copy marks every cluster bad).
    EXPECT_EQ(harness.host.rows,
              Rows({"?MPTY.DAT|0 ", "?HOUSAND.BIN|1000 ", "?AGE.BIN|4 KB", "?IG.BIN|400 KB", "?EPORT.DOC|2 KB",
                    "?ONGFI~1.TXT|1 KB", "?AME.H  |10 ", "?FILE.TXT|700 ", "?FILE.TXT|800 ", "?FTER.TXT|600 ",
                    "?FILE.TXT|900 ", "?FILE.TXT|1 KB", "?ATE.TXT|1 KB", "?NNER.TXT|777 "}));
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 14 files found"});
    // Rows keep the order of the walk, so indexes stand for known files: 12 is ?ATE.TXT, which
    // still has the folder "/" though it lies in the root's third cluster, and 9 is ?FTER.TXT,
    // three folders down.
    const FoundFile late = harness.session.foundFiles().Copy(12);
    EXPECT_EQ(late.fileSystem, FileSystemKind::Fat32);
    EXPECT_EQ(late.folder, u"/");
    EXPECT_EQ(harness.session.foundFiles()[9].folder, u"/DOCS/SUB/DEEP");
}

TEST(Fat32ScanImage, FormattedByMkfsFatIsScannedLikeWindows) {
    auto bytes = testing::FixtureBytes("fat32-deltree");
    // Bytes 3 to 10 of the boot sector are the OEM name. Checking them first makes sure the
    // fixture really carries the mkfs.fat name; otherwise the row count below would say nothing
    // about such volumes.
    ASSERT_EQ(std::string(bytes.begin() + 3, bytes.begin() + 11), "mkfs.fat");
    Fat32Harness harness(testing::FixtureImage("fat32-deltree"));
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.host.rows.size(), 21u);
}

// A folder tree deleted with mdeltree: every file in it, in its nested folders and in the
// folder's second cluster, is listed as a deleted file.
TEST(Fat32ScanImage, FilesInsideFoldersDeletedWithMdeltreeAreListed) {
    Fat32Harness harness(testing::FixtureImage("fat32-deltree"));
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::string> names = harness.Names();
    std::vector<std::string> expected;
    // Pads the number to two digits as the fixture's names do: 9 gives ?ILE09.BIN and 10 gives
    // ?ILE10.BIN. The comparison with Names() also fixes the order, with the three files of the
    // other folders after these eighteen.
    for (int i = 1; i <= 18; ++i) expected.push_back((i < 10 ? "?ILE0" : "?ILE") + std::to_string(i) + ".BIN");
    expected.insert(expected.end(), {"?NNER.TXT", "?OTTOM.TXT", "?OST.TXT"});
    EXPECT_EQ(names, expected);
    // Keyed by name alone, which loses nothing here because the 21 names just checked all differ.
    // In the paths, deleted folders show '?' for their first letter while the live folder LIVE
    // keeps its whole name.
    std::map<std::string, std::u16string> folders;
    for (const RowView& file : harness.session.foundFiles()) folders[ToUtf8(file.name)] = file.folder;
    EXPECT_EQ(folders["?ILE18.BIN"], u"/?REE");
    EXPECT_EQ(folders["?OTTOM.TXT"], u"/?REE/?UB/?EEP");
    EXPECT_EQ(folders["?OST.TXT"], u"/LIVE/?ONE");
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 21 files found"});
}

// The filter is matched against the names as listed, without their first letter: "REPORT" finds
// nothing while "eport" finds ?EPORT.DOC. Upper-casing touches ASCII letters only, so the accented
// letter in the fifth case stays as typed. A single space matches just the padded "?AME.H  ", and
// "ile" matches the four ?FILE.TXT rows.
TEST(Fat32ScanImage, FindUpperCasesTheFilterInPlace) {
    struct Case {
        std::u16string typed;
        std::u16string kept;
        std::size_t rows;
    } cases[] = {{u"ile", u"ILE", 4},
                 {u"?", u"?", 14},
                 {u"REPORT", u"REPORT", 0},
                 {u"eport", u"EPORT", 1},
                 {u"caf\u00e9", u"CAF\u00e9", 0},
                 {u" ", u" ", 1},
                 {u"", u"", 14}};
    Fat32Harness harness(testing::FixtureImage("fat32-tree"));
    // One harness serves all the cases, so each row count also shows that a search starts from an
    // empty list: the 14 rows of "?" are followed by 0 for "REPORT".
    for (const Case& c : cases) {
        harness.host.calls.clear();
        EXPECT_EQ(harness.Find(c.typed), CommandOutcome::Done);
        EXPECT_EQ(harness.session.filter(), c.kept) << ToUtf8(c.typed);
        EXPECT_EQ(harness.host.rows.size(), c.rows) << ToUtf8(c.typed);
        EXPECT_EQ(harness.host.Boxes().back(),
                  "product: " + ToUtf8(FormatCountMessage(static_cast<std::int64_t>(c.rows))));
    }
}

// The three images hold the same deleted files, so one list must fit them all. A mistake in
// cluster or sector arithmetic would show up as missing or different rows for one of the names.
TEST(Fat32ScanImage, LargeClustersAndSectors) {
    for (const char* name : {"fat32-32k-cluster", "fat32-64k-cluster", "fat32-4k-sector"}) {
        Fat32Harness harness(testing::FixtureImage(name));
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << name;
        EXPECT_EQ(harness.host.rows,
                  Rows({"?ERO.DAT|0 ", "?MALL.TXT|1000 ", "?IG.BIN|195 KB", "?NNER.BIN|68 KB", "?AGE.BIN|4 KB"}))
            << name;
    }
}

// --- hand-made volumes -------------------------------------------------------------------------

// A root with a deleted file, a live folder DIR at cluster 3 holding a deleted file, and more
// clusters free for each test to shape.
CraftedFat32 SmallTree() {
    CraftedFat32 volume({.clusters = 64});
    // ROOTFILE and TXT fill all eleven bytes of the 8.3 name, so this is listed as ?OOTFILE.TXT.
    // Tests that replace entries of this tree rely on the slots used here: root entries 0 and 1,
    // and entry 2 of cluster 3.
    volume.Put(2, 0, FileEntry(Deleted("ROOTFILETXT"), 40, 10));
    volume.Put(2, 1, DirEntry("DIR        ", 3));
    volume.Chain({3});
    // A folder directly under the root stores 0 for "..", not the root's cluster number. The two
    // dot entries take slots 0 and 1, which is why files in folders start at index 2 in these
    // tests.
    volume.PutDots(3, 0);
    volume.Put(3, 2, FileEntry(Deleted("INNER   TXT"), 41, 20));
    return volume;
}

// A scan that does not end by itself is stopped here, and the test fails.
void StopRunaway(Fat32Harness& harness) {
    // The callback holds the harness by reference, so it must be set after the harness is built
    // and before Scan, and the harness must outlive it. The limit lies far above what these small
    // volumes need. A cancelled scan returns Cancelled, so the caller's check for Done is what
    // fails.
    harness.host.onPump = [&harness] {
        if (harness.host.pumpCount > 10000) harness.session.Cancel();
    };
}

TEST(Fat32ScanCrafted, OemNamesDoNotMatter) {
    for (const char* oem : {"MSWIN4.1", "mkfs.fat", "        ", "NIKON   ", "BSD  4.4"}) {
        CraftedFat32 volume({.oemName = oem});
        volume.Put(2, 0, FileEntry(Deleted("REPORT  DOC"), 10, 100));
        Fat32Harness harness(volume.bytes);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << oem;
        EXPECT_EQ(harness.Names(), std::vector<std::string>{"?EPORT.DOC"}) << oem;
    }
}

// exFAT has a reader of its own; a boot sector whose layout can't be is refused by it before
// anything past the boot sector is read.
TEST(Fat32ScanCrafted, ExFatWithoutALayoutIsRefusedByItsOwnReader) {
    std::vector<std::uint8_t> bytes(1 << 20, 0);
    const char oem[] = "EXFAT   ";
    // Copies the eight characters without the terminating zero, to the place of the OEM name at
    // offset 3.
    std::copy(oem, oem + 8, bytes.begin() + 3);
    StoreLe(bytes, 64, 0, 8);   // exFAT zeroes the old parameter block (11..63)
    // Both shifts are plausible by themselves: 2^9 = 512 bytes per sector and 2^3 = 8 sectors per
    // cluster, so 4096-byte clusters. It is the positions and counts left at zero that make the
    // layout impossible.
    StoreLe(bytes, 108, 9, 1);  // bytes-per-sector shift
    StoreLe(bytes, 109, 3, 1);  // sectors-per-cluster shift
    StoreLe(bytes, 510, 0xAA55, 2);
    Fat32Harness harness(bytes);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Failed);
    // The whole call list is compared, not only the boxes: with no "progress on" and no "clear" in
    // it, the refusal comes before the list is touched.
    EXPECT_EQ(harness.host.calls,
              std::vector<std::string>{"box error: This exFAT volume's boot sector gives sizes or positions that "
                                       "don't fit the volume; it can't be read"});
    EXPECT_EQ(harness.memory.readCount(), testing::HeadAndBackupReads(bytes));
}

TEST(Fat32ScanCrafted, RootStartsAtTheBootSectorsRootClusterAndFollowsItsChain) {
    CraftedFat32 volume({.clusters = 64, .rootCluster = 5});
    volume.Put(2, 0, FileEntry(Deleted("NOTROOT TXT"), 30, 1));  // cluster 2 is not the root here
    // Fills every slot of cluster 5 so that no end marker stands before the step to cluster 9.
    // Counting from 10 keeps the number at two digits for all 16 entries, and so the name at
    // exactly 11 bytes.
    for (std::size_t i = 0; i < volume.EntriesPerCluster(); ++i)
        volume.Put(5, i, FileEntry("LIVE" + std::to_string(10 + i) + "  TXT", 0, 0));
    volume.Chain({5, 9});
    volume.Put(9, 0, FileEntry(Deleted("SECOND  TXT"), 31, 1));
    volume.Put(9, 1, DirEntry("SUB        ", 12));
    volume.Chain({12});
    volume.PutDots(12, 0);
    volume.Put(12, 2, FileEntry(Deleted("DEEP    TXT"), 32, 1));
    Fat32Harness harness(volume.bytes);
    harness.Scan();
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?ECOND.TXT", "?EEP.TXT"}));
    // position is the start of the directory cluster that holds the entry, and entryPosition is
    // the entry itself. For slot 0 the two are the same byte; they differ by 32 for each slot
    // after it.
    EXPECT_EQ(harness.session.foundFiles()[0].position, static_cast<std::int64_t>(volume.ClusterPosition(9)));
    EXPECT_EQ(harness.session.foundFiles()[0].entryPosition, static_cast<std::int64_t>(volume.EntryPosition(9, 0)));
}

TEST(Fat32ScanCrafted, AnEntryWrittenAtMidnightDoesNotEndItsCluster) {
    CraftedFat32 volume = SmallTree();
    testing::CraftedEntry midnight = FileEntry("MIDNIGHTTXT", 42, 5);
    midnight.time = 0;
    // Takes the slot of INNER.TXT, which is why ?NNER.TXT is not expected. The entry is live and
    // not listed itself; what counts is that the deleted file behind it still is. A date of 0,
    // unlike a time of 0, does end the cluster, as the next test shows.
    volume.Put(3, 2, midnight);
    volume.Put(3, 3, FileEntry(Deleted("AFTER   TXT"), 43, 5));
    Fat32Harness harness(volume.bytes);
    harness.Scan();
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?FTER.TXT"}));
}

TEST(Fat32ScanCrafted, ImplausibleEntriesEndTheSubdirectorysCluster) {
    struct Case {
        const char* what;
        testing::CraftedEntry entry;
    } cases[] = {
        {"a directory with a size", {"ODD        ", 0x10, 50, 7, testing::kCraftedTime, testing::kCraftedDate}},
        {"a date of 0", {"NODATE  TXT", 0x20, 51, 7, testing::kCraftedTime, 0}}};
    for (const Case& c : cases) {
        CraftedFat32 volume = SmallTree();
        volume.Put(3, 2, c.entry);
        // HIDDEN stands behind the odd entry in the same cluster, and NEXT stands in the following
        // one. Finding only ?EXT.TXT shows that the rest of the cluster is given up while the
        // folder's chain is still followed.
        volume.Put(3, 3, FileEntry(Deleted("HIDDEN  TXT"), 43, 5));
        volume.Chain({3, 4});
        volume.Put(4, 0, FileEntry(Deleted("NEXT    TXT"), 44, 5));
        Fat32Harness harness(volume.bytes);
        harness.Scan();
        EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?EXT.TXT"})) << c.what;
    }
}

TEST(Fat32ScanCrafted, ADirectoryChainThatLoopsIsWalkedOnce) {
    CraftedFat32 volume = SmallTree();
    // The chain runs 3, 4, 3 and so on. Cluster 4 must be read once, and the return to 3 must end
    // the walk, or ?NNER.TXT would be listed again. Empty slots after INNER in cluster 3 do not
    // keep the walk from going on to 4.
    volume.SetFat(3, 4);
    volume.SetFat(4, 3);
    volume.Put(4, 0, FileEntry(Deleted("LOOPED  TXT"), 44, 5));
    Fat32Harness harness(volume.bytes);
    StopRunaway(harness);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?NNER.TXT", "?OOPED.TXT"}));
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 3 files found"});
}

TEST(Fat32ScanCrafted, ARootChainThatLoopsIsWalkedOnce) {
    CraftedFat32 volume = SmallTree();
    // Starts at 2 because ROOTFILE and DIR hold the first two slots. With the rest filled, no end
    // marker keeps the root's walk from reaching cluster 5. ?NNER.TXT is expected before ?OOT2.TXT
    // because DIR is walked when its entry is met, not after the root.
    for (std::size_t i = 2; i < volume.EntriesPerCluster(); ++i)
        volume.Put(2, i, FileEntry("LIVE" + std::to_string(10 + i) + "  TXT", 0, 0));
    volume.SetFat(2, 5);
    volume.SetFat(5, 2);
    volume.Put(5, 0, FileEntry(Deleted("ROOT2   TXT"), 45, 5));
    Fat32Harness harness(volume.bytes);
    StopRunaway(harness);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?NNER.TXT", "?OOT2.TXT"}));
}

TEST(Fat32ScanCrafted, SubdirectoriesPointingBackToAncestorsAreNotEnteredAgain) {
    for (std::uint32_t target : {0u, 2u, 3u, 6u}) {  // 0: "..", 2: the root, 3: the grandparent, 6: itself
        CraftedFat32 volume = SmallTree();
        volume.Put(3, 3, DirEntry("CHILD      ", 6));
        volume.Chain({6});
        volume.PutDots(6, 3);
        volume.Put(6, 2, DirEntry("BACK       ", target));
        // Lies behind BACK, so it is listed only if the walk carries on with the next entry after
        // declining to enter a folder. Each name is expected once, whichever ancestor BACK points
        // to.
        volume.Put(6, 3, FileEntry(Deleted("BOTTOM  TXT"), 46, 5));
        Fat32Harness harness(volume.bytes);
        StopRunaway(harness);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << target;
        EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?NNER.TXT", "?OTTOM.TXT"})) << target;
    }
}

// Two rows mean that DIR's first cluster was walked and its chain ended there; one row means that
// DIR was not entered and only ?OOTFILE.TXT remains. In 0x10000005 the low 28 bits are 5, and
// cluster 5 holds no entries, so that case gives two rows as well.
TEST(Fat32ScanCrafted, BadClusterNumbersEndChainsQuietly) {
    struct Case {
        const char* what;
        std::uint32_t directoryCluster;  // DIR's first cluster
        std::uint32_t next;              // the FAT entry after DIR's first cluster
        std::size_t rows;
    } cases[] = {{"bad-cluster mark", 3, 0x0FFFFFF7, 2},
                 {"end of chain", 3, 0x0FFFFFF8, 2},
                 {"top bits set", 3, 0x10000005, 2},
                 {"cluster 1", 3, 1, 2},
                 {"free", 3, 0, 2},
                 {"beyond the table", 3, 5000, 2},
                 {"directory beyond the table", 0x00FFFFFF, 0x0FFFFFFF, 1},
                 {"directory at cluster 0", 0, 0x0FFFFFFF, 1},
                 {"directory at cluster 1", 1, 0x0FFFFFFF, 1}};
    for (const Case& c : cases) {
        CraftedFat32 volume = SmallTree();
        // Replaces DIR's root entry. In the last three cases it no longer names cluster 3, so the
        // FAT value set next for that cluster plays no part.
        volume.Put(2, 1, DirEntry("DIR        ", c.directoryCluster));
        volume.SetFat(3, c.next);
        Fat32Harness harness(volume.bytes);
        StopRunaway(harness);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << c.what;
        EXPECT_EQ(harness.host.rows.size(), c.rows) << c.what;
        EXPECT_EQ(harness.host.Boxes().size(), 1u) << c.what << ": only the count message";
    }
}

TEST(Fat32ScanCrafted, DeepTreesAreBoundedAndEndByThemselves) {
    // Level n sits in cluster 3 + n, so the last one, 1099, is in cluster 1102; the 8 extra
    // clusters leave room for the root and the offset.
    const std::uint32_t levels = 1100;
    CraftedFat32 volume({.clusters = levels + 8});
    volume.Put(2, 0, DirEntry("D          ", 3));
    for (std::uint32_t level = 0; level < levels; ++level) {
        std::uint32_t cluster = 3 + level;
        volume.SetFat(cluster, 0x0FFFFFFF);
        volume.PutDots(cluster, level == 0 ? 0 : cluster - 1);
        // Size 0 and cluster 0 make a valid entry that needs no data, so each level adds exactly
        // one row.
        volume.Put(cluster, 2, FileEntry(Deleted("LEVEL   TXT"), 0, 0));
        if (level + 1 < levels) volume.Put(cluster, 3, DirEntry("D          ", cluster + 1));
    }
    Fat32Harness harness(volume.bytes);
    StopRunaway(harness);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    // One file per level makes the row count the depth reached: 1024 folders are walked and the 76
    // below them are left out. The limit is no failure, as the outcome is still Done.
    EXPECT_EQ(harness.host.rows.size(), 1024u);
}

TEST(Fat32ScanCrafted, EntriesClaimingHugeSizesOnATinyVolumeCostOnlyItsClusters) {
    // A root of 60 clusters full of deleted entries that each claim the whole volume's size in
    // 512-byte clusters: the clusters given to a row are only those the volume has, so the scan
    // ends at once instead of taking millions of steps per row. (A size past the volume's end
    // is no entry's at all: such slots are no rows.)
    CraftedFat32 volume;
    std::vector<std::uint32_t> root;
    for (std::uint32_t cluster = 2; cluster < 62; ++cluster) root.push_back(cluster);
    // Links 2 to 3 and so on up to 61, which gets the end mark, so the root is one chain of 60
    // clusters.
    for (std::size_t i = 0; i < root.size(); ++i)
        volume.SetFat(root[i], i + 1 < root.size() ? root[i + 1] : 0x0FFFFFFF);
    for (std::uint32_t cluster : root)
        for (std::size_t i = 0; i < volume.EntriesPerCluster(); ++i)
            volume.Put(cluster, i,
                       FileEntry(Deleted("HUGE    BIN"), 62, static_cast<std::uint32_t>(volume.bytes.size())));
    Fat32Harness harness(volume.bytes);
    StopRunaway(harness);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    // A 512-byte cluster holds 16 entries of 32 bytes, and no slot is left empty, so 960 rows are
    // expected.
    ASSERT_EQ(harness.session.foundFiles().size(), 60u * volume.EntriesPerCluster());
    // Clusters 62 and 63 are free; the rest of what the size needs lies off the volume, so the
    // entry claims more than the volume holds from its first cluster on.
    EXPECT_EQ(harness.session.foundFiles()[0].conditionPercent, 0);
    EXPECT_EQ(harness.session.foundFiles()[0].shortfall, RestoreShortfall::LargerThanVolume);
}

TEST(Fat32ScanCrafted, EachDirectoryClusterIsReadWithOneRead) {
    CraftedFat32 volume = SmallTree();
    volume.Chain({3, 7});
    volume.Put(7, 0, FileEntry(Deleted("MORE    TXT"), 47, 1));
    Fat32Harness harness(volume.bytes);
    harness.Scan();
    // The boot sector, the table's first entry (the boot sector's structures are there), the
    // table, the root's cluster and DIR's two clusters.
    EXPECT_EQ(harness.memory.readCount(), 6u);
    // The third row is ?ORE.TXT from cluster 7, which shows that the low read count was not
    // reached by leaving out DIR's second cluster.
    EXPECT_EQ(harness.host.rows.size(), 3u);
}

TEST(Fat32ScanCrafted, ProgressMovesOncePerRootEntry) {
    CraftedFat32 volume = SmallTree();
    volume.Put(2, 2, FileEntry(Deleted("THIRD   TXT"), 48, 1));
    Fat32Harness harness(volume.bytes);
    // Must be set before the scan: progress positions are otherwise left out of calls, which keeps
    // the exact call lists of other tests free of them.
    harness.host.recordPositions = true;
    harness.Scan();
    std::vector<std::string> positions;
    for (const std::string& call : harness.host.calls)
        if (call.starts_with("pos ")) positions.push_back(call);
    // Entries 0 to 2, then the end marker at entry 3, of 16 in the cluster.
    EXPECT_EQ(positions, (std::vector<std::string>{"pos 0", "pos 6", "pos 12", "pos 18"}));
}

// --- deleted folders ---------------------------------------------------------------------------

// The root holds the deleted folder ?LD at cluster 3 (free in the FAT), which still reads as
// that folder and holds the deleted file ?ONE.TXT.
CraftedFat32 DeletedFolder() {
    CraftedFat32 volume({.clusters = 64});
    // No chain is set for cluster 3, so its FAT entry stays 0, which means free, just as deleting
    // a folder leaves it.
    volume.Put(2, 0, DirEntry(Deleted("OLD        "), 3));
    volume.PutDots(3, 0);
    volume.Put(3, 2, FileEntry(Deleted("GONE    TXT"), 40, 10));
    return volume;
}

// Before entering a deleted folder the scan needs its first cluster to be free in the FAT, "." to
// name that cluster and ".." to name the parent, where the root may be given as 0 or as its
// cluster number 2. Most cases break one of these conditions, and the names show whether the
// folder's files were then listed.
TEST(Fat32ScanCrafted, ADeletedFolderIsWalkedOnlyWhileItStillReadsAsThatFolder) {
    struct Case {
        const char* what;
        std::function<void(CraftedFat32&)> change;
        std::vector<std::string> names;
    } cases[] = {
        {"intact", [](CraftedFat32&) {}, {"?ONE.TXT"}},
        {"its cluster reused (in use in the FAT)", [](CraftedFat32& v) { v.SetFat(3, 0x0FFFFFFF); }, {}},
        {"'.' names another cluster", [](CraftedFat32& v) { v.Put(3, 0, DirEntry(".          ", 9)); }, {}},
        {"'..' names another folder", [](CraftedFat32& v) { v.Put(3, 1, DirEntry("..         ", 9)); }, {}},
        {"'..' names the root cluster", [](CraftedFat32& v) { v.Put(3, 1, DirEntry("..         ", 2)); }, {"?ONE.TXT"}},
        {"overwritten by data", [](CraftedFat32& v) { v.FillData(3, 512); }, {}},
        {"first cluster beyond the table",
         [](CraftedFat32& v) { v.Put(2, 0, DirEntry(Deleted("OLD        "), 900)); },
         {}},
        {"a live-named file inside is a deleted file too",
         [](CraftedFat32& v) { v.Put(3, 3, FileEntry("KEPT    TXT", 41, 3)); },
         {"?ONE.TXT", "KEPT.TXT"}},
        {"a nested deleted folder",
         [](CraftedFat32& v) {
             // The inner folder's ".." names cluster 3, the folder that holds it, so the same
             // check succeeds one level down.
             v.Put(3, 3, DirEntry(Deleted("INNER      "), 5));
             v.PutDots(5, 3);
             v.Put(5, 2, FileEntry(Deleted("DEEP    TXT"), 42, 3));
         },
         {"?ONE.TXT", "?EEP.TXT"}},
        {"a nested deleted folder whose '..' is wrong",
         [](CraftedFat32& v) {
             // Here ".." says the parent is the root although the entry stands in cluster 3. The
             // inner folder is not entered, while ?ONE.TXT beside it stays listed.
             v.Put(3, 3, DirEntry(Deleted("INNER      "), 5));
             v.PutDots(5, 0);
             v.Put(5, 2, FileEntry(Deleted("DEEP    TXT"), 42, 3));
         },
         {"?ONE.TXT"}},
        {"a deleted folder naming its own parent",
         [](CraftedFat32& v) { v.Put(3, 3, DirEntry(Deleted("SELF       "), 3)); },
         {"?ONE.TXT"}},
    };
    for (const Case& c : cases) {
        CraftedFat32 volume = DeletedFolder();
        c.change(volume);
        Fat32Harness harness(volume.bytes);
        StopRunaway(harness);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << c.what;
        EXPECT_EQ(harness.Names(), c.names) << c.what;
        // A folder that fails the check is passed over without a message, and the scan still
        // counts as Done.
        EXPECT_EQ(harness.host.Boxes().size(), 1u) << c.what << ": only the count message";
    }
}

// Deleting a folder clears its chain, so a further cluster can only be assumed to be the next one
// by number, here 4. The scan takes it only if the first cluster is used to its last slot and
// cluster 4 is free and looks like a continuation, not the start of another folder.
TEST(Fat32ScanCrafted, ADeletedFoldersFurtherClustersMustFollowBeFreeAndReadAsEntries) {
    struct Case {
        const char* what;
        std::function<void(CraftedFat32&)> change;
        bool secondClusterWalked;
    } cases[] = {
        {"contiguous, free, entries", [](CraftedFat32&) {}, true},
        {"in use in the FAT", [](CraftedFat32& v) { v.SetFat(4, 0x0FFFFFFF); }, false},
        {"file data", [](CraftedFat32& v) { v.FillData(4, 512); }, false},
        {"another folder's first cluster", [](CraftedFat32& v) { v.PutDots(4, 0); }, false},
        {"lower-case names", [](CraftedFat32& v) { v.Put(4, 0, FileEntry(Deleted("next    txt"), 44, 5)); }, false},
        {"the first cluster ends before its last entry",
         [](CraftedFat32& v) { v.bytes[static_cast<std::size_t>(v.EntryPosition(3, 15))] = 0; }, false},
    };
    for (const Case& c : cases) {
        CraftedFat32 volume = DeletedFolder();
        // Fills slots 3 to 15, since an empty slot in cluster 3 would mean that the folder ended
        // there. The last case brings that about by zeroing the first byte of slot 15.
        for (std::size_t i = 3; i < volume.EntriesPerCluster(); ++i)
            volume.Put(3, i, FileEntry(Deleted("FILL" + std::to_string(10 + i) + "  TXT"), 0, 0));
        volume.Put(4, 0, FileEntry(Deleted("NEXT    TXT"), 44, 5));
        // Must come after the filling and after NEXT is written, because several cases overwrite
        // one of those entries.
        c.change(volume);
        Fat32Harness harness(volume.bytes);
        harness.Scan();
        std::vector<std::string> names = harness.Names();
        // Only ?EXT.TXT is looked for, because it is the file placed in cluster 4; the names from
        // cluster 3 are not checked here.
        bool found = std::find(names.begin(), names.end(), "?EXT.TXT") != names.end();
        EXPECT_EQ(found, c.secondClusterWalked) << c.what;
    }
}

// --- failures ----------------------------------------------------------------------------------

TEST(Fat32ScanCrafted, AFailedReadOfTheTableEndsTheScanBeforeTheListIsTouched) {
    CraftedFat32 volume = SmallTree();
    Fat32Harness harness(volume.bytes);
    harness.Scan();
    ASSERT_EQ(harness.host.rows.size(), 2u);
    // Set only after a first good scan, so that there are two rows that could be lost. The range
    // covers the first 4-byte entry of the table, and the error is EIO, shown as 5.
    harness.memory.FailReadsAt(volume.FatPosition(), 4);
    harness.host.calls.clear();
    EXPECT_EQ(harness.Scan(), CommandOutcome::Failed);
    // Neither "progress on" nor "clear" appears: the table has to be read before the old list is
    // emptied.
    EXPECT_EQ(harness.host.calls, std::vector<std::string>{"system: 5"});
    EXPECT_EQ(harness.host.rows.size(), 2u) << "the previous scan's rows stay";
}

TEST(Fat32ScanCrafted, AFailedReadOfTheRootEndsWithZeroFiles) {
    CraftedFat32 volume = SmallTree();
    Fat32Harness harness(volume.bytes);
    harness.memory.FailReadsAt(volume.ClusterPosition(2), 1);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Failed);
    // Unlike a failed table read, this comes after the list was cleared, so the count is 0. The
    // order matters too: progress is switched off before the count box is shown, also when the
    // scan fails.
    EXPECT_EQ(harness.host.calls, (std::vector<std::string>{"progress on", "clear", "system: 5", "progress off",
                                                            "box product: 0 files found"}));
}

TEST(Fat32ScanCrafted, AFailedReadInASubdirectoryAbandonsItAlone) {
    CraftedFat32 volume = SmallTree();
    // Stands behind DIR in the root, so it is listed only if the root's walk goes on after DIR
    // could not be read.
    volume.Put(2, 2, FileEntry(Deleted("LATER   TXT"), 49, 1));
    Fat32Harness harness(volume.bytes);
    harness.memory.FailReadsAt(volume.ClusterPosition(3), 1, EACCES);
    EXPECT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?ATER.TXT"}));
    // The error is shown when it happens (EACCES is 13) and the count still follows at the end.
    // One unreadable folder leaves the outcome at Done, whereas an unreadable root makes it
    // Failed.
    EXPECT_EQ(harness.host.Boxes(), (std::vector<std::string>{"system: 13", "product: 2 files found"}));
}

TEST(Fat32ScanCrafted, CancelEndsSubdirectoriesButFinishesTheRootCluster) {
    CraftedFat32 volume = SmallTree();
    volume.Put(2, 2, FileEntry(Deleted("LATER   TXT"), 49, 1));
    Fat32Harness harness(volume.bytes);
    // The first pump comes before the root's cluster is read, the second as DIR's walk starts.
    harness.host.onPump = [&harness] {
        if (harness.host.pumpCount == 2) harness.session.Cancel();
    };
    EXPECT_EQ(harness.Scan(), CommandOutcome::Cancelled);
    // ?NNER.TXT is missing because DIR's walk was stopped at its start, while ?ATER.TXT, behind
    // DIR in the root cluster already read, is still listed and counted in the message.
    EXPECT_EQ(harness.Names(), (std::vector<std::string>{"?OOTFILE.TXT", "?ATER.TXT"}));
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: Cancelled: 2 files found so far"});
    // A cancelled scan must also leave the processing state, not just return.
    EXPECT_FALSE(harness.session.IsProcessing());
}

}  // namespace
}  // namespace kestrova
