// Damaged images: for every fixture, a fixed-seed series of copies with bytes of its metadata
// flipped (the boot sector, MFT records, the FAT, directory clusters: whatever a clean scan
// reads), each scanned and every row restored. No copy may crash the program, make it read
// without end (each copy has a read budget far above what a clean scan needs) or write more
// than a row's own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "reliability_support.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::LedgerSession;
using testing::ReadLedger;
using testing::ReadRange;

constexpr const char* kImages[] = {"ntfs-512c",       "ntfs-4k",       "ntfs-64k",          "ntfs-4ksec",
                                   "fat32-tree",      "fat32-deltree", "fat32-32k-cluster", "fat32-64k-cluster",
                                   "fat32-4k-sector", "fat12-refused", "fat16-refused"};
constexpr int kCopiesPerImage = 24;
constexpr std::size_t kOutputCapacity = 16u << 20;

struct SweepCounts {
    std::size_t copies = 0, rows = 0, restored = 0, failedRestores = 0, failedScans = 0;
};

struct ScanResult {
    CommandOutcome outcome = CommandOutcome::Failed;
    std::size_t rows = 0;
};

// The metadata a clean scan reads, as read ranges merged where they touch: the bytes worth
// damaging. Big ranges (a whole FAT, a block of MFT records) are kept whole; the flips pick a
// range first, so a small directory cluster is hit as often as a large table.
std::vector<ReadRange> MetadataRanges(std::vector<std::uint8_t> bytes) {
    MemoryVolume volume(std::move(bytes));
    ReadLedger ledger;
    ledger.keepRanges = true;
    testing::RecordingHost host;
    RecoverySession session(host);
    LedgerSession wiring(session, volume, ledger, kOutputCapacity);
    (void)session.OnScanDisk(std::string("image"));
    std::vector<ReadRange> ranges = ledger.ranges;
    std::sort(ranges.begin(), ranges.end(), [](const ReadRange& a, const ReadRange& b) { return a.offset < b.offset; });
    std::vector<ReadRange> merged;
    for (const ReadRange& range : ranges) {
        if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length)
            merged.back().length = std::max(merged.back().length, range.offset + range.length - merged.back().offset);
        else
            merged.push_back(range);
    }
    return merged;
}

// Scans the damaged copy and restores every row; checks the bounds as it goes.
void ScanAndRestoreEverything(MemoryVolume& volume, const std::string& what, SweepCounts& counts) {
    ReadLedger ledger;
    // A clean scan and restore of the largest fixture needs a few thousand reads.
    ledger.readBudget = 200000;
    testing::RecordingHost host;
    RecoverySession session(host);
    LedgerSession wiring(session, volume, ledger, kOutputCapacity);
    host.saveReply = "restored";
    const CommandOutcome scan = session.OnScanDisk(std::string("image"));
    if (scan != CommandOutcome::Done) ++counts.failedScans;
    EXPECT_FALSE(session.IsProcessing()) << what;
    const std::size_t rows = session.foundFiles().size();
    counts.rows += rows;
    for (std::size_t row = 0; row < rows; ++row) {
        const FoundFile file = session.foundFiles().Copy(row);
        const CommandOutcome restore = session.OnRestoreFile(row, std::string("image"));
        ASSERT_NE(wiring.lastOutput, nullptr) << what;
        ++counts.restored;
        if (restore != CommandOutcome::Done) ++counts.failedRestores;
        // A restore writes at most the file's listed size: its data stream, or its entry's size.
        EXPECT_LE(wiring.lastOutput->bytes().size(), file.size) << what << " row " << row;
        wiring.lastOutput.reset();
    }
    EXPECT_FALSE(ledger.overBudget) << what << ": " << ledger.reads << " reads";
}

TEST(DamageSweep, FlippedMetadataNeverCrashesHangsOrOverwrites) {
    SweepCounts counts;
    for (std::size_t image = 0; image < std::size(kImages); ++image) {
        const std::string name = kImages[image];
        MemoryVolume volume(testing::FixtureBytes(name));
        const std::vector<ReadRange> metadata = MetadataRanges(volume.bytes());
        ASSERT_FALSE(metadata.empty()) << name;
        std::mt19937 random(static_cast<std::uint32_t>(20260 + image));
        for (int copy = 0; copy < kCopiesPerImage; ++copy) {
            // 1 to 64 flips, each a random non-zero XOR of one byte of one metadata range; the
            // bytes are put back after the copy, so the image is never copied whole.
            const int flips = 1 << (copy % 7);
            std::vector<std::pair<std::size_t, std::uint8_t>> saved;
            for (int flip = 0; flip < flips; ++flip) {
                const ReadRange& range = metadata[random() % metadata.size()];
                const std::size_t at = static_cast<std::size_t>(range.offset + random() % range.length);
                saved.emplace_back(at, volume.bytes()[at]);
                volume.bytes()[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
            }
            ScanAndRestoreEverything(volume, name + " copy " + std::to_string(copy), counts);
            ++counts.copies;
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) volume.bytes()[it->first] = it->second;
        }
    }
    std::cout << "damage sweep: " << std::size(kImages) << " images, " << counts.copies << " damaged copies, "
              << counts.failedScans << " scans ended early, " << counts.rows << " rows, " << counts.restored
              << " restored, " << counts.failedRestores << " restores failed\n";
    RecordProperty("images", static_cast<int>(std::size(kImages)));
    RecordProperty("copies", static_cast<int>(counts.copies));
    RecordProperty("rows_restored", static_cast<int>(counts.restored));
    RecordProperty("restores_failed", static_cast<int>(counts.failedRestores));
    EXPECT_EQ(counts.copies, std::size(kImages) * kCopiesPerImage);
    EXPECT_GT(counts.restored, 0u);
}

}  // namespace
}  // namespace kestrova
