// A row's locator: scans make rows that find their entry or record again, the rarer kinds
// restore exactly the bytes they name (after the entry check where there is an entry), a kind a
// reader does not read writes nothing, and a row stays small.
#include <gtest/gtest.h>

#include <algorithm>

#include "recovery/file_system_dispatch.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

using testing::RecordingObserver;
using Bytes = std::vector<std::uint8_t>;

struct Restored {
    ReadOutcome outcome;
    Bytes bytes;
    std::vector<ReadProblem> problems;
};

Restored RestoreOn(MemoryVolume& volume, const FoundFile& file) {
    auto head = ReadVolumeHead(volume);
    EXPECT_TRUE(head.ok());
    MemoryOutput output;
    RecordingObserver observer;
    const ReadOutcome outcome = RestoreFoundFile(volume, ByteView(head.value()), file, output, observer);
    return {outcome, output.bytes(), observer.problems};
}

std::vector<FoundFile> ScanRows(const std::string& fixture) {
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(testing::FixtureImage(fixture).string()), CommandOutcome::Done);
    std::vector<FoundFile> rows;
    for (std::size_t i = 0; i < session.foundFiles().size(); ++i) rows.push_back(session.foundFiles().Copy(i));
    return rows;
}

const FoundFile& RowNamed(const std::vector<FoundFile>& rows, std::u16string_view name) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const FoundFile& file) { return file.name == name; });
    EXPECT_NE(row, rows.end());
    return *row;
}

// A row is a million times in memory; its locator costs one pointer.
TEST(RowLocator, ARowStaysSmall) { EXPECT_LE(sizeof(FoundFile), 192u); }

TEST(RowLocator, ScansListEntryRows) {
    for (const char* fixture : {"ntfs-512c", "fat32-tree", "fat16-card"}) {
        const std::vector<FoundFile> rows = ScanRows(fixture);
        ASSERT_FALSE(rows.empty()) << fixture;
        // A named stream's row finds its file's record and names the stream.
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const FoundFile& row) {
            const NamedStreamLocator* stream = row.Locator().As<NamedStreamLocator>();
            return row.Locator().IsEntry() || (stream != nullptr && row.name.view().ends_with(u":" + stream->stream));
        })) << fixture;
    }
    // The card's woven and fragmented files lost their chains: they keep the clusters the scan
    // gave them; every other row is its own entry.
    const std::vector<FoundFile> rows = ScanRows("exfat-card");
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(),
                      [](const FoundFile& row) { return row.Locator().As<AssignedClustersLocator>() != nullptr; }),
        2);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const FoundFile& row) {
        return row.Locator().IsEntry() || row.Locator().As<AssignedClustersLocator>() != nullptr;
    }));
}

struct AssignedCase {
    const char* label;
    const char* fixture;
    const char16_t* name;
};

class AssignedClusters : public ::testing::TestWithParam<AssignedCase> {};

// The clusters a scan assigns after its walk are what the restore reads, in their order, and
// the row's entry is still checked first.
TEST_P(AssignedClusters, RestoreReadsExactlyTheAssignedExtents) {
    const AssignedCase& c = GetParam();
    MemoryVolume volume(testing::FixtureBytes(c.fixture));
    FoundFile file = RowNamed(ScanRows(c.fixture), c.name);
    const Restored sound = RestoreOn(volume, file);
    ASSERT_EQ(sound.outcome, ReadOutcome::Done);
    ASSERT_GE(sound.bytes.size(), 8192u);

    // Where the file's first 8 KiB lie; assigned as their second 4 KiB, then their first, then
    // the rest of the file as it lies.
    const Bytes& disk = volume.bytes();
    const auto found = std::search(disk.begin(), disk.end(), sound.bytes.begin(), sound.bytes.begin() + 8192);
    ASSERT_NE(found, disk.end());
    const auto start = static_cast<std::uint64_t>(found - disk.begin());
    file.extras.SetLocator(
        AssignedClustersLocator{{{start + 4096, 4096}, {start, 4096}, {start + 8192, file.size}}, true});
    const Restored assigned = RestoreOn(volume, file);
    EXPECT_EQ(assigned.outcome, ReadOutcome::Done);
    Bytes expected = sound.bytes;
    std::rotate(expected.begin(), expected.begin() + 4096, expected.begin() + 8192);
    EXPECT_TRUE(assigned.bytes == expected);

    // An entry overwritten since the scan: nothing is read, whatever the clusters.
    file.name = u"OTHER.BIN";
    const Restored changed = RestoreOn(volume, file);
    EXPECT_EQ(changed.outcome, ReadOutcome::Failed);
    EXPECT_TRUE(changed.bytes.empty());
    ASSERT_EQ(changed.problems.size(), 1u);
    EXPECT_EQ(changed.problems[0].kind, ProblemKind::EntryChanged);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AssignedClusters,
                         ::testing::Values(AssignedCase{"Fat32", "fat32-tree", u"?IG.BIN"},
                                           AssignedCase{"ExFat", "exfat-card", u"contiguous.bin"}),
                         [](const auto& param) { return std::string(param.param.label); });

// A carved extent needs no file system: its bytes as they lie, on a volume no reader takes.
TEST(RowLocator, ACarvedExtentRestoresItsBytesFromAnyVolume) {
    Bytes bytes(64 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    MemoryVolume volume(bytes);
    FoundFile file;
    file.name = u"f8.jpg";
    file.size = 10000;
    file.extras.SetLocator(CarvedExtentLocator{4096, 10000});
    const Restored carved = RestoreOn(volume, file);
    EXPECT_EQ(carved.outcome, ReadOutcome::Done);
    EXPECT_TRUE(carved.bytes == Bytes(bytes.begin() + 4096, bytes.begin() + 4096 + 10000));
}

// A kind the row's reader does not read is refused before anything is written.
TEST(RowLocator, AKindTheReaderDoesNotReadWritesNothing) {
    MemoryVolume volume(testing::FixtureBytes("ntfs-512c"));
    FoundFile file = RowNamed(ScanRows("ntfs-512c"), u"big3m.bin");
    // Clusters assigned after a walk are the FAT family's kind; no NTFS row has them.
    file.extras.SetLocator(AssignedClustersLocator{{VolumeSpan{0, 4096}}, false, 0});
    const Restored restored = RestoreOn(volume, file);
    EXPECT_EQ(restored.outcome, ReadOutcome::Failed);
    EXPECT_TRUE(restored.bytes.empty());
    ASSERT_EQ(restored.problems.size(), 1u);
    EXPECT_EQ(restored.problems[0].kind, ProblemKind::NotThisFileSystem);
    EXPECT_EQ(restored.problems[0].subject, ProblemSubject::Locator);
}

}  // namespace
}  // namespace kestrova
