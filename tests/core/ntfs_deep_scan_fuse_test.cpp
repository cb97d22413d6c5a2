// The NTFS deep scan of a reformatted volume through a FUSE file system whose reads fail over 15
// sectors of the old MFT, as a failing disk's do: the scan reads each failed read again through
// the kernel, one device block at a time, and loses only the records on the bad sectors. Skips
// where FUSE is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging_test_support.h"
#include "recovery/session.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Rows = std::set<std::pair<std::u16string, std::int64_t>>;  // name, where it was found

Rows RowsOf(const RecoverySession& session) {
    Rows rows;
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
        rows.emplace(session.foundFiles()[row].name.str(), session.foundFiles()[row].entryPosition);
    return rows;
}

TEST(NtfsDeepScanFuse, FifteenBadSectorsLoseTheFifteenRecordsOnThemOnly) {
    const fs::path folder = testing::TempDir("ntfs-deep-fuse");
    const fs::path image = folder / "previous.img";
    testing::WriteFile(image, testing::FixtureBytes("ntfs-previous"));

    testing::RecordingHost soundHost;
    RecoverySession sound(soundHost);
    ASSERT_EQ(sound.OnDeepScanDisk(image.string()), CommandOutcome::Done);
    std::vector<FoundFile> previous;
    for (std::size_t row = 0; row < sound.foundFiles().size(); ++row)
        if (const auto* locator = sound.foundFiles()[row].Locator().As<PreviousRecordLocator>();
            locator != nullptr && locator->extensionRecords.empty())
            previous.push_back(sound.foundFiles().Copy(row));
    ASSERT_GE(previous.size(), 150u);

    // The second sector of 15 records spread over the old MFT.
    std::vector<testing::ByteRange> bad;
    Rows expected = RowsOf(sound);
    for (std::size_t i = 0; i < 15; ++i) {
        const FoundFile& lost = previous[i * previous.size() / 15];
        bad.push_back({static_cast<std::uint64_t>(lost.entryPosition) + 512, 512});
        expected.erase({lost.name.str(), lost.entryPosition});
    }
    std::string whyNot;
    std::optional<testing::FaultyMount> mount = testing::FaultyMount::Mount(image, bad, folder, whyNot);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;

    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnDeepScanDisk(mount->file().string()), CommandOutcome::Done);
    EXPECT_EQ(RowsOf(session), expected) << sound.foundFiles().size() << " rows from the sound image";
    std::vector<std::string> told, expectedTold;
    for (const std::string& call : host.calls)
        if (call.find("could not read bytes") != std::string::npos) told.push_back(call);
    for (const testing::ByteRange& range : bad)
        expectedTold.push_back("box product: The deep scan could not read bytes " + std::to_string(range.offset) + "-" +
                               std::to_string(range.offset + range.length - 1) +
                               " of the volume; it went on after them.");
    EXPECT_EQ(told, expectedTold) << "each bad sector once, with its bytes";
}

}  // namespace
}  // namespace kestrova
