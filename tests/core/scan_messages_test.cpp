// What a scan says when it did not see everything: a cancelled scan counts its rows "so far",
// and a run of failed reads (a disk that dies from some point on) is one line with its range.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

// A session that scans one in-memory copy of a fixture.
struct MemoryScan {
    explicit MemoryScan(const char* fixture) : volume(testing::FixtureBytes(fixture)) {
        session.openVolume = [this](const std::string&) -> Result<std::unique_ptr<Volume>> {
            return std::unique_ptr<Volume>(std::make_unique<MemoryVolume>(volume));
        };
    }
    MemoryVolume volume;
    testing::RecordingHost host;
    RecoverySession session{host};
};

TEST(ScanMessages, ACancelledScanCountsItsRowsSoFar) {
    MemoryScan scan("fat32-tree");
    scan.host.onPump = [&] {
        if (scan.session.foundFiles().size() >= 2) scan.session.Cancel();
    };
    EXPECT_EQ(scan.session.OnScanDisk(std::string("image")), CommandOutcome::Cancelled);
    const std::size_t rows = scan.session.foundFiles().size();
    ASSERT_GT(rows, 0u);
    EXPECT_EQ(scan.host.Boxes(),
              std::vector<std::string>{"product: Cancelled: " + std::to_string(rows) + " files found so far"});
}

TEST(ScanMessages, AFinishedScanCountsItsRowsAsBefore) {
    MemoryScan scan("fat32-tree");
    EXPECT_EQ(scan.session.OnScanDisk(std::string("image")), CommandOutcome::Done);
    EXPECT_EQ(scan.host.Boxes(), std::vector<std::string>{"product: 14 files found"});
}

// The deep scan reads the free space of a volume whose second half fails: each failed read of
// that half is one box no longer; the stretch they make is one, from its first byte to its last.
TEST(ScanMessages, ARunOfFailedReadsIsOneLineWithItsRange) {
    MemoryScan scan("fat32-tree");
    const std::uint64_t half = scan.volume.Size() / 2;
    scan.volume.FailReadsAt(half, half);
    EXPECT_EQ(scan.session.OnDeepScanDisk(std::string("image")), CommandOutcome::Done);
    const std::vector<std::string> boxes = scan.host.Boxes();
    ASSERT_EQ(boxes.size(), 3u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0], "system: 5");
    EXPECT_TRUE(boxes[1].starts_with("product: The deep scan could not read bytes ")) << boxes[1];
    EXPECT_NE(boxes[1].find("-" + std::to_string(scan.volume.Size() - 1) + " of the volume"), std::string::npos)
        << boxes[1];
    EXPECT_EQ(boxes[2], "product: 14 files found");
}

// One failed sector alone is the system's text and the bytes the deep scan went past.
TEST(ScanMessages, ASingleFailedReadIsTheSystemsTextAndItsBytes) {
    MemoryScan scan("fat32-tree");
    const std::uint64_t last = scan.volume.Size() - 1;
    scan.volume.FailReadsAt(last, 1);
    EXPECT_EQ(scan.session.OnDeepScanDisk(std::string("image")), CommandOutcome::Done);
    const std::vector<std::string> boxes = scan.host.Boxes();
    ASSERT_EQ(boxes.size(), 3u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0], "system: 5");
    EXPECT_NE(boxes[1].find("-" + std::to_string(last) + " of the volume; it went on after them."), std::string::npos)
        << boxes[1];
    EXPECT_EQ(boxes[2], "product: 14 files found");
}

}  // namespace
}  // namespace kestrova
