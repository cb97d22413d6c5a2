// The NTFS deep scan's pass over the clusters free in the current $Bitmap, on a hand-made volume
// that holds in one place what the fixtures hold apart: a deleted file the MFT still lists (its
// clusters are not read again, so it is not carved twice), a picture in free clusters that only
// its contents give away, a record of a previous file system, and clusters in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "base/text.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/session.h"
#include "rows/layout_copier.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::EncodeRuns;
using testing::FileNameValue;
using testing::FileRecordBytes;
using testing::NonResidentAttribute;
using testing::ResidentAttribute;
using testing::TestNtfsVolume;

// A row's layout as the NTFS reader gives it, the volume opened through boot.
LayoutResult LayoutOn(Volume& volume, ByteView boot, const FoundFile& row) {
    auto opened = NtfsReader().Open(volume, boot);
    if (!opened.ok()) return opened.error();
    return (*opened)->Layout(row);
}

constexpr std::uint64_t kListedCluster = 20;
constexpr std::uint64_t kCarvedCluster = 40;
constexpr std::uint64_t kPreviousRecordCluster = 60;
constexpr std::uint64_t kInUseCluster = 80;  // holds a picture too, but the volume uses it

Bytes Sample(const std::string& name) {
    std::ifstream file(std::string(KESTROVA_FIXTURE_DIR) + "/carving/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void PutLe(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct DeepVolume {
    TestNtfsVolume layout{512, 8, 1024, 24, 1 << 20};
    Bytes picture = Sample("picture.png");
    Bytes oldContents = Bytes(200, 'o');

    DeepVolume() {
        // $Bitmap (record 6): clusters 0-9 (boot sector, MFT) and the in-use cluster are taken.
        Bytes bitmap(layout.bytes.size() / layout.ClusterSize() / 8, 0);
        bitmap[0] = 0xFF;
        bitmap[1] = 0x03;
        bitmap[kInUseCluster / 8] |= static_cast<std::uint8_t>(1U << (kInUseCluster % 8));
        layout.PutRecord(6, FileRecordBytes(0x0001, {ResidentAttribute(0x30, FileNameValue(u"$Bitmap")),
                                                     ResidentAttribute(0x80, bitmap)}));
        // A deleted file the MFT lists, whose clusters hold a picture.
        layout.PutRecord(
            20, FileRecordBytes(0, {ResidentAttribute(0x30, FileNameValue(u"listed.png")),
                                    NonResidentAttribute(0x80, picture.size(), EncodeRuns({{kListedCluster, 1}}))}));
        layout.PutBytes(kListedCluster * layout.ClusterSize(), picture);
        layout.PutBytes(kCarvedCluster * layout.ClusterSize(), picture);
        layout.PutBytes(kInUseCluster * layout.ClusterSize(), picture);
        // A file record of the file system the volume held before (record 40 of its MFT).
        Bytes old = FileRecordBytes(
            0x0001, {ResidentAttribute(0x30, FileNameValue(u"old.txt")), ResidentAttribute(0x80, oldContents)});
        PutLe(old, 16, 3, 2);
        PutLe(old, 44, 40, 4);
        layout.PutBytes(kPreviousRecordCluster * layout.ClusterSize(), old);
    }
};

struct DeepScanRun {
    testing::RecordingHost host;
    RecoverySession session{host};
    std::set<std::string> rows;  // folder/name

    CommandOutcome Scan(MemoryVolume& volume, const TestNtfsVolume& layout, ScanDepth depth) {
        const CommandOutcome outcome = session.RunScan(NtfsReader(), volume, layout.BootSector(), depth);
        for (std::size_t row = 0; row < session.foundFiles().size(); ++row) {
            const FoundFile file = session.foundFiles().Copy(row);
            rows.insert(ToUtf8(file.folder) + "/" + ToUtf8(file.name.str()));
        }
        return outcome;
    }
};

TEST(NtfsDeepScan, ReadsTheFreeClustersOnceForCarvingAndPreviousRecords) {
    DeepVolume deep;
    MemoryVolume volume = deep.layout.Volume();
    DeepScanRun run;
    ASSERT_EQ(run.Scan(volume, deep.layout, ScanDepth::Deep), CommandOutcome::Done);
    // The listed file is not carved again, the picture in a used cluster is not read at all.
    const std::string carved = "/(carved)/png/F" + std::to_string(kCarvedCluster * 8) + ".PNG";
    EXPECT_EQ(run.rows, (std::set<std::string>{"//listed.png", carved, "/(previous file system)/old.txt"}));
    EXPECT_EQ(run.host.Boxes(), std::vector<std::string>{"product: 3 files found"});
    ASSERT_FALSE(run.host.details.empty());
    EXPECT_TRUE(run.host.details.back().starts_with("Deep scan: ")) << run.host.details.back();
}

TEST(NtfsDeepScan, APreviousRecordsFileRestoresFromItsRecord) {
    DeepVolume deep;
    MemoryVolume volume = deep.layout.Volume();
    DeepScanRun run;
    ASSERT_EQ(run.Scan(volume, deep.layout, ScanDepth::Deep), CommandOutcome::Done);
    std::optional<FoundFile> old;
    for (std::size_t row = 0; row < run.session.foundFiles().size(); ++row)
        if (run.session.foundFiles()[row].name.str() == u"old.txt") old = run.session.foundFiles().Copy(row);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->conditionPercent, 100);
    auto layout = LayoutOn(volume, deep.layout.BootSector(), *old);
    ASSERT_TRUE(layout.ok());
    ASSERT_EQ(layout->extents.size(), 1U);
    EXPECT_EQ(layout->realSize, deep.oldContents.size());
    // Once the record is overwritten, the row's file is no longer there to be written.
    deep.layout.PutBytes(kPreviousRecordCluster * deep.layout.ClusterSize(), Bytes(1024, 0));
    MemoryVolume overwritten = deep.layout.Volume();
    EXPECT_FALSE(LayoutOn(overwritten, deep.layout.BootSector(), *old).ok());
}

TEST(NtfsDeepScan, APreviousRecordsNamedStreamIsARowThatRestoresItsOwnBytes) {
    DeepVolume deep;
    const Bytes tag(26, 'z');
    Bytes old = FileRecordBytes(
        0x0001, {ResidentAttribute(0x30, FileNameValue(u"old.txt")), ResidentAttribute(0x80, deep.oldContents),
                 ResidentAttribute(0x80, tag, u"Zone.Identifier")});
    PutLe(old, 16, 3, 2);
    PutLe(old, 44, 40, 4);
    deep.layout.PutBytes(kPreviousRecordCluster * deep.layout.ClusterSize(), old);
    MemoryVolume volume = deep.layout.Volume();
    DeepScanRun run;
    ASSERT_EQ(run.Scan(volume, deep.layout, ScanDepth::Deep), CommandOutcome::Done);
    EXPECT_TRUE(run.rows.contains("/(previous file system)/old.txt"));
    std::optional<FoundFile> stream;
    for (std::size_t row = 0; row < run.session.foundFiles().size(); ++row)
        if (run.session.foundFiles()[row].name.str() == u"old.txt:Zone.Identifier")
            stream = run.session.foundFiles().Copy(row);
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->size, tag.size());
    auto layout = LayoutOn(volume, deep.layout.BootSector(), *stream);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(layout->realSize, tag.size());
}

TEST(NtfsDeepScan, ThePlainScanReadsNoFreeCluster) {
    DeepVolume deep;
    MemoryVolume volume = deep.layout.Volume();
    DeepScanRun run;
    ASSERT_EQ(run.Scan(volume, deep.layout, ScanDepth::Normal), CommandOutcome::Done);
    EXPECT_EQ(run.rows, std::set<std::string>{"//listed.png"});
}

// The plain scan's condition of a deleted file whose runs leave the volume (256 clusters of
// 4 KiB, all free but the first ten), and what its restore gives.
struct RunsCase {
    const char* name;
    std::vector<testing::TestRun> runs;
    std::uint64_t clusters;  // the file's size, in clusters
    bool withBitmap;
    std::int8_t percent;
    RestoreShortfall shortfall;
};

class NtfsRunsPastTheVolume : public ::testing::TestWithParam<RunsCase> {};

TEST_P(NtfsRunsPastTheVolume, AreDamageCountedAndRestoredOnlyOnTheVolume) {
    const RunsCase& c = GetParam();
    TestNtfsVolume layout{512, 8, 1024, 24, 1 << 20};
    const std::uint64_t volumeClusters = layout.bytes.size() / layout.ClusterSize();
    if (c.withBitmap) {
        Bytes bitmap(volumeClusters / 8, 0);
        bitmap[0] = 0xFF;
        bitmap[1] = 0x03;
        layout.PutRecord(6, FileRecordBytes(0x0001, {ResidentAttribute(0x30, FileNameValue(u"$Bitmap")),
                                                     ResidentAttribute(0x80, bitmap)}));
    }
    layout.PutRecord(
        20, FileRecordBytes(0, {ResidentAttribute(0x30, FileNameValue(u"far.bin")),
                                NonResidentAttribute(0x80, c.clusters * layout.ClusterSize(), EncodeRuns(c.runs))}));
    MemoryVolume volume = layout.Volume();
    DeepScanRun run;
    ASSERT_EQ(run.Scan(volume, layout, ScanDepth::Normal), CommandOutcome::Done);
    ASSERT_EQ(run.session.foundFiles().size(), 1u);
    const FoundFile far = run.session.foundFiles().Copy(0);
    EXPECT_EQ(far.conditionPercent, c.percent);
    EXPECT_EQ(far.shortfall, c.shortfall);

    auto placed = LayoutOn(volume, layout.BootSector(), far);
    ASSERT_TRUE(placed.ok());
    EXPECT_LE(placed->Length(), volume.Size());
    MemoryOutput output(volume.Size());
    testing::RecordingObserver observer;
    EXPECT_EQ(CopyLayout(volume, *placed, output, observer), ReadOutcome::Failed);
    ASSERT_FALSE(observer.problems.empty());
    EXPECT_EQ(observer.problems.back().kind, ProblemKind::Incomplete);
}

std::vector<testing::TestRun> TwoGigaclusterRuns() {
    std::vector<testing::TestRun> runs;
    for (std::int64_t i = 0; i < 32; ++i) runs.push_back({20 + i * 0x7FFFFFFF, 0x7FFFFFFF});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NtfsRunsPastTheVolume,
    ::testing::Values(
        RunsCase{"ThirtyTwoRunsOfTwoGigaclusters", TwoGigaclusterRuns(), std::uint64_t{32} * 0x7FFFFFFF, true, 0,
                 RestoreShortfall::RunsLeaveVolume},
        // Clusters 254-257 of a 256-cluster volume: half of the file lies past its end.
        RunsCase{"HalfPastTheEnd", {{254, 4}}, 4, true, 50, RestoreShortfall::RunsLeaveVolume},
        RunsCase{"HalfPastTheEndWithoutABitmap", {{254, 4}}, 4, false, 50, RestoreShortfall::RunsLeaveVolume},
        // Each run on the volume, together more clusters than it has: 256 of the 400 count.
        RunsCase{
            "RunsThatOutnumberTheVolume", {{20, 200}, {20, 200}}, 400, true, 64, RestoreShortfall::RunsLeaveVolume}),
    [](const auto& param) { return std::string(param.param.name); });

// One record of a previous file system, planted in the free space of a volume mkntfs made,
// claims 32 runs of 2^31 - 1 clusters each: 2^36 clusters on a volume of 2^14. Its row is
// listed as damaged, and its restore writes no more than the volume holds.
TEST(NtfsDeepScan, ARecordWhoseRunsLeaveTheVolumeIsDamagedAndBoundedByIt) {
    Bytes image = testing::FixtureBytes("ntfs-64m-empty");
    const BootSectorBytes boot = [&] {
        BootSectorBytes sector{};
        std::copy_n(image.begin(), sector.size(), sector.begin());
        return sector;
    }();
    std::vector<testing::TestRun> runs;
    for (std::int64_t i = 0; i < 32; ++i) runs.push_back({100 + i * 0x7FFFFFFF, 0x7FFFFFFF});
    constexpr std::uint64_t kClaimedBytes = std::uint64_t{32} * 0x7FFFFFFF * 4096;
    Bytes record = FileRecordBytes(0x0001, {ResidentAttribute(0x30, FileNameValue(u"huge.bin")),
                                            NonResidentAttribute(0x80, kClaimedBytes, EncodeRuns(runs))});
    PutLe(record, 16, 1, 2);
    PutLe(record, 44, 40, 4);
    constexpr std::size_t kPlanted = 48u << 20;  // free on a volume just formatted
    std::copy(record.begin(), record.end(), image.begin() + kPlanted);
    MemoryVolume volume(image);

    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.RunScan(NtfsReader(), volume, ByteView(boot), ScanDepth::Deep), CommandOutcome::Done);
    std::optional<FoundFile> huge;
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
        if (session.foundFiles()[row].name.str() == u"huge.bin") huge = session.foundFiles().Copy(row);
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->folder, u"/(previous file system)");
    EXPECT_EQ(huge->entryPosition, static_cast<std::int64_t>(kPlanted));
    EXPECT_EQ(huge->shortfall, RestoreShortfall::RunsLeaveVolume);
    EXPECT_EQ(huge->conditionPercent, 0);

    auto layout = LayoutOn(volume, ByteView(boot), *huge);
    ASSERT_TRUE(layout.ok());
    EXPECT_LE(layout->Length(), volume.Size());
    MemoryOutput output(volume.Size());
    testing::RecordingObserver observer;
    EXPECT_EQ(CopyLayout(volume, *layout, output, observer), ReadOutcome::Failed);
    EXPECT_LE(output.bytes().size(), volume.Size());
    ASSERT_FALSE(observer.problems.empty());
    EXPECT_EQ(observer.problems.back().kind, ProblemKind::Incomplete);
    EXPECT_EQ(observer.problems.back().shortfall, RestoreShortfall::RunsLeaveVolume);
}

// The volume bytes a row of the deep scan was found from: a previous file system's records, or
// a carved file's bytes.
std::vector<OffsetRange> FoundFrom(const FoundFile& row) {
    if (const auto* previous = row.Locator().As<PreviousRecordLocator>()) {
        std::vector<OffsetRange> records{{static_cast<std::uint64_t>(row.entryPosition),
                                          static_cast<std::uint64_t>(row.entryPosition) + previous->recordSize}};
        for (std::uint64_t extension : previous->extensionRecords)
            records.push_back({extension, extension + previous->recordSize});
        return records;
    }
    const auto start = static_cast<std::uint64_t>(row.position);
    return {{start, start + row.size}};
}

// 15 bad sectors in the old MFT of a reformatted volume, which lies in the current volume's
// free space: each failed read is read again sector by sector, so only the 15 records that lie
// on them are lost, and each bad sector is told once, with its byte range.
TEST(NtfsDeepScan, BadSectorsInTheFreeSpaceLoseOnlyWhatLiesOnThem) {
    const Bytes image = testing::FixtureBytes("ntfs-previous");
    BootSectorBytes boot{};
    std::copy_n(image.begin(), boot.size(), boot.begin());
    MemoryVolume sound(image);
    testing::RecordingHost soundHost;
    RecoverySession soundSession(soundHost);
    ASSERT_EQ(soundSession.RunScan(NtfsReader(), sound, ByteView(boot), ScanDepth::Deep), CommandOutcome::Done);
    std::vector<FoundFile> previous;
    for (std::size_t row = 0; row < soundSession.foundFiles().size(); ++row)
        if (soundSession.foundFiles()[row].Locator().As<PreviousRecordLocator>())
            previous.push_back(soundSession.foundFiles().Copy(row));
    ASSERT_GE(previous.size(), 150u);

    // The second sector of every tenth old record: 15 sectors, each in another 1 MiB read or not.
    MemoryVolume faulty(image);
    std::vector<std::uint64_t> badSectors;
    for (std::size_t i = 0; i < 15; ++i)
        badSectors.push_back(static_cast<std::uint64_t>(previous[i * previous.size() / 15].entryPosition) + 512);
    for (std::uint64_t sector : badSectors) faulty.FailReadsAt(sector, 512, EIO);
    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.RunScan(NtfsReader(), faulty, ByteView(boot), ScanDepth::Deep), CommandOutcome::Done);

    // Rows by name and where they were found: the bad sectors change nothing else about them.
    std::set<std::pair<std::u16string, std::int64_t>> kept, expected;
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
        kept.emplace(session.foundFiles()[row].name.str(), session.foundFiles()[row].entryPosition);
    std::size_t lost = 0;
    for (std::size_t row = 0; row < soundSession.foundFiles().size(); ++row) {
        const FoundFile file = soundSession.foundFiles().Copy(row);
        const std::vector<OffsetRange> from = FoundFrom(file);
        const bool onABadSector = std::any_of(from.begin(), from.end(), [&](const OffsetRange& range) {
            return std::any_of(badSectors.begin(), badSectors.end(),
                               [&](std::uint64_t sector) { return sector < range.end && range.start < sector + 512; });
        });
        if (onABadSector)
            ++lost;
        else
            expected.emplace(file.name.str(), file.entryPosition);
    }
    EXPECT_EQ(lost, 15u);
    EXPECT_EQ(kept, expected) << soundSession.foundFiles().size() << " rows without bad sectors";

    std::vector<std::string> told;
    for (std::uint64_t sector : badSectors)
        told.push_back("box product: The deep scan could not read bytes " + std::to_string(sector) + "-" +
                       std::to_string(sector + 511) + " of the volume; it went on after them.");
    std::vector<std::string> boxes;
    for (const std::string& call : host.calls)
        if (call.find("could not read bytes") != std::string::npos) boxes.push_back(call);
    EXPECT_EQ(boxes, told);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "system: 5"), 15);
}

}  // namespace
}  // namespace kestrova
