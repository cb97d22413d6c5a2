// The ext4 volume as this reader reads it so far: the table knows it by its superblock, its
// layout is read and checked (features it can't read safely refused by name), and a deep scan
// reads exactly the blocks its bitmaps give as free, so that a deleted file's bytes are found
// by their contents and a live file's are not.
#include <gtest/gtest.h>

#include <set>

#include "base/text.h"
#include "ext4/ext4_geometry.h"
#include "host/command_environment.h"
#include "recovery/operations.h"
#include "recovery/problem_words.h"
#include "support/fixtures.h"
#include "volume/boot_sector.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

constexpr char kFixture[] = "ext4-home";
constexpr std::size_t kSuperblock = 1024;

class KeepingSink final : public RowScanSink {
public:
    void BeginListing() override { ++listings; }
    void AddRow(FoundFile file) override { rows.Add(std::move(file)); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override {
        for (std::size_t row = 0; row < rows.size(); ++row) update(rows[row]);
    }
    void SetProgress(int) override {}
    bool KeepGoing() override { return true; }
    void Report(const ReadProblem& problem) override { problems.push_back(problem); }
    const FoundFileIndex& Rows() const override { return rows; }

    FoundFileIndex rows;
    std::vector<ReadProblem> problems;
    int listings = 0;
};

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

ScanReport ScanFixture(ScanDepth depth, KeepingSink& sink) {
    ScanOptions options;
    options.depth = depth;
    return ScanVolume(OpenNamedVolume, testing::FixtureImage(kFixture).string(), options, sink);
}

// Names are not read yet: the plain scan reads the layout and lists nothing, and says nothing wrong.
TEST(Ext4Volume, APlainScanReadsTheLayoutAndListsNoNamedRowsYet) {
    KeepingSink sink;
    const ScanReport scanned = ScanFixture(ScanDepth::Normal, sink);
    ASSERT_FALSE(scanned.failure);
    EXPECT_TRUE(scanned.listed);
    EXPECT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    EXPECT_EQ(sink.rows.size(), 0u);
}

// The four deleted copies of the photo lie in free blocks and are carved back byte-exact; the
// live copy's blocks are in use and are not read.
TEST(Ext4Volume, ADeepScanCarvesTheDeletedPhotosFromFreeBlocksAndNotTheLiveOne) {
    KeepingSink sink;
    const ScanReport scanned = ScanFixture(ScanDepth::Deep, sink);
    ASSERT_FALSE(scanned.failure);
    ASSERT_EQ(scanned.outcome, ReadOutcome::Done);
    EXPECT_TRUE(sink.problems.empty());
    auto opened = OpenVolumeSpec(OpenNamedVolume, testing::FixtureImage(kFixture).string(), scanned.head);
    ASSERT_TRUE(opened.ok());
    std::string photoSha;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kFixture))
        if (entry.path == "/Pictures/kept.jpg") photoSha = entry.sha256;
    ASSERT_FALSE(photoSha.empty());
    int photos = 0;
    for (const FoundFile& file : sink.rows) {
        MemoryOutput output;
        const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file, output);
        if (report.Whole() && testing::Sha256Hex(output.bytes()) == photoSha) ++photos;
    }
    EXPECT_EQ(photos, 4);
}

}  // namespace
}  // namespace kestrova
