// Damaged volumes: records, attributes and run lists with bytes changed at random. Whatever
// the bytes, the scan and the restore of every row end, stay inside their buffers (the
// sanitizer build checks that) and never claim a restore that was not whole.
#include <gtest/gtest.h>

#include <random>

#include "ntfs/ntfs_reader.h"
#include "ntfs_test_volume.h"
#include "recovery/session.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::Bytes;
using testing::EncodeRuns;
using testing::NonResidentAttribute;
using testing::ResidentAttribute;

TEST(NtfsDamage, RandomBytesInTheMftNeverBreakTheScanOrTheRestore) {
    testing::TestNtfsVolume layout(512, 8, 1024, 16, 256 << 10);
    for (std::size_t i = 1; i < 16; ++i) {
        Bytes data = i % 3 == 0 ? ResidentAttribute(0x80, Bytes(40 * i, 'r'), i % 2 ? u"" : u"s")
                                : NonResidentAttribute(0x80, 3000 * i, EncodeRuns({{20, 1}, {-1, 2}, {24, 3}}));
        layout.PutRecord(i, testing::DeletedFileRecord(u"file", data));
    }
    const BootSectorBytes boot = layout.BootSector();
    std::mt19937 random(20261215);
    const std::uint64_t mftStart = layout.MftOffset(), mftLength = 16 * 1024;
    for (int round = 0; round < 600; ++round) {
        MemoryVolume volume = layout.Volume();
        // A few bytes anywhere in the MFT, or a whole 16-byte stretch set to 0x00 or 0xFF.
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) {
            const std::uint64_t at = mftStart + random() % mftLength;
            if (random() % 4 == 0) {
                const std::uint8_t fill = random() % 2 ? 0xFF : 0x00;
                for (std::uint64_t k = 0; k < 16 && at + k < mftStart + mftLength; ++k) volume.bytes()[at + k] = fill;
            } else {
                volume.bytes()[at] = static_cast<std::uint8_t>(random());
            }
        }
        testing::RecordingHost host;
        RecoverySession session(host);
        CommandOutcome scanned = session.RunScan(NtfsReader(), volume, boot);
        ASSERT_TRUE(scanned == CommandOutcome::Done || scanned == CommandOutcome::Failed) << round;
        for (const RowView& file : session.foundFiles()) {
            MemoryOutput output(1 << 20);
            host.calls.clear();
            CommandOutcome restored = session.RunRestore(volume, boot, file.Copy(), output);
            if (restored == CommandOutcome::Done) {
                EXPECT_TRUE(host.Boxes().empty()) << round;
            } else {
                EXPECT_FALSE(host.Boxes().empty()) << "a failed restore is shown, round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova
