// Create rescue image over in-memory volumes with injected failures: the passes, the map as
// the copy goes, Cancel and resume, and the refusals. The same cases through the kernel are in
// rescue_fuse_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "imaging/rescue_image.h"
#include "imaging/rescue_messages.h"
#include "imaging_test_support.h"
#include "rescue_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::BadRangeCase;
using testing::ByteRange;
using testing::kMiB;
using testing::kRescueVolumeSize;
using testing::PatternBytes;
using testing::ReadFile;
using testing::RecordingHost;

// One entry for each ReadAt call. The length is what the caller asked for, not what came back, so
// an entry of 512 marks work on a single sector and the tests tell the passes apart by it.
struct ReadRecord {
    std::uint64_t offset;
    std::size_t length;
    bool good;
};

// A memory volume whose reads are logged, shared so the log outlives the command.
struct LoggedVolume final : Volume {
    LoggedVolume(std::shared_ptr<MemoryVolume> inner, std::shared_ptr<std::vector<ReadRecord>> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    // Logs after the inner read because the entry needs its outcome. Failed reads are logged too,
    // and the result goes back unchanged.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        auto read = inner_->ReadAt(offset, buffer);
        log_->push_back({offset, buffer.size(), read.ok()});
        return read;
    }
    std::uint64_t Size() const override { return inner_->Size(); }
    std::shared_ptr<MemoryVolume> inner_;
    std::shared_ptr<std::vector<ReadRecord>> log_;
};

class RescueImageTest : public ::testing::Test {
protected:
    RecordingHost host;
    // Members are built in the order they are declared: the host must stand before the session
    // that takes it, and the folder before the two paths made from it.
    RecoverySession session{host};
    fs::path folder = testing::TempDir("rescue-image");
    std::shared_ptr<MemoryVolume> volume;
    std::shared_ptr<std::vector<ReadRecord>> reads = std::make_shared<std::vector<ReadRecord>>();
    RescueOptions options;
    fs::path image = folder / "disk_failing.img";
    fs::path mapFile = folder / "disk_failing.map";

    void SetUp() override { host.folderReply = folder.string(); }

    // Sets up the source for the rescues that follow. The opener ignores the path it is given and
    // wraps the same memory volume and the same log on each call, so a second rescue meets the
    // same failures and adds to the same log. The 512 handed over is also the length the tests
    // look for when they count sector reads.
    void UseVolume(std::uint64_t size, const std::vector<ByteRange>& bad) {
        volume = std::make_shared<MemoryVolume>(PatternBytes(size, 3));
        for (const ByteRange& range : bad) volume->FailReadsAt(range.offset, range.length);
        options.openSource = [this](const std::string&) -> Result<RescueSource> {
            return RescueSource{std::make_unique<LoggedVolume>(volume, reads), 512};
        };
    }
    // No file of this path is opened, as the opener ignores it, but its name decides the output:
    // failing.img becomes disk_failing.img and disk_failing.map in the folder the host replies
    // with.
    CommandOutcome Rescue() { return OnCreateRescueImage(session, "/images/failing.img", options); }
    std::string Saved(std::uint64_t unreadable) const {
        return "product: " + ToUtf8(FormatRescueSaved(image.string(), unreadable));
    }
};

// RescueImageTest is a plain Test, so the parameter comes in through WithParamInterface rather
// than TestWithParam.
class RescueBadRangeTest : public RescueImageTest, public ::testing::WithParamInterface<BadRangeCase> {};

TEST_P(RescueBadRangeTest, CopiesEveryReadableByteAndMapsTheBadSectors) {
    UseVolume(kRescueVolumeSize, GetParam().bad);
    ASSERT_EQ(Rescue(), CommandOutcome::Done);
    testing::ExpectRescued(ReadFile(image), volume->bytes(), GetParam().bad, mapFile);
    // A plain sum is right only because the ranges of a case do not overlap, and it can equal a
    // count of sectors only because they start and end on multiples of 512. A new case must keep
    // to both. ScatteredOverTheDisk gives 512 + 1536 + 65536 = 67584 bytes, or 132 sectors.
    std::uint64_t badBytes = 0;
    for (const ByteRange& range : GetParam().bad) badBytes += range.length;
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{Saved(badBytes)});
    EXPECT_EQ(host.calls.front(), "folder: Select a folder");

    // The first pass reaches the disk's end before any failed block is split into sectors,
    // and no sector that failed is read twice without retries.
    std::size_t firstSectorRead = reads->size();
    // The index starts at the log's size, which stands for "none found", and the second condition
    // keeps the first match. Without a sector read, the loop below would go through the whole log.
    for (std::size_t index = 0; index < reads->size(); ++index)
        if ((*reads)[index].length == 512 && firstSectorRead == reads->size()) firstSectorRead = index;
    std::uint64_t reachedBeforeSplitting = 0;
    for (std::size_t index = 0; index < firstSectorRead; ++index)
        reachedBeforeSplitting = std::max(reachedBeforeSplitting, (*reads)[index].offset + (*reads)[index].length);
    EXPECT_EQ(reachedBeforeSplitting, kRescueVolumeSize);
    std::map<std::uint64_t, int> failedSectorReads;
    for (const ReadRecord& read : *reads)
        if (read.length == 512 && !read.good) ++failedSectorReads[read.offset];
    for (const auto& [offset, count] : failedSectorReads) EXPECT_EQ(count, 1) << "sector at " << offset;
    // Each key is a distinct sector that failed when read alone, so equal totals mean that the
    // whole of the bad ranges was narrowed down to sectors, not given up in larger pieces.
    EXPECT_EQ(failedSectorReads.size() * 512, badBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RescueBadRangeTest, ::testing::ValuesIn(testing::BadRangeCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// The 1024 bad bytes are two sectors, at 1 MiB and 1 MiB + 512. Each is read once when the failed
// block is split and once for each of the two retries, which makes 3. Larger reads over the same
// bytes are left out by the length.
TEST_F(RescueImageTest, RetriesReadEachBadSectorAgainAndKeepWhatComesBack) {
    UseVolume(2 * kMiB, {{kMiB, 1024}});
    options.retries = 2;
    ASSERT_EQ(Rescue(), CommandOutcome::Done);
    std::map<std::uint64_t, int> sectorReads;
    for (const ReadRecord& read : *reads)
        if (read.length == 512 && read.offset >= kMiB && read.offset < kMiB + 1024) ++sectorReads[read.offset];
    EXPECT_EQ(sectorReads, (std::map<std::uint64_t, int>{{kMiB, 3}, {kMiB + 512, 3}}));
}

TEST_F(RescueImageTest, CancelKeepsImageAndMapAndTheResumeReadsOnlyWhatIsLeft) {
    const std::vector<ByteRange> bad{{kMiB + 512, 512}, {6 * kMiB, 4096}};
    UseVolume(kRescueVolumeSize, bad);
    // Cancelling from inside the pump stops the command partway through its copy, as a user would.
    // The second host below has no such hook, so the resume runs to its end.
    host.onPump = [&] {
        if (host.pumpCount == 3) session.Cancel();
    };
    ASSERT_EQ(Rescue(), CommandOutcome::Cancelled);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder / "disk_failing.map.new"));
    auto stopped = LoadRescueMap(mapFile.string());
    ASSERT_TRUE(stopped.ok() && stopped->has_value());
    const RescueMap firstMap = **stopped;
    // Both kinds of area must be there for the resume to prove anything: without finished ones the
    // overlap check below could not fail, and without untried ones nothing would be left to copy.
    ASSERT_GT(firstMap.Bytes(AreaStatus::Finished), 0u);
    ASSERT_GT(firstMap.Bytes(AreaStatus::NonTried), 0u);
    // The image has its full size even after a Cancel, so its size says nothing about progress;
    // only the map does.
    EXPECT_EQ(fs::file_size(image), kRescueVolumeSize);

    // The resume: a new session, as a second run of the command would be.
    RecordingHost again;
    again.folderReply = folder.string();
    RecoverySession resumed(again);
    // The log is shared with the first run, whose reads would otherwise count as read again.
    reads->clear();
    ASSERT_EQ(OnCreateRescueImage(resumed, "/images/failing.img", options), CommandOutcome::Done);
    for (const ReadRecord& read : *reads) {
        for (const RescueArea& area : firstMap.Areas()) {
            // Both ranges are half-open, so a read that starts exactly where a finished area ends
            // does not overlap it.
            const bool overlaps = read.offset < area.end() && area.offset < read.offset + read.length;
            EXPECT_FALSE(area.status == AreaStatus::Finished && overlaps) << "read again at " << read.offset;
        }
    }
    testing::ExpectRescued(ReadFile(image), volume->bytes(), bad, mapFile);
}

TEST_F(RescueImageTest, TheMapIsStoredAsTheCopyGoes) {
    UseVolume(4 * kMiB, {});
    // A zero interval takes the clock out of the test: the map is due for storing at each step,
    // however fast the copy runs.
    options.saveInterval = std::chrono::seconds(0);
    std::vector<std::uint64_t> rescuedOnDisk;
    // Reads the map back from the disk at each pump, not from the running command. The expected
    // list grows by 1 MiB a time, so a block must be in the stored map by the time its pump runs.
    host.onPump = [&] {
        auto map = LoadRescueMap(mapFile.string());
        if (map.ok() && map->has_value()) rescuedOnDisk.push_back((*map)->Bytes(AreaStatus::Finished));
    };
    ASSERT_EQ(Rescue(), CommandOutcome::Done);
    EXPECT_EQ(rescuedOnDisk, (std::vector<std::uint64_t>{kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB}));
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{Saved(0)});
    EXPECT_FALSE(host.details.empty());
    EXPECT_EQ(host.details.back(), "");  // the second line goes with the dialog
}

TEST_F(RescueImageTest, ANewRescueEmptiesAStaleImageSoUnreadableBytesAreZeros) {
    UseVolume(kMiB, {{4096, 512}});
    // The old image is twice the volume's size, filled with 0xEE, and has no map. If it were only
    // written over, its length would be wrong and 0xEE would remain at bytes 4096 to 4607, where
    // nothing could be read.
    testing::WriteFile(image, std::vector<std::uint8_t>(2 * kMiB, 0xEE));
    ASSERT_EQ(Rescue(), CommandOutcome::Done);
    testing::ExpectRescued(ReadFile(image), volume->bytes(), {{4096, 512}}, mapFile);
}

TEST_F(RescueImageTest, AMapOfAnotherSizeIsRefusedAndNothingIsTouched) {
    UseVolume(kMiB, {});
    RescueMap other(2 * kMiB);
    ASSERT_TRUE(StoreRescueMap(mapFile.string(), other).ok());
    // An image stands beside the map so that the size is the reason for the refusal, not a missing
    // image.
    testing::WriteFile(image, std::vector<std::uint8_t>(100, 0xEE));
    ASSERT_EQ(Rescue(), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{"error: " + ToUtf8(FormatMapOtherSize(mapFile.string(), 2 * kMiB, kMiB))});
    EXPECT_EQ(ReadFile(image), std::vector<std::uint8_t>(100, 0xEE));
    EXPECT_EQ(ReadFile(mapFile).size(), other.Format().size());
    EXPECT_TRUE(reads->empty());
}

TEST_F(RescueImageTest, RefusesWhatCannotBeResumedSafely) {
    UseVolume(kMiB, {});
    const std::string text = "garbage\n";
    struct Case {
        const char* what;
        // An ASSERT that fails in here leaves only the lambda; the loop still goes on to run the
        // rescue.
        std::function<void()> prepare;
        std::string box;
    };
    const Case cases[] = {
        {"a map that is no map",
         [&] { testing::WriteFile(mapFile, std::vector<std::uint8_t>(text.begin(), text.end())); },
         "error: " + ToUtf8(FormatMapUnreadable(mapFile.string()))},
        {"a map without its image", [&] { ASSERT_TRUE(StoreRescueMap(mapFile.string(), RescueMap(kMiB)).ok()); },
         "error: " + ToUtf8(FormatRescueImageMissing(image.string(), mapFile.string()))},
        {"a symbolic link at the map's name",
         [&] {
             // A valid map of the right size, so that the link is the only thing wrong with it.
             RescueMap elsewhere(kMiB);
             ASSERT_TRUE(StoreRescueMap((folder / "elsewhere.map").string(), elsewhere).ok());
             fs::create_symlink(folder / "elsewhere.map", mapFile);
         },
         "system: " + std::to_string(ELOOP)},
        {"a symbolic link at the image's name",
         [&] {
             ASSERT_TRUE(StoreRescueMap(mapFile.string(), RescueMap(kMiB)).ok());
             testing::WriteFile(folder / "elsewhere.img", std::vector<std::uint8_t>(kMiB, 1));
             fs::create_symlink(folder / "elsewhere.img", image);
         },
         "system: " + std::to_string(ELOOP)},
    };
    for (const Case& test : cases) {
        // Removing a symbolic link leaves its target, so elsewhere.img is still there for the
        // check after the loop that nothing was written through the link.
        fs::remove(mapFile);
        fs::remove(image);
        test.prepare();
        host.calls.clear();
        EXPECT_EQ(Rescue(), CommandOutcome::Failed) << test.what;
        EXPECT_EQ(host.Boxes(), std::vector<std::string>{test.box}) << test.what;
    }
    EXPECT_EQ(ReadFile(folder / "elsewhere.img"), std::vector<std::uint8_t>(kMiB, 1));
    EXPECT_TRUE(reads->empty());
}

TEST_F(RescueImageTest, TheVolumeItselfIsNeverTheImage) {
    // The volume is a real file, and the image's name is a hard link to it.
    fs::path source = folder / "failing.img";
    testing::WriteFile(source, PatternBytes(kMiB, 5));
    // The two names differ but lead to one file, so comparing paths would not find it. A new
    // rescue empties its image first, which here would wipe the source.
    fs::create_hard_link(source, image);
    options.openSource = OpenRescueSource;
    EXPECT_EQ(OnCreateRescueImage(session, source.string(), options), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, the image file and the disk are the same!"});
    EXPECT_EQ(ReadFile(source), PatternBytes(kMiB, 5));
}

TEST(RescueProgressTest, SaysRescuedAndBadBytesThenWhereAndHowFast) {
    // Megabytes are 1,000,000 bytes: 812,500,000 shows as 812.5.
    EXPECT_EQ(ToUtf8(FormatRescueProgress(812'500'000, 4096, 1'200'000'000, 85.3e6)),
              "Rescued 812.5 MB, bad 4096 bytes\nat 1200.0 MB, 85.3 MB/s");
    EXPECT_EQ(ToUtf8(FormatRescueProgress(0, 1, 0, 0)), "Rescued 0.0 MB, bad 1 byte\nat 0.0 MB, 0.0 MB/s");
    // An empty disk gives 0 instead of a division by zero, and 1 of 3 is rounded down to 33. At
    // UINT64_MAX, multiplying by 100 in 64 bits would overflow and miss 100.
    EXPECT_EQ(RescuePosition(0, 0), 0);
    EXPECT_EQ(RescuePosition(1, 3), 33);
    EXPECT_EQ(RescuePosition(UINT64_MAX, UINT64_MAX), 100);
}

}  // namespace
}  // namespace kestrova
