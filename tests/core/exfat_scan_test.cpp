// The exFAT reader end to end on the card made by mkfs.exfat and exfat-fuse, through the
// session: every deleted file of the manifest is listed with its whole name, size, folder and
// times, and restores to its SHA-256 where its clusters are still its own; hand-changed copies
// of the card for a deleted set across a cluster boundary, chains that loop and a layout that
// can't be.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/format_text.h"
#include "base/text.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_table.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

std::map<std::string, std::int64_t> ManifestTimes() {
    std::map<std::string, std::int64_t> times;
    std::ifstream in(std::string(KESTROVA_FIXTURE_DIR) + "/exfat-card.manifest");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# mtime ", 0) != 0) continue;
        const std::size_t space = line.find(' ', 8);
        times[line.substr(space + 1)] = std::stoll(line.substr(8, space - 8));
    }
    return times;
}

std::string PathOf(const RowView& file) {
    return (file.folder == u"/" ? "" : ToUtf8(file.folder)) + "/" + ToUtf8(file.name);
}

// The rows of a scan by their whole path.
std::map<std::string, std::size_t> RowsByPath(const Fat32Harness& harness) {
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row)
        rows[PathOf(harness.session.foundFiles()[row])] = row;
    return rows;
}

std::vector<testing::ManifestEntry> DeletedFiles() {
    std::vector<testing::ManifestEntry> deleted;
    for (const auto& entry : testing::ReadManifest("exfat-card"))
        if (entry.state == "deleted") deleted.push_back(entry);
    return deleted;
}

TEST(ExfatScan, EveryDeletedFileIsListedWithItsWholeNameSizeFolderAndTimes) {
    Fat32Harness harness(testing::FixtureImage("exfat-card"));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    const auto times = ManifestTimes();
    const auto deleted = DeletedFiles();
    EXPECT_EQ(rows.size(), deleted.size());
    EXPECT_EQ(harness.host.Boxes(),
              std::vector<std::string>{"product: " + std::to_string(deleted.size()) + " files found"});
    for (const auto& entry : deleted) {
        auto found = rows.find(entry.path);
        ASSERT_NE(found, rows.end()) << entry.path;
        const FoundFile file = harness.session.foundFiles().Copy(found->second);
        EXPECT_EQ(file.fileSystem, FileSystemKind::ExFat);
        EXPECT_EQ(file.size, entry.size) << entry.path;
        EXPECT_TRUE(file.longName.empty()) << "exFAT keeps no short name: the listed name is whole";
        // The UTC offset is valid on every entry: the export's moment is the manifest's.
        EXPECT_TRUE(file.hasUnixTime) << entry.path;
        EXPECT_EQ(file.unixTime, times.at(entry.path)) << entry.path;
    }
    // The row shows the local time as recorded: written in Berlin in winter, UTC + 1 h.
    const FoundFile photo = harness.session.foundFiles().Copy(rows.at("/Old photos/beach at noon.jpg"));
    EXPECT_EQ(ToUtf8(FormatTimeText(photo.time)), "2016.08.09 11:00:00");
}

TEST(ExfatScan, RowsRestoreToTheirSha256WhereTheirClustersAreFree) {
    Fat32Harness harness(testing::FixtureImage("exfat-card"));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    std::size_t exact = 0;
    for (const auto& entry : DeletedFiles()) {
        const std::size_t row = rows.at(entry.path);
        const FoundFile file = harness.session.foundFiles().Copy(row);
        EXPECT_EQ(harness.Restore(row), CommandOutcome::Done) << entry.path;
        EXPECT_EQ(harness.output.bytes().size(), entry.size) << entry.path;
        // A deleted chained file's chain was zeroed with it: its clusters after the first are
        // given out after the walk, skipping those in use and those of other deleted files, so
        // the fragmented and the woven files come back whole too.
        if (file.conditionPercent == 100) {
            EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << entry.path;
            ++exact;
        } else {
            EXPECT_TRUE(entry.path == "/fragmented.bin" || entry.path == "/woven b.bin") << entry.path;
        }
    }
    EXPECT_EQ(exact, DeletedFiles().size());
}

// A copy of the card with its decoders at hand, to change what no driver writes.
class ExfatCardCopy : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_ = testing::FixtureBytes("exfat-card");
        auto geometry = MakeExfatGeometry(DecodeExfatBootSector(ByteView(bytes_).Sub(0, 512)), bytes_.size());
        ASSERT_TRUE(geometry.ok());
        geometry_ = *geometry;
        MemoryVolume volume(bytes_);
        auto table = LoadExfatTable(volume, geometry_);
        ASSERT_TRUE(table.ok());
        table_ = std::move(*table);
    }

    // The cluster whose bytes hold the UTF-16 text.
    std::uint32_t ClusterHolding(const std::u16string& text) const {
        std::vector<std::uint8_t> needle;
        for (char16_t unit : text) {
            needle.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            needle.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        auto at = std::search(bytes_.begin(), bytes_.end(), needle.begin(), needle.end());
        EXPECT_NE(at, bytes_.end());
        const auto offset = static_cast<std::uint64_t>(at - bytes_.begin());
        return static_cast<std::uint32_t>((offset - geometry_.heapStart) / geometry_.clusterSize + 2);
    }

    void SetFat(std::uint32_t cluster, std::uint32_t value) {
        StoreLe(bytes_, geometry_.fatPosition + 4 * std::uint64_t{cluster}, value, 4);
    }

    std::vector<std::uint8_t> bytes_;
    ExfatGeometry geometry_;
    Fat32Table table_;
};

TEST_F(ExfatCardCopy, ADeletedSetAcrossAClusterBoundaryIsListedAndRestored) {
    // "Many" spans two clusters that are not neighbours; the set of file 26 starts in the first
    // and ends in the second. Deleting it clears the in-use bit of each of its entries.
    const std::uint32_t first = ClusterHolding(u"entry number 01");
    const std::uint32_t second = table_.NextCluster(first);
    ASSERT_TRUE(geometry_.IsCluster(second));
    ASSERT_NE(second, first + 1);
    std::vector<std::uint8_t> folder(
        bytes_.begin() + static_cast<std::ptrdiff_t>(geometry_.ClusterPosition(first)),
        bytes_.begin() + static_cast<std::ptrdiff_t>(geometry_.ClusterPosition(first) + geometry_.clusterSize));
    folder.insert(
        folder.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(geometry_.ClusterPosition(second)),
        bytes_.begin() + static_cast<std::ptrdiff_t>(geometry_.ClusterPosition(second) + geometry_.clusterSize));
    const std::u16string name = u"entry number 26 with a long name.txt";
    ExfatDirectoryReader reader(folder);
    bool crossed = false;
    while (auto item = reader.Next()) {
        if (item->kind != ExfatDirectoryItem::Kind::FileSet || item->decoding.set.name != name) continue;
        for (std::size_t entry = 0; entry < item->decoding.set.entryCount(); ++entry) {
            const std::uint64_t offset = item->offset + entry * kExfatEntrySize;
            const bool inSecond = offset >= geometry_.clusterSize;
            crossed = crossed || (inSecond && entry > 0 && offset - kExfatEntrySize < geometry_.clusterSize);
            const std::uint64_t position = inSecond ? geometry_.ClusterPosition(second) + offset - geometry_.clusterSize
                                                    : geometry_.ClusterPosition(first) + offset;
            bytes_[position] &= 0x7F;
        }
    }
    ASSERT_TRUE(crossed);

    Fat32Harness harness(bytes_);
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    auto row = rows.find("/Many/" + ToUtf8(name));
    ASSERT_NE(row, rows.end());
    // Only the entries were marked deleted: the bitmap still holds the file's clusters, so the
    // restore writes them and then says they may be another file's.
    harness.Restore(row->second);
    for (const auto& entry : testing::ReadManifest("exfat-card"))
        if (entry.path == "/Many/" + ToUtf8(name)) {
            EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256);
        }
}

TEST_F(ExfatCardCopy, BytesPastTheValidDataLengthRestoreAsZeros) {
    // contiguous.bin's set in the root, its valid data length cut to 1000 bytes and its set
    // checksum made again (with the in-use bits put back, as for every deleted set).
    const std::uint64_t root = geometry_.ClusterPosition(geometry_.rootCluster);
    ExfatDirectoryReader reader(ByteView(bytes_).Sub(root, geometry_.clusterSize));
    std::uint64_t setPosition = 0;
    std::size_t setBytes = 0;
    while (auto item = reader.Next()) {
        if (item->kind == ExfatDirectoryItem::Kind::FileSet && item->decoding.set.name == u"contiguous.bin") {
            setPosition = root + item->offset;
            setBytes = item->decoding.set.entryCount() * kExfatEntrySize;
        }
    }
    ASSERT_NE(setPosition, 0u);
    StoreLe(bytes_, setPosition + kExfatEntrySize + 8, 1000, 8);
    StoreLe(bytes_, setPosition + 2, ExfatSetChecksum(ByteView(bytes_).Sub(setPosition, setBytes), true), 2);

    Fat32Harness whole(testing::FixtureImage("exfat-card"));
    ASSERT_EQ(whole.Scan(), CommandOutcome::Done);
    const std::size_t wholeRow = RowsByPath(whole).at("/contiguous.bin");
    ASSERT_EQ(whole.Restore(wholeRow), CommandOutcome::Done);

    Fat32Harness harness(bytes_);
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const std::size_t row = RowsByPath(harness).at("/contiguous.bin");
    EXPECT_EQ(harness.session.foundFiles()[row].size, 40000u);
    ASSERT_EQ(harness.Restore(row), CommandOutcome::Done);
    std::vector<std::uint8_t> expected(whole.output.bytes().begin(), whole.output.bytes().begin() + 1000);
    expected.resize(40000, 0);
    EXPECT_EQ(harness.output.bytes(), expected);
}

TEST_F(ExfatCardCopy, ChainsThatLoopEndAndListNothingTwice) {
    // The root's chain and the "Many" folder's chain lead back to their first clusters.
    SetFat(geometry_.rootCluster, geometry_.rootCluster);
    const std::uint32_t many = ClusterHolding(u"entry number 01");
    SetFat(table_.NextCluster(many), many);
    Fat32Harness harness(bytes_);
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(RowsByPath(harness).size(), harness.host.rows.size()) << "a row listed twice";
    EXPECT_EQ(harness.host.rows.size(), DeletedFiles().size());
}

TEST_F(ExfatCardCopy, AnImpossibleLayoutIsRefusedBeforeAnyRead) {
    struct Case {
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {{108, 8}, {108, 13}, {109, 20}, {110, 3}};  // sector shift, cluster shift, FAT count
    for (const Case& c : cases) {
        // The backup boot region (from sector 12) says the same, so no copy reads better.
        std::vector<std::uint8_t> bytes = bytes_;
        bytes[c.offset] = c.value;
        bytes[12 * 512 + c.offset] = c.value;
        const std::size_t bootReads = testing::HeadAndBackupReads(bytes);
        Fat32Harness harness(bytes);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Failed) << c.offset;
        EXPECT_EQ(harness.host.Boxes(),
                  std::vector<std::string>{"error: This exFAT volume's boot sector gives sizes or positions that "
                                           "don't fit the volume; it can't be read"});
        EXPECT_EQ(harness.memory.readCount(), bootReads) << "only the boot sectors";
    }
}

}  // namespace
}  // namespace kestrova
