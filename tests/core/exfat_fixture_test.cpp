// The exFAT decoders over the card made by mkfs.exfat and exfat-fuse: every live and deleted
// file of the manifest is found by walking the tree from the root cluster, with its name, size,
// time and bytes; the deleted sets keep checksums that hold with the in-use bits put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "exfat/exfat_bitmap.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_table.h"
#include "support/fixtures.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

struct FoundSet {
    ExfatEntrySet set;
    bool underDeletedFolder = false;
};

class ExfatCard : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_ = testing::FixtureBytes("exfat-card");
        auto geometry = MakeExfatGeometry(DecodeExfatBootSector(ByteView(bytes_).Sub(0, 512)), bytes_.size());
        ASSERT_TRUE(geometry.ok()) << geometry.error().context;
        geometry_ = *geometry;
        MemoryVolume volume(bytes_);
        auto table = LoadExfatTable(volume, geometry_);
        ASSERT_TRUE(table.ok()) << "errno " << table.error().errorCode;
        table_ = std::move(*table);
    }

    // The clusters of a file or folder: contiguous with NoFatChain, else along the FAT while it
    // names clusters of the heap, at most as many as the length needs.
    std::vector<std::uint32_t> Clusters(std::uint32_t first, std::uint64_t length, bool noFatChain) const {
        std::vector<std::uint32_t> clusters;
        const std::uint64_t needed = geometry_.ClustersFor(length);
        if (noFatChain) {
            if (!geometry_.RunFits(first, length)) return clusters;
            for (std::uint64_t i = 0; i < needed; ++i) clusters.push_back(first + static_cast<std::uint32_t>(i));
            return clusters;
        }
        for (std::uint32_t cluster = first; geometry_.IsCluster(cluster) && clusters.size() < needed;
             cluster = table_.NextCluster(cluster))
            clusters.push_back(cluster);
        return clusters;
    }

    std::vector<std::uint8_t> Read(const std::vector<std::uint32_t>& clusters, std::uint64_t length) const {
        std::vector<std::uint8_t> data;
        for (std::uint32_t cluster : clusters) {
            ByteView piece = ByteView(bytes_).Sub(geometry_.ClusterPosition(cluster), geometry_.clusterSize);
            data.insert(data.end(), piece.data(), piece.data() + piece.size());
        }
        data.resize(std::min<std::uint64_t>(data.size(), length));
        return data;
    }

    // Walks a directory and, depth first, the live and deleted folders in it. A deleted
    // folder's chain is gone, so its clusters are taken as contiguous.
    void Walk(const std::string& path, const std::vector<std::uint8_t>& directory, bool deletedFolder) {
        ExfatDirectoryReader reader(directory);
        while (auto item = reader.Next()) {
            if (item->kind == ExfatDirectoryItem::Kind::BrokenSet) {
                broken_.push_back(path + " @" + std::to_string(item->offset));
                continue;
            }
            if (item->kind == ExfatDirectoryItem::Kind::AllocationBitmap) {
                bitmapEntry_ = item->bitmap;
                continue;
            }
            const ExfatEntrySet& set = item->decoding.set;
            const std::string childPath = path + "/" + ToUtf8(set.name);
            found_[childPath] = {set, deletedFolder};
            if (set.IsDirectory()) {
                auto clusters = Clusters(set.firstCluster, set.dataLength, set.NoFatChain() || set.deleted);
                Walk(childPath, Read(clusters, set.dataLength), deletedFolder || set.deleted);
            }
        }
    }

    void WalkFromRoot() {
        // The root has no entry of its own and so no length: its chain ends with the FAT's end mark.
        std::vector<std::uint32_t> clusters;
        for (std::uint32_t cluster = geometry_.rootCluster; geometry_.IsCluster(cluster) && clusters.size() < 64;
             cluster = table_.NextCluster(cluster))
            clusters.push_back(cluster);
        Walk("", Read(clusters, clusters.size() * std::uint64_t{geometry_.clusterSize}), false);
    }

    std::vector<std::uint8_t> bytes_;
    ExfatGeometry geometry_;
    Fat32Table table_;
    std::map<std::string, FoundSet> found_;
    std::vector<std::string> broken_;
    ExfatBitmapEntry bitmapEntry_;
};

std::map<std::string, std::int64_t> ManifestTimes() {
    std::map<std::string, std::int64_t> times;
    std::ifstream in(std::string(KESTROVA_FIXTURE_DIR) + "/exfat-card.manifest");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# mtime ", 0) != 0) continue;
        std::size_t space = line.find(' ', 8);
        times[line.substr(space + 1)] = std::stoll(line.substr(8, space - 8));
    }
    return times;
}

TEST_F(ExfatCard, EveryManifestFileIsFoundWithItsNameSizeStateAndTime) {
    WalkFromRoot();
    EXPECT_TRUE(broken_.empty()) << "a set whose checksum fails: " << broken_.front();
    const auto manifest = testing::ReadManifest("exfat-card");
    const auto times = ManifestTimes();
    ASSERT_GT(manifest.size(), 50u);
    for (const auto& file : manifest) {
        auto found = found_.find(file.path);
        ASSERT_NE(found, found_.end()) << file.path;
        const ExfatEntrySet& set = found->second.set;
        const bool deleted = set.deleted || found->second.underDeletedFolder;
        EXPECT_EQ(deleted, file.state == "deleted") << file.path;
        EXPECT_EQ(set.dataLength, file.size) << file.path;
        EXPECT_EQ(set.validDataLength, file.size) << file.path;
        EXPECT_FALSE(set.IsDirectory()) << file.path;
        // Written in Berlin: the offset field says so, and UTC is the manifest's time.
        EXPECT_EQ(set.modified.utcUnixTime, std::optional<std::int64_t>(times.at(file.path))) << file.path;
    }
    // The folders, live and deleted, were walked too.
    for (const char* folder : {"/Documents", "/Documents/Drafts", "/Old photos", "/Old photos/Summer", "/Many"})
        EXPECT_TRUE(found_.count(folder) && found_[folder].set.IsDirectory()) << folder;
    EXPECT_TRUE(found_["/Old photos"].set.deleted);
    EXPECT_TRUE(found_["/Old photos/Summer"].set.deleted) << "rm -r deletes the contents' sets too";
}

// exfat-fuse takes the zone's offset once, when it mounts, and writes it into every time: the
// card was made in December in Berlin, so all its times record +1 h, summer ones too.
TEST_F(ExfatCard, RecordedLocalTimeIsUtcPlusTheRecordedOffset) {
    WalkFromRoot();
    const std::string photo =
        "/Фотографии с летнего отдыха на побережье Чёрного моря в две тысячи двадцать третьем году, часть первая.jpg";
    const ExfatEntrySet& summerSet = found_.at(photo).set;
    EXPECT_GE(summerSet.name.size(), 100u);
    EXPECT_EQ(summerSet.secondaryCount, 1 + (summerSet.name.size() + 14) / 15);
    for (const auto& [path, found] : found_) {
        const ExfatTimestamp& modified = found.set.modified;
        ASSERT_TRUE(modified.utcOffsetMinutes.has_value()) << path;
        EXPECT_EQ(*modified.utcOffsetMinutes, 60) << path;
        // KEEP.TXT's odd second (03:04:05) needs the 10 ms field.
        const auto local = static_cast<std::time_t>(*modified.utcUnixTime + *modified.utcOffsetMinutes * 60);
        std::tm fields{};
        gmtime_r(&local, &fields);
        const RowTime& row = modified.local;
        EXPECT_EQ(std::vector<int>({row.year, row.month, row.day, row.hour, row.minute, row.second}),
                  std::vector<int>({fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                    fields.tm_min, fields.tm_sec}))
            << path;
    }
    const RowTime& keep = found_.at("/KEEP.TXT").set.modified.local;
    EXPECT_EQ(std::vector<int>({keep.hour, keep.minute, keep.second}), std::vector<int>({3, 4, 5}));
}

TEST_F(ExfatCard, LiveAndContiguousDeletedFilesReadBackExactly) {
    WalkFromRoot();
    std::set<std::string> checked;
    for (const auto& file : testing::ReadManifest("exfat-card")) {
        const ExfatEntrySet& set = found_.at(file.path).set;
        // A deleted FAT-chained file's chain was zeroed with the delete: only NoFatChain ones
        // (and the empty file) come back whole.
        if (file.state == "deleted" && !set.NoFatChain() && set.dataLength != 0) continue;
        auto data = Read(Clusters(set.firstCluster, set.dataLength, set.NoFatChain()), set.dataLength);
        EXPECT_EQ(testing::Sha256Hex(data), file.sha256) << file.path;
        checked.insert(file.path);
    }
    EXPECT_TRUE(checked.count("/woven a.bin")) << "a live file along its FAT chain";
    EXPECT_TRUE(checked.count("/contiguous.bin"));
    EXPECT_TRUE(checked.count("/Old photos/Summer/sunset over the bay.jpg"));
    EXPECT_TRUE(checked.count("/empty.dat"));
}

TEST_F(ExfatCard, ChainsBitmapAndDeletedChainsAsTheDriverLeftThem) {
    WalkFromRoot();
    // The bitmap entry of the root, and the bits of live and deleted files.
    ASSERT_TRUE(geometry_.RunFits(bitmapEntry_.firstCluster, bitmapEntry_.dataLength));
    EXPECT_GE(bitmapEntry_.dataLength, ExfatBitmapBytesFor(geometry_.clusterCount));
    ExfatAllocationBitmap bitmap(
        Read(Clusters(bitmapEntry_.firstCluster, bitmapEntry_.dataLength, true), bitmapEntry_.dataLength),
        geometry_.clusterCount);
    for (const auto& [path, found] : found_) {
        const ExfatEntrySet& set = found.set;
        if (set.dataLength == 0) continue;
        const bool deleted = set.deleted || found.underDeletedFolder;
        // A deleted chained file is known by its first cluster only.
        auto clusters = deleted && !set.NoFatChain() ? std::vector<std::uint32_t>{set.firstCluster}
                                                     : Clusters(set.firstCluster, set.dataLength, set.NoFatChain());
        for (std::uint32_t cluster : clusters)
            EXPECT_EQ(bitmap.IsAllocated(cluster), !deleted) << path << " cluster " << cluster;
    }
    // Files written in turns need FAT chains; the live one's chain skips its partner's clusters.
    const ExfatEntrySet& woven = found_.at("/woven a.bin").set;
    EXPECT_FALSE(woven.NoFatChain());
    auto chain = Clusters(woven.firstCluster, woven.dataLength, false);
    ASSERT_EQ(chain.size(), 5u);
    EXPECT_GT(chain[1] - chain[0], 1u);
    // The deleted chained files: their set keeps the first cluster, the FAT entry is zeroed.
    for (const char* path : {"/fragmented.bin", "/woven b.bin"}) {
        const ExfatEntrySet& set = found_.at(path).set;
        EXPECT_FALSE(set.NoFatChain()) << path;
        EXPECT_TRUE(geometry_.IsCluster(set.firstCluster)) << path;
        EXPECT_EQ(table_.NextCluster(set.firstCluster), 0u) << path;
    }
    // "Many" holds 200 entries: its second cluster came after file data, so it is chained, and
    // the set of file 26 runs from the first cluster into the second.
    const ExfatEntrySet& many = found_.at("/Many").set;
    EXPECT_FALSE(many.NoFatChain());
    EXPECT_EQ(many.dataLength, 2u * geometry_.clusterSize);
    auto manyChain = Clusters(many.firstCluster, many.dataLength, false);
    ASSERT_EQ(manyChain.size(), 2u);
    EXPECT_NE(manyChain[1], manyChain[0] + 1);
    EXPECT_TRUE(found_.count("/Many/entry number 26 with a long name.txt"));
    EXPECT_TRUE(found_.at("/Many/entry number 33 with a long name.txt").set.deleted);
}

}  // namespace
}  // namespace kestrova
