// The one restore engine on a volume whose reads fail in chosen places: every readable block is
// kept, the failing ones are zeros in their place, a long stretch of failures gives up the rest
// of its read and advises a rescue image, and the report says exactly which bytes are zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "rows/layout_copier.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

using testing::RecordingObserver;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFileStart = 8192;  // the file's data starts here on the volume
constexpr std::uint64_t kFileSize = 3u << 20;

Bytes PatternedVolume() {
    Bytes bytes(kFileStart + kFileSize + 4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4093 + 1);
    return bytes;
}

struct SalvageCase {
    const char* label;
    std::vector<OffsetRange> failing;  // volume ranges whose reads fail with EIO
    std::vector<OffsetRange> zeros;    // the file's bytes that come back as zeros
    bool advice;                       // the report advises a rescue image
};

class LayoutCopierSalvage : public ::testing::TestWithParam<SalvageCase> {};

TEST_P(LayoutCopierSalvage, KeepsEveryReadableBlockAndNamesTheZeros) {
    const SalvageCase& c = GetParam();
    MemoryVolume volume(PatternedVolume());
    for (const OffsetRange& range : c.failing) volume.FailReadsAt(range.start, range.length(), EIO);
    FileLayout layout;
    layout.realSize = kFileSize;
    layout.AddData(kFileStart, kFileSize);
    MemoryOutput output;
    RecordingObserver observer;

    const ReadOutcome outcome = CopyLayout(volume, layout, output, observer);

    Bytes expected(volume.bytes().begin() + kFileStart, volume.bytes().begin() + kFileStart + kFileSize);
    for (const OffsetRange& range : c.zeros)
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(range.start),
                  expected.begin() + static_cast<std::ptrdiff_t>(range.end), std::uint8_t{0});
    EXPECT_TRUE(output.bytes() == expected) << "full size, the volume's bytes outside the zeros";
    if (c.zeros.empty()) {
        EXPECT_EQ(outcome, ReadOutcome::Done);
        EXPECT_TRUE(observer.problems.empty());
        return;
    }
    EXPECT_EQ(outcome, ReadOutcome::Failed);
    ASSERT_EQ(observer.problems.size(), 2u) << "the system's text once, then the report";
    EXPECT_EQ(observer.problems[0].kind, ProblemKind::Io);
    EXPECT_EQ(observer.problems[0].errorCode, EIO);
    const ReadProblem& report = observer.problems[1];
    EXPECT_EQ(report.kind, ProblemKind::Incomplete);
    EXPECT_EQ(report.shortfall, RestoreShortfall::Unreadable);
    EXPECT_EQ(report.zeroRanges, c.zeros);
    EXPECT_EQ(report.total, kFileSize);
    EXPECT_EQ(report.written, kFileSize - TotalLength(c.zeros));
    EXPECT_EQ(report.adviseRescueImage, c.advice);
}

// Volume offsets of the file's byte f: kFileStart + f. Reads are 1 MiB blocks of the file.
INSTANTIATE_TEST_SUITE_P(
    Failures, LayoutCopierSalvage,
    ::testing::Values(SalvageCase{"NoFailure", {}, {}, false},
                      SalvageCase{"OneBadSector", {{kFileStart + 5000, kFileStart + 5001}}, {{4608, 5120}}, false},
                      SalvageCase{"OneBad4KiBRange",
                                  {{kFileStart + 1048576 + 4096, kFileStart + 1048576 + 8192}},
                                  {{1048576 + 4096, 1048576 + 8192}},
                                  false},
                      SalvageCase{"SevenBadSectorsInARow",
                                  {{kFileStart + 512 * 10, kFileStart + 512 * 17}},
                                  {{512 * 10, 512 * 17}},
                                  false},
                      SalvageCase{"SevenBadPagesInARow",
                                  {{kFileStart + 512 * 10, kFileStart + 512 * 10 + 7 * 4096}},
                                  {{512 * 10, 512 * 10 + 7 * 4096}},
                                  false},
                      // Eight failed pages in a row give up the rest of that 1 MiB read; the
                      // next read asks the disk again.
                      SalvageCase{"EightBadPagesGiveUpTheRestOfTheRead",
                                  {{kFileStart + 512 * 10, kFileStart + 512 * 10 + 8 * 4096}},
                                  {{512 * 10, 1048576}},
                                  true},
                      SalvageCase{"BadSectorsInTwoReads",
                                  {{kFileStart + 100, kFileStart + 101}, {kFileStart + 2097152, kFileStart + 2097153}},
                                  {{0, 512}, {2097152, 2097664}},
                                  false}),
    [](const auto& param) { return std::string(param.param.label); });

// A file that runs past the volume's end keeps what the volume has and is zeros after it.
TEST(LayoutCopier, AFileRunningPastTheVolumesEndIsZerosThere) {
    MemoryVolume volume(PatternedVolume());
    FileLayout layout;
    layout.realSize = 10000;
    const auto start = static_cast<std::ptrdiff_t>(volume.Size() - 4000);
    layout.AddData(static_cast<std::uint64_t>(start), 10000);
    MemoryOutput output;
    RecordingObserver observer;
    EXPECT_EQ(CopyLayout(volume, layout, output, observer), ReadOutcome::Failed);
    ASSERT_EQ(output.bytes().size(), 10000u);
    EXPECT_TRUE(std::equal(output.bytes().begin(), output.bytes().begin() + 4000, volume.bytes().begin() + start));
    EXPECT_TRUE(std::all_of(output.bytes().begin() + 4000, output.bytes().end(), [](auto b) { return b == 0; }));
    ASSERT_FALSE(observer.problems.empty());
    EXPECT_EQ(observer.problems.back().zeroRanges, (std::vector<OffsetRange>{{4000, 10000}}));
}

// Holes and zeros take no room and read no byte; bytes past the valid size are zeros whatever
// the clusters hold; nothing is written past the real size.
TEST(LayoutCopier, HolesZerosAndTheValidSize) {
    MemoryVolume volume(PatternedVolume());
    FileLayout layout;
    layout.AddData(kFileStart, 4096);
    layout.AddHole(4096);
    layout.AddData(kFileStart + 4096, 4096);
    layout.AddZeros(100);
    layout.realSize = 4096 * 3 + 50;
    layout.validSize = 4096 * 2 + 1000;
    EXPECT_EQ(BytesNeedingRoom(layout), 4096u + 1000u);
    MemoryOutput output;
    RecordingObserver observer;
    EXPECT_EQ(CopyLayout(volume, layout, output, observer), ReadOutcome::Done);
    Bytes expected(layout.realSize, 0);
    std::copy_n(volume.bytes().begin() + kFileStart, 4096, expected.begin());
    std::copy_n(volume.bytes().begin() + kFileStart + 4096, 1000, expected.begin() + 8192);
    EXPECT_TRUE(output.bytes() == expected);
}

// The room check comes before anything is written.
TEST(LayoutCopier, AnOutputWithoutRoomGetsNothing) {
    class SmallDisk final : public OutputSink {
    public:
        Status Write(std::span<const std::uint8_t> bytes) override {
            written += bytes.size();
            return {};
        }
        std::optional<std::uint64_t> RoomLeft() const override { return 1000; }
        std::uint64_t written = 0;
    } output;
    MemoryVolume volume(PatternedVolume());
    FileLayout layout;
    layout.realSize = 5000;
    layout.AddData(kFileStart, 5000);
    RecordingObserver observer;
    EXPECT_EQ(CopyLayout(volume, layout, output, observer), ReadOutcome::Failed);
    EXPECT_EQ(output.written, 0u);
    ASSERT_EQ(observer.problems.size(), 1u);
    EXPECT_EQ(observer.problems[0].errorCode, ENOSPC);
}

}  // namespace
}  // namespace kestrova
