// The reader of a volume's free extents: which units it reads, in which reads, what it passes
// over (units in use, units claimed meanwhile, bytes of listed rows), failed reads, Cancel and
// progress, on volumes with and without a file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "rows/free_extents.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

// A memory volume that keeps the span of every read, so a test can see what was read. With
// readAhead it lets the reader read on another thread.
class RecordingVolume final : public Volume {
public:
    explicit RecordingVolume(std::vector<std::uint8_t> bytes, bool readAhead = false)
        : memory(std::move(bytes)), readAhead_(readAhead) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        {
            std::lock_guard lock(mutex_);
            reads.push_back(OffsetRange{offset, offset + buffer.size()});
        }
        return memory.ReadAt(offset, buffer);
    }
    bool AllowsConcurrentReads() const override { return readAhead_; }
    // A failed read is read again, one 512-byte block at a time.
    Result<std::size_t> RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++retries;
        return memory.ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return memory.Size(); }

    MemoryVolume memory;
    std::vector<OffsetRange> reads;  // read once the reader has gone
    std::size_t retries = 0;

private:
    bool readAhead_ = false;
    std::mutex mutex_;
};

// A read as the test names it: its first unit's number and its length in bytes.
struct Read {
    std::uint64_t firstUnit = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Read&) const = default;
};

// A stretch of the volume that could not be read, as the reader told it.
struct Failure {
    int errorCode = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    bool advice = false;  // a rescue image advised
    bool operator==(const Failure&) const = default;
};
void PrintTo(const Failure& f, std::ostream* out) {
    *out << "{" << f.errorCode << ", " << f.offset << "-" << f.end << (f.advice ? ", advice}" : "}");
}

// The volumes below: 512-byte units numbered from 2 (as FAT clusters are), the first at byte
// 1024, ten of them (units 2..11), read 2048 bytes (four units) at a time.
constexpr std::uint32_t kUnit = 512;
constexpr std::uint64_t kFirstOffset = 1024;
constexpr std::uint64_t Offset(std::uint64_t unit) { return kFirstOffset + (unit - 2) * kUnit; }

struct Case {
    std::string name;
    UnitGeometry geometry{kFirstOffset, kUnit, 10, 2};
    std::uint64_t volumeSize = kFirstOffset + 10 * kUnit;
    bool hasPredicate = true;        // false: a volume with no file system
    std::set<std::uint64_t> inUse;   // units the predicate claims from the start
    std::set<std::uint64_t> walked;  // units the predicate claims once the first read was yielded
    std::vector<OffsetRange> claimedRanges;
    std::uint64_t readBytes = 4 * kUnit;
    std::vector<std::uint64_t> failingOffsets;  // a read touching one of these bytes fails (EIO)
    int stopAtAsk = 0;                          // keepGoing says stop at this ask (1 = the first)
    std::vector<Read> reads;                    // what Next yields, in order
    std::vector<Failure> failures;
    std::size_t largeReads = 0;  // reads of a run of units; 0: one for each read yielded
    std::size_t retries = 0;     // blocks read again
    std::uint64_t total = 0;     // bytes of units free when counted
};

// A failing case is named, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        Case c;
        c.name = "RunShorterThanARead";
        c.inUse = {2, 3, 4, 7, 8, 9, 10, 11};
        c.reads = {{5, 2 * kUnit}};
        c.total = 2 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "RunLongerThanARead";
        c.reads = {{2, 4 * kUnit}, {6, 4 * kUnit}, {10, 2 * kUnit}};
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "UnitsInUseEndRuns";
        c.inUse = {4, 9};
        c.reads = {{2, 2 * kUnit}, {5, 4 * kUnit}, {10, 2 * kUnit}};
        c.total = 8 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "ClaimedRangeInsideARun";
        c.claimedRanges = {{Offset(6) + 100, Offset(6) + 110}};
        c.reads = {{2, 4 * kUnit}, {7, 4 * kUnit}, {11, kUnit}};
        c.total = 9 * kUnit;
        cases.push_back(c);
    }
    {
        // Out of order and overlapping, one before the first unit, one past the last, one empty;
        // a range that only touches a unit's first byte claims the unit.
        Case c;
        c.name = "ClaimedRangesInAnyOrderTouchingUnits";
        c.claimedRanges = {{Offset(5) + 10, Offset(6) + 1},
                           {Offset(3) + 300, Offset(5)},
                           {0, kFirstOffset},
                           {Offset(12), Offset(12) + 4096},
                           {Offset(9), Offset(9)}};
        c.inUse = {11};
        c.reads = {{2, kUnit}, {7, 4 * kUnit}};
        c.total = 5 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "ReadSizeBelowAUnitReadsOneUnit";
        c.inUse = {2, 3, 4, 5, 6, 7, 8};
        c.readBytes = 100;
        c.reads = {{9, kUnit}, {10, kUnit}, {11, kUnit}};
        c.total = 3 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "AFailedReadKeepsItsReadableBlocks";
        c.failingOffsets = {Offset(8) + 5};
        c.reads = {{2, 4 * kUnit}, {6, 2 * kUnit}, {9, kUnit}, {10, 2 * kUnit}};
        c.failures = {{EIO, Offset(8), Offset(9)}};
        c.largeReads = 3;
        c.retries = 4;
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "CancelBeforeTheFirstRead";
        c.stopAtAsk = 1;
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "CancelBeforeTheSecondRead";
        c.stopAtAsk = 2;
        c.reads = {{2, 4 * kUnit}};
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "NothingFree";
        c.inUse = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        cases.push_back(c);
    }
    {
        // A walk from the first read took units 7 and 9: they are not read, and count as done.
        Case c;
        c.name = "UnitsClaimedMeanwhileAreNotRead";
        c.walked = {7, 9};
        c.reads = {{2, 4 * kUnit}, {6, kUnit}, {8, kUnit}, {10, 2 * kUnit}};
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        // Units past the volume's end are not read, and not counted.
        Case c;
        c.name = "UnitsPastTheVolumeEnd";
        c.geometry.unitCount = 100;
        c.reads = {{2, 4 * kUnit}, {6, 4 * kUnit}, {10, 2 * kUnit}};
        c.total = 10 * kUnit;
        cases.push_back(c);
    }
    {
        // 10,000 bytes in 4096-byte units from byte 0: the last unit is as long as the volume.
        Case c;
        c.name = "WholeVolumeWithNoFileSystem";
        c.geometry = UnitGeometry::WholeVolume(10000);
        c.volumeSize = 10000;
        c.hasPredicate = false;
        c.readBytes = 8192;
        c.reads = {{0, 8192}, {2, 10000 - 8192}};
        c.total = 10000;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "WholeVolumeWithClaimedRanges";
        c.geometry = UnitGeometry::WholeVolume(10 * 4096);
        c.volumeSize = 10 * 4096;
        c.hasPredicate = false;
        c.readBytes = 3 * 4096;
        c.claimedRanges = {{4096 * 7, 4096 * 7 + 1}, {4096 + 4095, 4096 * 3}};
        c.failingOffsets = {4096 * 8};
        // Of units 8 and 9, all but their first sector: a piece that starts inside unit 8.
        c.reads = {{0, 4096}, {3, 3 * 4096}, {6, 4096}, {9, 2 * 4096 - 512}};
        c.failures = {{EIO, 4096 * 8, 4096 * 8 + 512}};
        c.largeReads = 4;
        c.retries = 16;
        c.total = 7 * 4096;
        cases.push_back(c);
    }
    {
        // Eight failed pages in a row: the rest of that read is given up without asking the
        // disk again, and a rescue image is advised; the next read asks the disk again.
        Case c;
        c.name = "EightFailedPagesGiveUpTheRestOfTheRead";
        c.geometry = UnitGeometry::WholeVolume(40 * 4096);
        c.volumeSize = 40 * 4096;
        c.hasPredicate = false;
        c.readBytes = 20 * 4096;
        for (std::uint64_t sector = 0; sector < 64; ++sector) c.failingOffsets.push_back(4096 + sector * 512);
        c.reads = {{0, 4096}, {20, 20 * 4096}};
        c.failures = {{EIO, 4096, 20 * 4096, true}};
        c.largeReads = 2;
        c.retries = 8 + 64;
        c.total = 40 * 4096;
        cases.push_back(c);
    }
    return cases;
}

// Each case read from one thread, and read ahead on a second one: what is yielded, told and
// counted is the same; only a read made ahead of units claimed meanwhile is read and dropped.
class FreeExtentReaderTest : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(FreeExtentReaderTest, ReadsTheFreeUnitsOnly) {
    const Case& c = std::get<0>(GetParam());
    const bool readAhead = std::get<1>(GetParam());
    // Every byte says which unit (or header byte) it is, so a read of the wrong place shows.
    std::vector<std::uint8_t> bytes(c.volumeSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 509);
    RecordingVolume volume(bytes, readAhead);
    for (std::uint64_t offset : c.failingOffsets) volume.memory.FailReadsAt(offset, 1);

    std::set<std::uint64_t> claimed = c.inUse;
    int asks = 0;
    std::vector<Failure> failures;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    FreeExtentOptions options;
    if (c.hasPredicate) options.claimed = [&](std::uint64_t unit) { return claimed.contains(unit); };
    options.claimedRanges = c.claimedRanges;
    options.readBytes = c.readBytes;
    options.readAheadFrom = 0;  // these reads are a few units long; each is read ahead
    options.keepGoing = [&] { return ++asks != c.stopAtAsk; };
    options.readFailed = [&](const ReadProblem& problem) {
        EXPECT_EQ(problem.subject, ProblemSubject::FreeSpace);
        ASSERT_EQ(problem.zeroRanges.size(), 1u);
        EXPECT_EQ(problem.where, problem.zeroRanges[0].start);
        failures.push_back({problem.errorCode, problem.where, problem.zeroRanges[0].end, problem.adviseRescueImage});
    };
    options.progress = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
    auto reader = std::make_unique<FreeExtentReader>(volume, c.geometry, std::move(options));
    EXPECT_EQ(reader->bytesTotal(), c.total);

    std::vector<Read> reads;
    while (std::optional<FreeExtent> extent = reader->Next()) {
        reads.push_back({extent->firstUnit, extent->bytes.size()});
        EXPECT_EQ(extent->offset + extent->firstUnitAt,
                  c.geometry.firstUnitOffset + (extent->firstUnit - c.geometry.firstUnitNumber) * c.geometry.unitSize);
        ASSERT_LE(extent->offset + extent->bytes.size(), bytes.size());
        EXPECT_TRUE(std::equal(extent->bytes.begin(), extent->bytes.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(extent->offset)))
            << "unit " << extent->firstUnit;
        if (reads.size() == 1) claimed.insert(c.walked.begin(), c.walked.end());
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(failures, c.failures);
    EXPECT_FALSE(reader->Next()) << "an ended iteration stays ended";
    const bool cancelled = c.stopAtAsk != 0;
    EXPECT_EQ(reader->stopped(), cancelled);
    const std::uint64_t bytesDone = reader->bytesDone();
    reader.reset();  // a read made ahead is done once the reader has gone

    // The reads the iteration made; with reading ahead, more only where reads made ahead were
    // dropped: of units claimed meanwhile, or after a Cancel.
    const std::size_t readsWanted = c.largeReads != 0 ? c.largeReads : c.reads.size();
    if (readAhead && (!c.walked.empty() || cancelled)) {
        EXPECT_GE(volume.reads.size(), readsWanted);
    } else {
        EXPECT_EQ(volume.reads.size(), readsWanted);
    }

    // Nothing claimed was read: no unit in use or walked, and no unit a claimed range touches.
    // A read made ahead may have read units walked meanwhile, but they were not yielded.
    for (const OffsetRange& read : volume.reads) {
        for (std::uint64_t unit : readAhead ? c.inUse : claimed) {
            const std::uint64_t offset = c.geometry.firstUnitOffset + (unit - 2) * kUnit;
            EXPECT_FALSE(read.start < offset + kUnit && offset < read.end) << "unit " << unit << " read";
        }
        for (const OffsetRange& range : c.claimedRanges) {
            const std::uint64_t unitSize = c.geometry.unitSize;
            const std::uint64_t from = range.start / unitSize * unitSize;
            const std::uint64_t to = (range.end + unitSize - 1) / unitSize * unitSize;
            if (range.end > range.start) {
                EXPECT_FALSE(read.start < to && from < read.end) << read.start;
            }
        }
    }

    // Cancel: asked once before every read, and no read after it said stop.
    EXPECT_EQ(volume.retries, c.retries);
    EXPECT_EQ(asks, static_cast<int>(readsWanted) + (cancelled ? 1 : 0));

    // Progress after every read, failed ones too, rising to the total unless cancelled.
    ASSERT_EQ(progress.size(), readsWanted);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, c.total);
        if (i > 0) {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    if (!cancelled && c.total > 0) {
        EXPECT_EQ(progress.back().first, c.total);
    }
    EXPECT_EQ(bytesDone, progress.empty() ? 0 : progress.back().first);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeExtentReaderTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()), [](const auto& param) {
                             return std::get<0>(param.param).name +
                                    (std::get<1>(param.param) ? "_ReadAhead" : "_OneThread");
                         });

}  // namespace
}  // namespace kestrova
