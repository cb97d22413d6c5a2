// The ext4 volume: the table knows it by its superblock, its layout is read and checked
// (features it can't read safely refused by name), deleted files are listed by name through the
// journal's older copies and restored byte-exact, and a deep scan reads exactly the blocks its
// bitmaps give as free and no listed row holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>

#include "base/text.h"
#include "core/ext4_journal_seal.h"
#include "ext4/ext4_checksum.h"
#include "ext4/ext4_deleted_files.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "ext4/ext4_journal.h"
#include "host/command_environment.h"
#include "recovery/operations.h"
#include "recovery/problem_words.h"
#include "support/fixtures.h"
#include "support/keeping_sink.h"
#include "volume/boot_sector.h"
#include "volume/memory_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {
namespace {

constexpr char kFixture[] = "ext4-home";
constexpr std::size_t kSuperblock = 1024;

using testing::KeepingSink;

std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& image) {
    return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(kVolumeHeadSize)};
}

TEST(Ext4Volume, TheFixtureIsClassifiedAsExt4WithTheSizeItsSuperblockGives) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    const BootSectorClass classified = ClassifyBootSector(Head(image));
    EXPECT_EQ(classified.kind, FileSystemKind::Ext4);
    EXPECT_FALSE(classified.IsAmbiguous());
    EXPECT_EQ(DescribedVolumeSize(Head(image), FileSystemKind::Ext4), image.size());
    EXPECT_STREQ(ClassifiedKindName(classified.kind), "ext4");
    // The magic alone, without sizes that hold together, is no superblock.
    std::vector<std::uint8_t> magicOnly(kVolumeHeadSize, 0);
    StoreLe(magicOnly, kSuperblock + 0x38, 0xEF53, 2);
    EXPECT_EQ(ClassifyBootSector(magicOnly).kind, FileSystemKind::None);
}

// A Linux partition holding the volume is listed with its file system named.
TEST(Ext4Volume, APartitionHoldingItIsNamedExt4) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    constexpr std::size_t kStartSector = 2048;
    std::vector<std::uint8_t> disk(kStartSector * 512, 0);
    StoreLe(disk, 446 + 4, 0x83, 1);  // Linux
    StoreLe(disk, 446 + 8, kStartSector, 4);
    StoreLe(disk, 446 + 12, image.size() / 512, 4);
    StoreLe(disk, 510, 0xAA55, 2);
    disk.insert(disk.end(), image.begin(), image.end());
    const std::filesystem::path path = testing::TempDir("ext4-partition") / "disk.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    auto partitions = ListPartitionVolumes(path.string());
    ASSERT_TRUE(partitions.ok());
    ASSERT_EQ(partitions->size(), 1u);
    EXPECT_EQ((*partitions)[0].fileSystem, "ext4");
    EXPECT_EQ((*partitions)[0].start, kStartSector * 512);
}

// Each superblock change against the reader's answer: refused, naming the features, or read.
TEST(Ext4Volume, ALayoutThatCantBeReadSafelyIsRefusedByName) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    struct Case {
        const char* name;
        std::size_t field;
        std::uint32_t orBits;
        std::u16string words;  // empty: the layout is read
    } cases[] = {
        {"Unchanged", 0x60, 0, u""},
        {"Bigalloc", 0x64, 0x200, u"This ext4 volume uses features Kestrova can't read safely: bigalloc"},
        {"CompressionAndDirData", 0x60, 0x1001,
         u"This ext4 volume uses features Kestrova can't read safely: compression, dirdata"},
        {"AnUnknownFeature", 0x60, 0x800000,
         u"This ext4 volume uses features Kestrova can't read safely: features it does not know"},
        {"AnExternalJournal", 0x60, 0x8, u"This ext4 volume uses features Kestrova can't read safely: journal_dev"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint8_t> head = Head(image);
        const std::size_t at = kSuperblock + test.field;
        StoreLe(head, at, ByteView(head).Le32(at) | test.orBits, 4);
        auto geometry = ReadExt4Geometry(head, image.size());
        if (test.words.empty()) {
            ASSERT_TRUE(geometry.ok());
            EXPECT_EQ(geometry->blockSize, 4096u);
            EXPECT_EQ(geometry->descriptorSize, 64u);
            continue;
        }
        ASSERT_FALSE(geometry.ok());
        EXPECT_EQ(ProblemText(geometry.error()), test.words);
    }
}

// Counts that no volume of this size holds are refused before anything is allocated for them.
TEST(Ext4Volume, HostileCountsAreRefusedBeforeTheyAreRead) {
    const std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    struct Case {
        const char* name;
        std::size_t field;
        std::uint64_t value;
        std::size_t width;
    } cases[] = {
        {"BlocksFarPastTheVolume", 0x150, 0xFFFF, 4},  // the high half of the 64-bit block count
        {"ADescriptorOfOddSize", 0xFE, 48, 2},
        {"ADescriptorLargerThanABlock", 0xFE, 8192, 2},
        {"NoBlocksPerGroup", 0x20, 0, 4},
        {"MetaBg", 0x60, 0x2C2 | 0x10, 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint8_t> head = Head(image);
        StoreLe(head, kSuperblock + test.field, test.value, test.width);
        auto geometry = ReadExt4Geometry(head, image.size());
        ASSERT_FALSE(geometry.ok());
        EXPECT_EQ(geometry.error().kind, ProblemKind::LayoutRefused);
    }
    // A group count that fits the superblock but whose descriptor table runs past the volume.
    std::vector<std::uint8_t> cut(image.begin(), image.begin() + 8192);
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    MemoryVolume shortVolume(cut);
    geometry->groupCount = 1u << 20;
    EXPECT_FALSE(ReadExt4GroupBitmaps(shortVolume, *geometry).ok());
}

ScanReport ScanFixture(ScanDepth depth, KeepingSink& sink, const char* fixture = kFixture) {
    ScanOptions options;
    options.depth = depth;
    return ScanVolume(OpenNamedVolume, testing::FixtureImage(fixture).string(), options, sink);
}

std::string ShaOf(const std::string& path) {
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kFixture))
        if (entry.path == path) return entry.sha256;
    return {};
}

std::u16string PathOf(const RowView& file) {
    return std::u16string(file.folder) + u"/" + std::u16string(file.name.view());
}

// Every file removed by rm (the three in the folder removed by rm -rf too) is listed by name
// under its folder from the journal's older copies; each whose blocks are still free comes back
// byte for byte, and one whose blocks the file written after the deletions took (where the
// allocator put it there: on some of the images) is below 100% and is not.
// On a real disk's features, and without metadata_csum (no checksum tails, v2-less journal tags),
// without 64bit (32-byte descriptors, 32-bit tags) and with 1 KiB blocks (several groups).
TEST(Ext4Volume, APlainScanListsTheDeletedFilesByNameAndRestoresThemByteExact) {
    int overwritten = 0;
    for (const char* fixture : {"ext4-home", "ext4-no-csum", "ext4-32bit", "ext4-1k"}) {
        SCOPED_TRACE(fixture);
        KeepingSink sink;
        const ScanReport scanned = ScanFixture(ScanDepth::Normal, sink, fixture);
        ASSERT_FALSE(scanned.failure);
        EXPECT_TRUE(scanned.listed);
        EXPECT_EQ(scanned.outcome, ReadOutcome::Done);
        EXPECT_TRUE(sink.problems.empty());
        auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(fixture).string(), scanned.head);
        ASSERT_TRUE(opened.ok());
        std::map<std::string, FoundFile> listed;
        for (const RowView& file : sink.rows) listed.emplace(ToUtf8(PathOf(file)), file.Copy());
        int deleted = 0, exact = 0;
        for (const testing::ManifestEntry& entry : testing::ReadManifest(fixture)) {
            SCOPED_TRACE(entry.path);
            if (entry.state != "deleted") {
                EXPECT_FALSE(listed.contains(entry.path));
                continue;
            }
            ++deleted;
            ASSERT_TRUE(listed.contains(entry.path));
            const FoundFile& file = listed.at(entry.path);
            EXPECT_EQ(file.size, entry.size);
            MemoryOutput output;
            const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file, output);
            EXPECT_EQ(report.written, entry.size);
            if (file.conditionPercent < 100) {
                ++overwritten;
                EXPECT_NE(testing::Sha256Hex(output.bytes()), entry.sha256);
                continue;
            }
            EXPECT_EQ(testing::Sha256Hex(output.bytes()), entry.sha256);
            exact += testing::Sha256Hex(output.bytes()) == entry.sha256 ? 1 : 0;
        }
        EXPECT_EQ(deleted, 21);
        EXPECT_GE(exact, 20);
        EXPECT_EQ(sink.rows.size(), 21u);
    }
    EXPECT_GE(overwritten, 1);
}

// An old kernel's directory (entries removed by joining their rec_len to the previous entry's,
// their inode numbers and names left): the three names only the gaps hold are listed under their
// folder and come back byte-exact from their inodes' logged copies, beside the journal's 21.
TEST(Ext4Volume, DeletedEntriesLeftInRecLenGapsAreListedByName) {
    constexpr char fixture[] = "ext4-gaps";
    KeepingSink sink;
    const ScanReport scanned = ScanFixture(ScanDepth::Normal, sink, fixture);
    ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(fixture).string(), scanned.head);
    ASSERT_TRUE(opened.ok());
    std::map<std::string, FoundFile> listed;
    for (const RowView& file : sink.rows) listed.emplace(ToUtf8(PathOf(file)), file.Copy());
    int deleted = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(fixture)) {
        if (entry.state != "deleted") continue;
        ++deleted;
        if (entry.path.find("/early-note-") == std::string::npos) continue;
        SCOPED_TRACE(entry.path);
        ASSERT_TRUE(listed.contains(entry.path));
        const FoundFile& file = listed.at(entry.path);
        EXPECT_EQ(file.conditionPercent, 100);
        MemoryOutput output;
        const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file, output);
        EXPECT_EQ(report.written, entry.size);
        EXPECT_EQ(testing::Sha256Hex(output.bytes()), entry.sha256);
    }
    EXPECT_EQ(deleted, 24);
    EXPECT_EQ(sink.rows.size(), 24u);
}

// A gap entry is taken only when it makes sense as one: each damage below hides the name it hits
// and no other.
TEST(Ext4Volume, AGapEntryThatMakesNoSenseIsNotListed) {
    struct Case {
        const char* what;
        std::size_t field, width;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"an unknown file type", 7, 1, 9},
        {"an inode past the volume's", 0, 4, 0x7FFFFFFF},
        {"no inode", 0, 4, 0},
        {"a name longer than the gap", 6, 1, 200},
        {"a rec_len shorter than its name", 4, 2, 12},
    };
    const std::vector<std::uint8_t> original = testing::FixtureBytes("ext4-gaps");
    const std::string name = "early-note-2.txt";
    const auto found = std::search(original.begin(), original.end(), name.begin(), name.end());
    ASSERT_NE(found, original.end());
    const std::size_t entry = static_cast<std::size_t>(found - original.begin()) - 8;
    auto listedNames = [](std::vector<std::uint8_t>& image) {
        MemoryVolume volume(image);
        auto geometry = ReadExt4Geometry(Head(image), image.size());
        EXPECT_TRUE(geometry.ok());
        auto groups = ReadExt4GroupBitmaps(volume, *geometry);
        EXPECT_TRUE(groups.ok());
        std::set<std::string> names;
        for (const FoundFile& row :
             FindExt4DeletedFiles(volume, *geometry, *groups, [](std::uint64_t) { return false; }))
            names.insert(ToUtf8(row.name.view()));
        return names;
    };
    std::vector<std::uint8_t> image = original;
    const std::set<std::string> whole = listedNames(image);
    ASSERT_TRUE(whole.contains(name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image = original;
        StoreLe(image, entry + c.field, c.value, c.width);
        std::set<std::string> expected = whole;
        expected.erase(name);
        EXPECT_EQ(listedNames(image), expected);
    }
}

// An inode whose logged copy has its extents but whose name no folder copy holds any more (here
// every logged entry of note-1.txt cleared as a removed entry) is a row of its own, under
// "/(no name)", and comes back byte-exact.
TEST(Ext4Volume, AnInodeWhoseNameIsNotFoundIsListedByItsNumber) {
    std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    const std::string name = "note-1.txt";
    int cleared = 0;
    for (auto at = image.begin(); (at = std::search(at, image.end(), name.begin(), name.end())) != image.end(); ++at) {
        const std::size_t offset = static_cast<std::size_t>(at - image.begin());
        if (offset < 8 || image[offset - 2] != name.size() || image[offset - 1] != 1) continue;
        StoreLe(image, offset - 8, 0, 4);
        ++cleared;
    }
    ASSERT_GT(cleared, 0);
    testing::SealFixtureJournal(image);  // as the kernel would have logged it
    MemoryVolume volume(image);
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    auto groups = ReadExt4GroupBitmaps(volume, *geometry);
    ASSERT_TRUE(groups.ok());
    std::vector<const FoundFile*> nameless;
    const std::vector<FoundFile> rows =
        FindExt4DeletedFiles(volume, *geometry, *groups, [](std::uint64_t) { return false; });
    for (const FoundFile& row : rows) {
        EXPECT_NE(ToUtf8(PathOf(row)), "/Documents/note-1.txt");
        if (row.folder == u"/(no name)") nameless.push_back(&row);
    }
    EXPECT_EQ(rows.size(), 21u);
    ASSERT_EQ(nameless.size(), 1u);
    EXPECT_TRUE(ToUtf8(nameless[0]->name.view()).starts_with("inode "));
    MemoryOutput output;
    const RestoreReport report = RestoreRow(volume, Head(image), *nameless[0], output);
    EXPECT_TRUE(report.Whole());
    EXPECT_EQ(testing::Sha256Hex(output.bytes()), ShaOf("/Documents/note-1.txt"));
}

// A deleted file's inode given to a later file (the live inode of its number has another
// generation, in use or deleted again) is below 100% with the reason saying so; one of the same
// generation in use is a file renamed or moved, not a row.
TEST(Ext4Volume, ARowWhoseInodeWasReusedSaysSo) {
    KeepingSink sink;
    ASSERT_EQ(ScanFixture(ScanDepth::Normal, sink).outcome, ReadOutcome::Done);
    std::optional<FoundFile> note;
    for (const RowView& row : sink.rows)
        if (row.name.view() == u"note-1.txt") note = row.Copy();
    ASSERT_TRUE(note.has_value());
    const std::vector<std::uint8_t> original = testing::FixtureBytes(kFixture);
    const std::uint32_t number = ByteView(original).Le32(static_cast<std::size_t>(note->entryPosition));
    MemoryVolume pristine(original);
    auto geometry = ReadExt4Geometry(Head(original), original.size());
    ASSERT_TRUE(geometry.ok());
    auto groups = ReadExt4GroupBitmaps(pristine, *geometry);
    ASSERT_TRUE(groups.ok());
    const std::size_t live =
        static_cast<std::size_t>(geometry->BlockOffset((*groups)[(number - 1) / geometry->inodesPerGroup].inodeTable) +
                                 std::uint64_t{(number - 1) % geometry->inodesPerGroup} * geometry->inodeSize);
    const std::uint32_t generation = ByteView(original).Le32(live + 0x64);
    auto noteRow = [&](std::vector<std::uint8_t>& image) -> std::optional<FoundFile> {
        MemoryVolume volume(image);
        for (FoundFile& row : FindExt4DeletedFiles(volume, *geometry, *groups, [](std::uint64_t) { return false; }))
            if (row.name.view() == u"note-1.txt") return row;
        return std::nullopt;
    };
    struct Case {
        const char* what;
        std::uint32_t generation;
        std::uint16_t links;
        bool listed, reused;
    };
    const Case cases[] = {
        {"reused and deleted again", generation + 1, 0, true, true},
        {"reused, in use now", generation + 1, 1, true, true},
        {"in use under another name", generation, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = original;
        StoreLe(image, live + 0x64, c.generation, 4);
        StoreLe(image, live + 0x1A, c.links, 2);              // i_links_count
        if (c.links != 0) StoreLe(image, live + 0x14, 0, 4);  // i_dtime
        // As the kernel writes it: with its checksum.
        const std::uint32_t checksum =
            Ext4InodeChecksum(geometry->checksumSeed, number, ByteView(image).Sub(live, geometry->inodeSize));
        StoreLe(image, live + 0x7C, checksum & 0xFFFF, 2);
        StoreLe(image, live + 0x82, checksum >> 16, 2);
        const auto row = noteRow(image);
        ASSERT_EQ(row.has_value(), c.listed);
        if (!row) continue;
        EXPECT_EQ(row->shortfall == RestoreShortfall::InodeReused, c.reused);
        EXPECT_LE(row->conditionPercent, 50);
    }
}

// A volume mounted now or not cleanly unmounted (needs_recovery) is judged as its journal's
// committed changes leave it: here its live block bitmap claims every block, as before the
// deletions were written back, and the logged bitmap of the deletions frees them again. The scan
// says in a note that mounting it read-write may overwrite the files.
TEST(Ext4Volume, AnUncleanVolumeIsJudgedThroughItsJournalAndSaysSo) {
    std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    {
        MemoryVolume volume(image);
        auto geometry = ReadExt4Geometry(Head(image), image.size());
        ASSERT_TRUE(geometry.ok());
        auto groups = ReadExt4GroupBitmaps(volume, *geometry);
        ASSERT_TRUE(groups.ok());
        const std::size_t bitmap = static_cast<std::size_t>(geometry->BlockOffset((*groups)[0].block));
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(bitmap), geometry->blocksPerGroup / 8, 0xFF);
    }
    constexpr std::size_t kIncompat = kSuperblock + 0x60;
    for (const bool unclean : {false, true}) {
        SCOPED_TRACE(unclean ? "needs_recovery" : "clean");
        const std::uint32_t incompat = ByteView(image).Le32(kIncompat);
        StoreLe(image, kIncompat, unclean ? incompat | 0x4u : incompat & ~0x4u, 4);
        // As the kernel writes it: with its checksum.
        StoreLe(image, kSuperblock + 0x3FC, Crc32c(~0u, ByteView(image).Sub(kSuperblock, 0x3FC)), 4);
        const std::filesystem::path path = testing::TempDir("ext4-unclean") / "volume.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        KeepingSink sink;
        ScanOptions options;
        ASSERT_EQ(ScanVolume(OpenNamedVolume, path.string(), options, sink).outcome, ReadOutcome::Done);
        int whole = 0;
        for (const RowView& row : sink.rows) whole += row.conditionPercent == 100 ? 1 : 0;
        EXPECT_EQ(sink.rows.size(), 21u);
        if (unclean) {
            EXPECT_GE(whole, 20);
            EXPECT_EQ(sink.notes, std::vector<VolumeNote>{VolumeNote::JournalPending});
        } else {
            EXPECT_EQ(whole, 0);
            // The bitmap claiming every block fails its checksum, and says nothing free either way.
            EXPECT_EQ(sink.notes, std::vector<VolumeNote>{VolumeNote::GroupsDamaged});
        }
    }
}

// A deleted file whose logged inode copy says it is encrypted is a row, at 0% with the reason
// "encrypted", and its restore gives none of its ciphertext.
TEST(Ext4Volume, AnEncryptedFileIsARowThatIsNotRestored) {
    KeepingSink sink;
    ASSERT_EQ(ScanFixture(ScanDepth::Normal, sink).outcome, ReadOutcome::Done);
    std::optional<FoundFile> note;
    for (const RowView& row : sink.rows)
        if (row.name.view() == u"note-1.txt") note = row.Copy();
    ASSERT_TRUE(note.has_value());
    std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    const std::size_t flags = static_cast<std::size_t>(note->position) + 0x20;  // i_flags
    StoreLe(image, flags, ByteView(image).Le32(flags) | 0x800u, 4);
    testing::SealFixtureJournal(image);  // as the kernel would have logged it
    MemoryVolume volume(image);
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    auto groups = ReadExt4GroupBitmaps(volume, *geometry);
    ASSERT_TRUE(groups.ok());
    std::optional<FoundFile> encrypted;
    for (FoundFile& row : FindExt4DeletedFiles(volume, *geometry, *groups, [](std::uint64_t) { return false; }))
        if (row.name.view() == u"note-1.txt") encrypted = row;
    ASSERT_TRUE(encrypted.has_value());
    EXPECT_EQ(encrypted->conditionPercent, 0);
    EXPECT_EQ(encrypted->shortfall, RestoreShortfall::Encrypted);
    MemoryOutput output;
    const RestoreReport report = RestoreRow(volume, Head(image), *encrypted, output);
    EXPECT_FALSE(report.Whole());
    EXPECT_EQ(output.bytes().size(), 0u);
}

// A logged folder block that is not the folder's first (no "." entry, as a large folder's later
// blocks and an htree's leaves) is known by the folder whose extents name it: here every copy of
// /Documents's block loses its "." and its deleted notes are still listed under /Documents.
TEST(Ext4Volume, AFoldersLaterBlockIsKnownByTheFolderWhoseExtentsNameIt) {
    KeepingSink sink;
    ASSERT_EQ(ScanFixture(ScanDepth::Normal, sink).outcome, ReadOutcome::Done);
    std::optional<FoundFile> note;
    for (const RowView& row : sink.rows)
        if (row.name.view() == u"note-1.txt") note = row.Copy();
    ASSERT_TRUE(note.has_value());
    std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    const std::size_t blockSize = std::size_t{1024} << ByteView(image).Le32(kSuperblock + 0x18);
    const std::size_t inBlock = static_cast<std::size_t>(note->entryPosition) % blockSize;
    const std::size_t blockStart = static_cast<std::size_t>(note->entryPosition) - inBlock;
    const std::vector<std::uint8_t> first(image.begin() + static_cast<std::ptrdiff_t>(blockStart),
                                          image.begin() + static_cast<std::ptrdiff_t>(blockStart + 12));
    int copies = 0;
    for (std::size_t at = 0; at + blockSize <= image.size(); at += blockSize)
        if (std::equal(first.begin(), first.end(), image.begin() + static_cast<std::ptrdiff_t>(at))) {
            image[at + 8] = 'x';  // "." no more
            ++copies;
        }
    ASSERT_GE(copies, 2);
    testing::SealFixtureJournal(image);  // as the kernel would have logged it
    MemoryVolume volume(image);
    auto geometry = ReadExt4Geometry(Head(image), image.size());
    ASSERT_TRUE(geometry.ok());
    auto groups = ReadExt4GroupBitmaps(volume, *geometry);
    ASSERT_TRUE(groups.ok());
    std::set<std::string> paths;
    for (const FoundFile& row : FindExt4DeletedFiles(volume, *geometry, *groups, [](std::uint64_t) { return false; }))
        paths.insert(ToUtf8(PathOf(row)));
    for (const int n : {1, 2, 3, 4, 5, 7, 8, 9})
        EXPECT_TRUE(paths.contains("/Documents/note-" + std::to_string(n) + ".txt")) << n;
    EXPECT_EQ(paths.size(), 21u);
}

// The four deleted copies of the photo are rows by name; the deep scan carves none of them
// again (their blocks are the rows'), nor the live copy (its blocks are in use).
TEST(Ext4Volume, ADeepScanCarvesNeitherTheListedPhotosNorTheLiveOne) {
    KeepingSink sink;
    const ScanReport scanned = ScanFixture(ScanDepth::Deep, sink);
    ASSERT_FALSE(scanned.failure);
    ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(kFixture).string(), scanned.head);
    ASSERT_TRUE(opened.ok());
    const std::string photoSha = ShaOf("/Pictures/kept.jpg");
    ASSERT_FALSE(photoSha.empty());
    int named = 0, carved = 0;
    for (const RowView& file : sink.rows) {
        MemoryOutput output;
        const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file.Copy(), output);
        if (!report.Whole() || testing::Sha256Hex(output.bytes()) != photoSha) continue;
        ++(file.Locator().As<CarvedExtentLocator>() != nullptr ? carved : named);
    }
    EXPECT_EQ(named, 4);
    EXPECT_EQ(carved, 0);
}

// A row whose logged inode copy no longer holds the listed file is not restored.
TEST(Ext4Volume, ARowWhoseInodeCopyChangedIsNotRestored) {
    KeepingSink sink;
    ASSERT_EQ(ScanFixture(ScanDepth::Normal, sink).outcome, ReadOutcome::Done);
    ASSERT_GT(sink.rows.size(), 0u);
    std::vector<std::uint8_t> image = testing::FixtureBytes(kFixture);
    FoundFile file = sink.rows.Copy(0);
    StoreLe(image, static_cast<std::size_t>(file.position) + 4, file.size + 1, 4);  // i_size_lo
    MemoryVolume volume(image);
    MemoryOutput output;
    const RestoreReport report = RestoreRow(volume, Head(image), file, output);
    EXPECT_FALSE(report.Whole());
    EXPECT_EQ(output.bytes().size(), 0u);
}

// Extent trees the fuzzer or a damaged disk gives: each is refused, none is walked for ever.
TEST(Ext4Volume, HostileExtentTreesAreRefused) {
    Ext4Geometry geometry;
    geometry.blockSize = 1024;
    geometry.blockCount = 64;
    std::vector<std::uint8_t> disk(64 * 1024, 0);
    auto header = [](std::span<std::uint8_t> at, std::uint16_t entries, std::uint16_t depth) {
        StoreLe(at, 0, 0xF30A, 2);
        StoreLe(at, 2, entries, 2);
        StoreLe(at, 4, 4, 2);
        StoreLe(at, 6, depth, 2);
    };
    // Block 10: an index block of depth 1 whose one entry points at itself.
    header(std::span(disk).subspan(10 * 1024), 1, 1);
    StoreLe(disk, 10 * 1024 + 12 + 4, 10, 4);
    MemoryVolume volume(disk);
    struct Case {
        const char* name;
        std::uint16_t entries, depth;
        std::uint64_t target;  // leaf: first block; index: child block
        std::uint16_t length;
    } cases[] = {
        {"ALoopThroughIndexBlocks", 1, 2, 10, 0},
        {"MoreEntriesThanTheRootHolds", 1000, 0, 1, 1},
        {"ALeafPastTheVolume", 1, 0, 60, 8},
        {"AnIndexPastTheVolume", 1, 1, 1u << 20, 0},
        {"TooDeep", 1, 9, 10, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::uint8_t> root(60, 0);
        header(root, test.entries, test.depth);
        if (test.depth == 0) {
            StoreLe(root, 12 + 4, test.length, 2);
            StoreLe(root, 12 + 8, test.target, 4);
        } else {
            StoreLe(root, 12 + 4, test.target, 4);
        }
        EXPECT_FALSE(ReadExt4Extents(volume, geometry, root).has_value());
    }
}

void StoreBe32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A volume of 64 blocks of 1 KiB whose journal inode maps the 16 blocks from block 32: a jbd2
// superblock (checksums v3, 64-bit tags) in the journal's block 0 and what a test writes after
// it, read with its checksums sealed as the kernel writes them.
struct HandMadeJournal {
    static constexpr std::uint32_t kBlock = 1024, kStart = 32, kBlocks = 16;

    HandMadeJournal() {
        Header(0, 4, 0);
        StoreBe32(Block(0), 0x0C, kBlock);
        StoreBe32(Block(0), 0x10, kBlocks);
        StoreBe32(Block(0), 0x14, 1);
        StoreBe32(Block(0), 0x28, 0x10 | 0x2);  // checksums v3, 64-bit
    }
    std::span<std::uint8_t> Block(std::uint32_t j) { return std::span(disk).subspan((kStart + j) * kBlock, kBlock); }
    void Header(std::uint32_t j, std::uint32_t type, std::uint32_t sequence) {
        StoreBe32(Block(j), 0, 0xC03B3998);
        StoreBe32(Block(j), 4, type);
        StoreBe32(Block(j), 8, sequence);
    }
    std::vector<Ext4LoggedBlock> Read() {
        std::vector<std::uint8_t> inodeBytes(256, 0);
        StoreLe(inodeBytes, 0x04, kBlocks * kBlock, 4);
        StoreLe(inodeBytes, 0x28, 0xF30A, 2);  // an extent header: one leaf entry
        StoreLe(inodeBytes, 0x28 + 2, 1, 2);
        StoreLe(inodeBytes, 0x28 + 4, 4, 2);
        StoreLe(inodeBytes, 0x28 + 12 + 4, kBlocks, 2);
        StoreLe(inodeBytes, 0x28 + 12 + 8, kStart, 4);
        testing::SealJournal(disk, kBlock, [](std::uint64_t j) { return (kStart + j) * kBlock; });
        Ext4Geometry geometry;
        geometry.blockSize = kBlock;
        geometry.blockCount = 64;
        MemoryVolume volume(disk);
        return ReadExt4Journal(volume, geometry, DecodeExt4Inode(inodeBytes)).copies;
    }

    std::vector<std::uint8_t> disk = std::vector<std::uint8_t>(64 * kBlock, 0);
};

// A journal of 16 blocks of 1 KiB at volume block 32, its log from journal block 1: a descriptor
// in the log's last block whose tags never say "last" fills the block with tags, and the blocks
// they name wrap to the log's start. The sweep stays inside the descriptor and the log, and keeps
// only what a commit block closed.
TEST(Ext4Journal, AWrappingDescriptorOfEndlessTagsIsBoundedAndNeedsItsCommit) {
    constexpr std::uint32_t kBlock = HandMadeJournal::kBlock, kJournalStart = HandMadeJournal::kStart,
                            kJournalBlocks = HandMadeJournal::kBlocks;
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "Committed" : "NoCommit");
        HandMadeJournal journal;
        journal.Header(15, 1, 7);
        for (std::size_t at = 12; at + 16 + 4 <= kBlock; at += 16) {
            StoreBe32(journal.Block(15), at, 5);      // every tag logs volume block 5
            StoreBe32(journal.Block(15), at + 4, 2);  // same UUID, never the last tag
        }
        if (committed) journal.Header(14, 2, 7);
        const std::vector<Ext4LoggedBlock> logged = journal.Read();
        if (!committed) {
            EXPECT_TRUE(logged.empty());
            continue;
        }
        // Every tag but those whose copy would be the descriptor itself (one in each turn of the
        // 15 blocks of the log), which can't hold a checksum over itself.
        constexpr std::size_t kTags = (kBlock - 12 - 4) / 16;
        ASSERT_EQ(logged.size(), kTags - kTags / 15);
        // The first tag's block follows the descriptor in the circular log: journal block 1.
        EXPECT_EQ(logged.front().copyOffset, std::uint64_t{kJournalStart + 1} * kBlock);
        for (const Ext4LoggedBlock& copy : logged) {
            EXPECT_EQ(copy.fsBlock, 5u);
            EXPECT_GE(copy.copyOffset, std::uint64_t{kJournalStart + 1} * kBlock);
            EXPECT_LT(copy.copyOffset, std::uint64_t{kJournalStart + kJournalBlocks} * kBlock);
        }
    }
}

// A committed revoke of a logged block in the same or a later transaction marks the copy
// revoked; a revoke of another block, or one whose transaction never committed, does not.
TEST(Ext4Journal, ARevokeMarksTheOlderCopiesOfItsBlock) {
    struct Case {
        const char* what;
        std::uint32_t block, sequence;
        bool commitRevoke, revoked;
    };
    const Case cases[] = {
        {"later, of the block", 5, 8, true, true},
        {"in its transaction", 5, 7, true, true},
        {"earlier", 5, 6, true, false},
        {"of another block", 6, 8, true, false},
        {"never committed", 5, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandMadeJournal journal;
        journal.Header(1, 1, 7);
        StoreBe32(journal.Block(1), 12, 5);          // logs volume block 5 in journal block 2
        StoreBe32(journal.Block(1), 12 + 4, 2 | 8);  // same UUID, the last tag
        journal.Header(3, 2, 7);
        const std::uint32_t revokeAt = c.sequence == 6 ? 4 : 5;
        journal.Header(revokeAt, 5, c.sequence);
        StoreBe32(journal.Block(revokeAt), 12, 16 + 8);  // r_count: one 64-bit record
        StoreBe32(journal.Block(revokeAt), 16 + 4, c.block);
        if (c.commitRevoke && c.sequence != 7) journal.Header(revokeAt + 1, 2, c.sequence);
        const std::vector<Ext4LoggedBlock> logged = journal.Read();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].fsBlock, 5u);
        EXPECT_EQ(logged[0].revoked, c.revoked);
    }
}

}  // namespace
}  // namespace kestrova
