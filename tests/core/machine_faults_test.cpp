// Faults of the machine rather than of the bytes: every read that a scan or a restore of a real
// image makes is failed in turn, and the output fills up at chosen points. Each failure must be
// shown to the user, end or skip only what it touches, and never pass for success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "imaging/create_image.h"
#include "reliability_support.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

using testing::LedgerSession;
using testing::ReadLedger;
using testing::ReadRange;
using testing::RecordingHost;

constexpr std::size_t kCapacity = 64u << 20;

bool ShowedSystemText(const RecordingHost& host) {
    const auto boxes = host.Boxes();
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const std::string& box) { return box.rfind("system: ", 0) == 0; });
}

// At most count of the ranges, spread evenly, so a long MFT does not make the test slow.
std::vector<ReadRange> Spread(const std::vector<ReadRange>& ranges, std::size_t count) {
    if (ranges.size() <= count) return ranges;
    std::vector<ReadRange> picked;
    for (std::size_t i = 0; i < count; ++i) picked.push_back(ranges[i * ranges.size() / count]);
    return picked;
}

// One session over an image, with the read ledger and the outputs of its restores.
struct CommandRun {
    explicit CommandRun(MemoryVolume& volume, std::size_t capacity = kCapacity)
        : wiring(session, volume, ledger, capacity) {
        host.saveReply = "restored";
    }
    std::set<std::pair<std::u16string, std::int64_t>> Rows() const {
        std::set<std::pair<std::u16string, std::int64_t>> rows;
        for (std::size_t i = 0; i < session.foundFiles().size(); ++i)
            rows.emplace(session.foundFiles()[i].name, session.foundFiles()[i].entryPosition);
        return rows;
    }
    RecordingHost host;
    RecoverySession session{host};
    ReadLedger ledger;
    LedgerSession wiring;
};

class MachineFaults : public ::testing::TestWithParam<const char*> {};

// Every read of the scan, failed: the system's text is shown, the scan ends or goes on, and
// what it lists is a part of what the sound scan lists.
TEST_P(MachineFaults, EveryFailedReadOfTheScanIsShown) {
    MemoryVolume volume(testing::FixtureBytes(GetParam()));
    CommandRun clean(volume);
    clean.ledger.keepRanges = true;
    ASSERT_EQ(clean.session.OnScanDisk(std::string("image")), CommandOutcome::Done);
    const auto cleanRows = clean.Rows();
    for (const ReadRange& range : Spread(clean.ledger.ranges, 48)) {
        CommandRun faulty(volume);
        faulty.ledger.failing = range;
        const CommandOutcome outcome = faulty.session.OnScanDisk(std::string("image"));
        const std::string what = "read at " + std::to_string(range.offset);
        EXPECT_FALSE(faulty.session.IsProcessing()) << what;
        const auto rows = faulty.Rows();
        // A failed read that costs rows is always shown; only the reads behind the added
        // columns ($Bitmap for the condition) may fail quietly, leaving that column unknown.
        if (!ShowedSystemText(faulty.host)) {
            EXPECT_EQ(rows, cleanRows) << what;
        }
        EXPECT_TRUE(std::includes(cleanRows.begin(), cleanRows.end(), rows.begin(), rows.end())) << what;
        if (outcome == CommandOutcome::Done) {
            EXPECT_LE(rows.size(), cleanRows.size()) << what;
        }
    }
}

// Every read of each restore, failed: the restore fails with the system's text, and what it
// wrote is never more than the sound restore writes, with zeros only where reads failed.
TEST_P(MachineFaults, EveryFailedReadOfARestoreFailsItVisibly) {
    MemoryVolume volume(testing::FixtureBytes(GetParam()));
    CommandRun scan(volume);
    ASSERT_EQ(scan.session.OnScanDisk(std::string("image")), CommandOutcome::Done);
    std::size_t restoresChecked = 0;
    for (std::size_t row = 0; row < scan.session.foundFiles().size() && restoresChecked < 6; ++row) {
        if (scan.session.foundFiles()[row].size == 0) continue;
        ++restoresChecked;
        scan.ledger = ReadLedger{};
        scan.ledger.keepRanges = true;
        ASSERT_EQ(scan.session.OnRestoreFile(row, std::string("image")), CommandOutcome::Done) << row;
        const std::vector<std::uint8_t> sound = scan.wiring.lastOutput->bytes();
        const std::vector<ReadRange> reads = scan.ledger.ranges;
        for (const ReadRange& range : Spread(reads, 16)) {
            scan.ledger = ReadLedger{};
            scan.ledger.failing = range;
            scan.host.calls.clear();
            const std::string what = "row " + std::to_string(row) + ", read at " + std::to_string(range.offset);
            EXPECT_EQ(scan.session.OnRestoreFile(row, std::string("image")), CommandOutcome::Failed) << what;
            EXPECT_TRUE(ShowedSystemText(scan.host)) << what;
            const std::vector<std::uint8_t>& written = scan.wiring.lastOutput->bytes();
            EXPECT_LE(written.size(), sound.size()) << what;
            // Every byte is the sound restore's, or a zero in place of one that could not be read.
            EXPECT_TRUE(
                std::equal(written.begin(), written.end(), sound.begin(),
                           [](std::uint8_t got, std::uint8_t soundByte) { return got == soundByte || got == 0; }))
                << what;
        }
    }
    EXPECT_GT(restoresChecked, 0u);
}

// An output that fills up at no byte, half-way and one byte short: the restore fails with the
// system's text for a full disk, and what was written is the start of the file.
TEST_P(MachineFaults, AFullOutputFailsTheRestoreVisibly) {
    MemoryVolume volume(testing::FixtureBytes(GetParam()));
    CommandRun scan(volume);
    ASSERT_EQ(scan.session.OnScanDisk(std::string("image")), CommandOutcome::Done);
    std::size_t checked = 0;
    for (std::size_t row = 0; row < scan.session.foundFiles().size() && checked < 6; ++row) {
        const FoundFile file = scan.session.foundFiles().Copy(row);
        if (file.size < 2) continue;
        ++checked;
        ASSERT_EQ(scan.session.OnRestoreFile(row, std::string("image")), CommandOutcome::Done);
        const std::vector<std::uint8_t> sound = scan.wiring.lastOutput->bytes();
        for (std::uint64_t capacity : {std::uint64_t{0}, file.size / 2, file.size - 1}) {
            CommandRun full(volume, static_cast<std::size_t>(capacity));
            full.session.foundFiles() = scan.session.foundFiles();
            const std::string what = "row " + std::to_string(row) + ", room for " + std::to_string(capacity);
            EXPECT_EQ(full.session.OnRestoreFile(row, std::string("image")), CommandOutcome::Failed) << what;
            EXPECT_EQ(full.host.Boxes(), std::vector<std::string>{"system: 28"}) << what;
            const std::vector<std::uint8_t>& written = full.wiring.lastOutput->bytes();
            EXPECT_LE(written.size(), capacity) << what;
            EXPECT_TRUE(std::equal(written.begin(), written.end(), sound.begin())) << what;
        }
    }
    EXPECT_GT(checked, 0u);
}

// The real full disk: /dev/full takes no byte, through the output file that a user's restore
// opens.
TEST_P(MachineFaults, RestoringOntoAFullDeviceFailsWithItsText) {
    const std::string image = testing::FixtureImage(GetParam()).string();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    std::size_t row = 0;
    while (row < session.foundFiles().size() && session.foundFiles()[row].size == 0) ++row;
    ASSERT_LT(row, session.foundFiles().size());
    host.saveReply = "/dev/full";
    host.calls.clear();
    EXPECT_EQ(session.OnRestoreFile(row, image), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: 28"});
}

INSTANTIATE_TEST_SUITE_P(Images, MachineFaults,
                         ::testing::Values("ntfs-512c", "ntfs-4ksec", "fat32-tree", "fat32-64k-cluster"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The boot sector cannot be read, or the volume is shorter than one: the scan and the restore
// say "Can't read boot sector" after the system's text and touch nothing else.
TEST(MachineFaultsSession, AnUnreadableBootSectorEndsScanAndRestore) {
    for (bool shortVolume : {false, true}) {
        MemoryVolume volume(testing::FixtureBytes("fat32-64k-cluster"));
        CommandRun run(volume);
        ASSERT_EQ(run.session.OnScanDisk(std::string("image")), CommandOutcome::Done);
        const std::size_t rows = run.session.foundFiles().size();
        if (shortVolume)
            volume.bytes().resize(300);
        else
            run.ledger.failing = {0, 512};
        run.host.calls.clear();
        EXPECT_EQ(run.session.OnScanDisk(std::string("image")), CommandOutcome::Failed);
        EXPECT_EQ(run.session.OnRestoreFile(0, std::string("image")), CommandOutcome::Failed);
        const std::string code = "system: 5";
        EXPECT_EQ(run.host.Boxes(), (std::vector<std::string>{code, "product: Can't read boot sector", code,
                                                              "product: Can't read boot sector"}));
        EXPECT_EQ(run.session.foundFiles().size(), rows);  // the earlier rows stay
        EXPECT_TRUE(run.wiring.lastOutput->bytes().empty());
    }
}

// Create image whose very first read fails: the failure is shown and no image file is left
// that could pass for the volume's copy.
TEST(MachineFaultsSession, CreateImageWhoseFirstReadFails) {
    MemoryVolume volume(testing::FixtureBytes("fat32-64k-cluster"));
    const std::filesystem::path folder = testing::TempDir("first-read");
    CommandRun run(volume);
    run.ledger.failing = {0, 1};
    run.session.createOutput = CreateOutputFile;
    run.host.folderReply = folder.string();
    DriveSizeMap driveSizes;
    EXPECT_EQ(OnCreateImage(run.session, std::string("image"), driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(run.host.Boxes(), std::vector<std::string>{"system: 5"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace kestrova
