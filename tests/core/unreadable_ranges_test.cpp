// The unreadable ranges of a rescued image and how a file's pieces meet them; the map found
// beside an image by its name, and the maps that can't be used.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"
#include "volume/partition_volume.h"
#include "volume/rescue_map_file.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Ranges = std::vector<OffsetRange>;

TEST(UnreadableRangesTest, SortsJoinsAndDropsEmptyRanges) {
    // Ranges are half-open. 100..200 and 150..300 overlap and 300..400 touches their end, so the
    // three become 100..400; 500..500 holds no byte and goes.
    const UnreadableRanges ranges({{900, 1000}, {100, 200}, {150, 300}, {300, 400}, {500, 500}});
    EXPECT_EQ(ranges.ranges(), (Ranges{{100, 400}, {900, 1000}}));
}

TEST(UnreadableRangesTest, CountsAndCutsTheBytesOfAnySpan) {
    const UnreadableRanges ranges({{100, 200}, {300, 400}});
    struct Case {
        std::uint64_t start, end, bytes;
        Ranges within;
    };
    const std::vector<Case> cases{
        {0, 100, 0, {}},                            // ends where a range begins
        {200, 300, 0, {}},                          // between two ranges
        {150, 350, 100, {{150, 200}, {300, 350}}},  // the end of one, the start of the next
        {0, 1000, 200, {{100, 200}, {300, 400}}},   // both whole
        {120, 130, 10, {{120, 130}}},               // inside one
        {399, UINT64_MAX, 1, {{399, 400}}},         // to the end of the offsets
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ranges.BytesIn(c.start, c.end), c.bytes) << c.start << ".." << c.end;
        EXPECT_EQ(ranges.Within(c.start, c.end), c.within) << c.start << ".." << c.end;
    }
}

TEST(UnreadableRangesTest, APartitionSeesItsOwnRangesFromItsStart) {
    const UnreadableRanges disk({{512, 1024}, {4000, 5000}, {9000, 9500}});
    // Part takes a start and a length: 4096..8192 cuts 4000..5000 to 4096..5000, then subtracts
    // 4096 to give 0..904. The range at 9000 lies past the end.
    EXPECT_EQ(disk.Part(4096, 4096).ranges(), (Ranges{{0, 904}}));
    EXPECT_EQ(disk.Part(0, 600).ranges(), (Ranges{{512, 600}}));
    EXPECT_TRUE(disk.Part(1024, 2976).empty());
}

TEST(UnreadableRangesTest, AFilesPiecesGiveItsUnreadableBytesAsOffsetsInTheFile) {
    const UnreadableRanges volume({{10000, 12288}, {20000, 20100}});
    // The file's first 4096 bytes lie at 8192, the next 4096 at 20000, then 4096 at 11904: the
    // first two pieces' unreadable bytes touch in the file and are one range there.
    const std::vector<FilePiece> pieces{{0, 8192, 4096}, {4096, 20000, 4096}, {8192, 11904, 4096}};
    // Piece one meets 10000..12288 at file offsets 1808..4096, and piece two adds 4096..4196,
    // which joins it. Piece three starts at 11904, 384 bytes before 12288, and gives 8192..8576;
    // the volume bytes it shares with piece one count again, since they are other offsets in the
    // file.
    EXPECT_EQ(UnreadableFileRanges(volume, pieces), (Ranges{{1808, 4196}, {8192, 8576}}));
    EXPECT_TRUE(UnreadableFileRanges(UnreadableRanges(), pieces).empty());
    EXPECT_EQ(TotalLength(Ranges{{1, 3}, {10, 20}}), 12u);
}

TEST(UnreadableRangesTest, TheConditionCountsOnlyTheReadableBytesOfFreeClusters) {
    EXPECT_EQ(ReadableFreePercent(4, 4, 4096, 0), 100);
    EXPECT_EQ(ReadableFreePercent(4, 4, 4096, 4096), 75);
    // (8192 - 1) * 100 / 16384 is 49.99, and the percentage is cut down, so a single unreadable
    // byte shows.
    EXPECT_EQ(ReadableFreePercent(2, 4, 4096, 1), 49);
    // No clusters at all counts as whole and must not divide by zero.
    EXPECT_EQ(ReadableFreePercent(0, 0, 4096, 0), 100);
    // Counts that would pass 2^64 as bytes times 100.
    EXPECT_EQ(ReadableFreePercent(UINT64_MAX / 2, UINT64_MAX / 2, std::uint64_t{1} << 25, 0), 100);
    const Ranges fileRanges{{1000, 5000}, {12288, 12300}};
    // Cluster 0 is left out, so 1000..5000 counts only from 4096, which is 904 bytes; 12288..12300
    // lies in cluster 3 and counts its 12.
    EXPECT_EQ(UnreadableBytesInClusters(fileRanges, 4096, [](std::uint64_t index) { return index != 0; }), 904u + 12u);
}

// Writes text to path.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A finished map of size bytes with bad areas.
std::string MapText(std::uint64_t size, const Ranges& bad) {
    RescueMap map(size);
    // The whole size is marked finished first and the bad areas over it; the other order would
    // wipe them out.
    map.Mark(0, size, AreaStatus::Finished);
    for (const OffsetRange& range : bad) map.Mark(range.start, range.length(), AreaStatus::BadSector);
    map.currentPhase = RescuePhase::Finished;
    return map.Format();
}

class ImageRescueMapTest : public ::testing::Test {
protected:
    fs::path folder = testing::TempDir("image-rescue-map");
    // The image holds no data but has the right length, because the lookup compares it with the
    // map's size. resize_file needs an existing file, hence CreateEmpty first.
    void Image(const std::string& name, std::uint64_t size) { fs::resize_file(CreateEmpty(name), size); }
    fs::path CreateEmpty(const std::string& name) {
        WriteText(folder / name, "");
        return folder / name;
    }
    std::string Path(const std::string& name) const { return (folder / name).string(); }
};

TEST_F(ImageRescueMapTest, FindsTheMapByEitherNameAndPrefersTheRescuesOwn) {
    struct Case {
        const char* image;
        std::vector<const char*> maps;  // written in this order, each with its own bad range
        const char* found;
    };
    const std::vector<Case> cases{
        {"a.img", {"a.map"}, "a.map"},
        {"b.img", {"b.img.map"}, "b.img.map"},
        {"c.img", {"c.img.map", "c.map"}, "c.map"},
        {"card", {"card.map"}, "card.map"},
        {"d.img", {}, nullptr},
    };
    for (const Case& c : cases) {
        Image(c.image, 8192);
        // Each map gets its own bad range, at 512 for the first and 1536 for the second, so the
        // range found tells which map was read.
        std::uint64_t at = 512;
        for (const char* map : c.maps) {
            WriteText(folder / map, MapText(8192, {{at, at + 512}}));
            at += 1024;
        }
        auto found = FindImageRescueMap(Path(c.image));
        ASSERT_TRUE(found.ok()) << c.image;
        if (c.found == nullptr) {
            // No map beside the image is a success with an empty value, not an error.
            EXPECT_FALSE(found->has_value()) << c.image;
            continue;
        }
        ASSERT_TRUE(found->has_value()) << c.image;
        EXPECT_EQ((*found)->path, Path(c.found));
        const std::uint64_t own = 512 + 1024 * (c.maps.size() == 2 && std::string(c.found) == "c.map" ? 1 : 0);
        EXPECT_EQ((*found)->unreadable.ranges(), (Ranges{{own, own + 512}})) << c.image;
    }
}

TEST_F(ImageRescueMapTest, EveryAreaNotFinishedIsUnreadable) {
    Image("run.img", 10000);
    // The first line after the remark is the status line, not an area. Of the areas only + is
    // finished; *, / and ? touch from 0xB00 on and join up to 0xD00 + 0x1A10 = 10000, the image's
    // size.
    WriteText(folder / "run.map",
              "# stopped\n0x1000 ? 1\n0x0 0x800 +\n0x800 0x200 -\n0xA00 0x100 +\n0xB00 0x100 *\n0xC00 0x100 /\n"
              "0xD00 0x1A10 ?\n");
    auto found = FindImageRescueMap(Path("run.img"));
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->unreadable.ranges(), (Ranges{{0x800, 0xA00}, {0xB00, 10000}}));
}

TEST_F(ImageRescueMapTest, AMapThatIsNoMapOrOfAnotherSizeIsAProblem) {
    Image("torn.img", 4096);
    // The areas leave a gap from 0x800 to 0x900, so the text doesn't count as a map.
    WriteText(folder / "torn.map", "0x0 + 1\n0x0 0x800 +\n0x900 0x100 -\n");
    auto torn = FindImageRescueMap(Path("torn.img"));
    ASSERT_FALSE(torn.ok());
    EXPECT_EQ(torn.error().code, RescueMapProblem::Code::NotAMap);
    EXPECT_EQ(torn.error().path, Path("torn.map"));

    Image("other.img", 4096);
    // A well-formed map, but of 8192 bytes beside a 4096-byte image; the problem carries both
    // sizes.
    WriteText(folder / "other.map", MapText(8192, {}));
    auto other = FindImageRescueMap(Path("other.img"));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().code, RescueMapProblem::Code::SizeDiffers);
    EXPECT_EQ(other.error().mapSize, 8192u);
    EXPECT_EQ(other.error().imageSize, 4096u);

    Image("fifo.img", 4096);
    // Opening a FIFO to read normally blocks until something opens it to write, and nothing here
    // does, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo((folder / "fifo.map").c_str(), 0600), 0);
    auto fifo = FindImageRescueMap(Path("fifo.img"));  // must not wait for a writer
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().code, RescueMapProblem::Code::CantRead);
}

TEST_F(ImageRescueMapTest, APartitionOfAWholeDiskImageTakesTheDisksMapFromItsStart) {
    const fs::path disk = folder / "disk.img";
    // A copy, so the map can be written beside the image without touching the fixture folder.
    fs::copy_file(testing::FixtureImage("disk-mbr"), disk);
    auto partitions = ListPartitionVolumes(disk.string());
    ASSERT_TRUE(partitions.ok() && partitions->size() == 2);
    const PartitionVolume& second = (*partitions)[1];
    // The map covers the disk, so it takes the disk's size, not the partition's.
    const std::uint64_t size = fs::file_size(disk);
    // One bad range in the first partition, one in the second.
    WriteText(folder / "disk.map", MapText(size, {{4096, 8192}, {second.start + 65536, second.start + 66048}}));
    auto found = FindImageRescueMap(second.path);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->unreadable.ranges(), (Ranges{{65536, 66048}}));
}

TEST_F(ImageRescueMapTest, ADeviceIsNeverLookedBeside) {
    // A device gives success with no map, not a problem.
    auto found = FindImageRescueMap("/dev/null");
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());
}

}  // namespace
}  // namespace kestrova
