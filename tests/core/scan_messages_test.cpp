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
// that half is one box no longer, the run of them is one with its first and last read.
TEST(ScanMessages, ARunOfFailedReadsIsOneLineWithItsRange) {
    MemoryScan scan("fat32-tree");
    const std::uint64_t half = scan.volume.Size() / 2;
    scan.volume.FailReadsAt(half, half);
    EXPECT_EQ(scan.session.OnDeepScanDisk(std::string("image")), CommandOutcome::Done);
    const std::vector<std::string> boxes = scan.host.Boxes();
    ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
    EXPECT_TRUE(boxes[0].starts_with("system: " + ToUtf8(SystemErrorText(EIO)) + ": ")) << boxes[0];
    EXPECT_NE(boxes[0].find(" reads of the volume failed, from byte "), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[1], "product: 14 files found");
}

// One failed read alone is told as it always was: the system's text.
TEST(ScanMessages, ASingleFailedReadIsTheSystemsText) {
    MemoryScan scan("fat32-tree");
    scan.volume.FailReadsAt(scan.volume.Size() - 1, 1);
    EXPECT_EQ(scan.session.OnDeepScanDisk(std::string("image")), CommandOutcome::Done);
    EXPECT_EQ(scan.host.Boxes(), (std::vector<std::string>{"system: 5", "product: 14 files found"}));
}

}  // namespace
}  // namespace kestrova
