// A row's first bytes in memory for the window's preview (fat16-preview, made by
// tools/make-preview-fixtures.sh): the copier's bytes up to a cap, a cancel from another
// thread, and a volume that can't be read told in words.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "base/text.h"
#include "fat32_test_volume.h"
#include "recovery/row_preview.h"
#include "support/fixtures.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

constexpr char kImage[] = "fat16-preview";

// The row's place in the list and its own copy.
std::pair<std::size_t, FoundFile> PlacedRowOf(const Fat32Harness& harness, std::u16string_view longName) {
    const FoundFileIndex& rows = harness.session.foundFiles();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].longName == longName) return {row, rows.Copy(row)};
    ADD_FAILURE() << "no row " << ToUtf8(longName);
    return {0, rows.Copy(0)};
}

FoundFile RowOf(const Fat32Harness& harness, std::u16string_view longName) {
    return PlacedRowOf(harness, longName).second;
}

std::unique_ptr<Volume> OpenImage() {
    auto volume = FdVolume::Open(testing::FixtureImage(kImage).string());
    EXPECT_TRUE(volume.ok());
    return std::move(volume).value();
}

struct CapCase {
    const char* name;
    std::size_t cap;
    std::size_t bytes;  // what the preview holds
    bool cut;
};

class PreviewCap : public ::testing::TestWithParam<CapCase> {};

// The minutes (MINUTES.TXT, listed as ?INUTES.TXT) are 7400 bytes: a cap below it keeps the first bytes only, one above
// it all.
TEST_P(PreviewCap, KeepsTheFirstBytesUpToTheCap) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto [row, file] = PlacedRowOf(harness, u"?INUTES.TXT");
    ASSERT_EQ(file.size, 7400u);
    auto volume = OpenImage();
    const std::atomic<bool> cancel{false};
    const RowPreview preview = ReadRowPreview(*volume, 0, file, GetParam().cap, cancel);
    EXPECT_EQ(preview.bytes.size(), GetParam().bytes);
    EXPECT_EQ(preview.cut, GetParam().cut);
    EXPECT_FALSE(preview.cancelled);
    EXPECT_TRUE(preview.problem.empty()) << ToUtf8(preview.problem);
    // The first bytes are those a whole restore writes: the newer file's where it took the
    // first cluster, then the minutes' own lines.
    harness.session.OnRestoreFile(row, harness.disk);
    const std::vector<std::uint8_t>& whole = harness.output.bytes();
    ASSERT_EQ(whole.size(), 7400u);
    EXPECT_TRUE(std::equal(preview.bytes.begin(), preview.bytes.end(), whole.begin()));
    EXPECT_EQ(std::string(whole.begin(), whole.begin() + 4), "NNNN");
}

INSTANTIATE_TEST_SUITE_P(Caps, PreviewCap,
                         ::testing::Values(CapCase{"BelowTheFile", 100, 100, true},
                                           CapCase{"AtTheFile", 7400, 7400, false},
                                           CapCase{"AboveTheFile", 65536, 7400, false}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(RowPreview, ACancelledPreviewSaysSo) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    auto volume = OpenImage();
    const std::atomic<bool> cancel{true};
    const RowPreview preview = ReadRowPreview(*volume, 0, RowOf(harness, u"Photo at the lake.jpg"), 65536, cancel);
    EXPECT_TRUE(preview.cancelled);
    EXPECT_TRUE(preview.problem.empty());
}

TEST(RowPreview, AnUnreadableVolumeIsToldInWords) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    MemoryVolume failing(testing::FixtureBytes(kImage));
    failing.FailReadsAt(0, failing.Size(), EIO);
    const std::atomic<bool> cancel{false};
    const RowPreview preview = ReadRowPreview(failing, 0, RowOf(harness, u"Photo at the lake.jpg"), 65536, cancel);
    EXPECT_TRUE(preview.bytes.empty());
    EXPECT_EQ(preview.problem.substr(0, SystemErrorText(EIO).size()), SystemErrorText(EIO));
}

}  // namespace
}  // namespace kestrova
