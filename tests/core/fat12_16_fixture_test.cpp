// The FAT12 and FAT16 decoders over the floppy and the card made by mkfs.fat and mtools: the
// fixed root region and the folders reached through 12-bit and 16-bit chains hold every file
// of the manifest, live files read back along their chains, and deleted ones from their first
// cluster on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "fat32/fat12_16_table.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_long_name.h"
#include "fat32/fat_family_geometry.h"
#include "support/fixtures.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

struct FoundEntry {
    Fat32DirEntry entry;
    bool deleted = false;  // the entry, or a folder above it
};

class SmallFat : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        bytes_ = testing::FixtureBytes(GetParam());
        ByteView sector = ByteView(bytes_).Sub(0, 512);
        auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(sector), bytes_.size());
        ASSERT_TRUE(geometry.ok());
        geometry_ = *geometry;
        ASSERT_EQ(ClassifyFatBootSector(sector), geometry_.kind);
        MemoryVolume volume(bytes_);
        auto table = LoadFat12Or16Table(volume, geometry_);
        ASSERT_TRUE(table.ok()) << table.error().context;
        table_ = std::move(*table);
    }

    std::vector<std::uint8_t> ReadClusters(const std::vector<std::uint32_t>& clusters, std::uint64_t length) const {
        std::vector<std::uint8_t> data;
        for (std::uint32_t cluster : clusters) {
            ByteView piece = ByteView(bytes_).Sub(geometry_.ClusterPosition(cluster), geometry_.clusterSize);
            data.insert(data.end(), piece.data(), piece.data() + piece.size());
        }
        data.resize(std::min<std::uint64_t>(data.size(), length));
        return data;
    }

    std::vector<std::uint32_t> Contiguous(std::uint32_t first, std::uint64_t length) const {
        std::vector<std::uint32_t> clusters;
        for (std::uint64_t i = 0; i * geometry_.clusterSize < length; ++i)
            clusters.push_back(first + static_cast<std::uint32_t>(i));
        return clusters;
    }

    void Walk(const std::string& path, ByteView directory, bool deletedFolder) {
        Fat32LongNameCollector longNames;
        for (std::size_t offset = 0; directory.Has(offset, kFat32DirEntrySize); offset += kFat32DirEntrySize) {
            ByteView bytes = directory.Sub(offset, kFat32DirEntrySize);
            Fat32DirEntry entry = DecodeFat32DirEntry(bytes);
            if (entry.IsEndMarker()) break;
            if (entry.attributes == Fat32DirEntry::kLongName) {
                longNames.Add(bytes);
                continue;
            }
            auto longName = longNames.Take(entry);
            if (entry.IsLabelOrLongName() || entry.IsDotEntry()) continue;
            const std::string name = longName ? ToUtf8(longName->name) : Fat32ShortName(entry);
            const std::string childPath = path + "/" + name;
            const bool deleted = deletedFolder || entry.IsDeleted();
            found_[childPath] = {entry, deleted};
            if (!entry.IsDirectory()) continue;
            // A deleted folder's chain is free: its first cluster is read, as long as it still
            // begins with the "." entry that names it.
            std::vector<std::uint32_t> clusters = entry.IsDeleted() ? std::vector<std::uint32_t>{entry.FirstCluster()}
                                                                    : table_.Chain(entry.FirstCluster(), 64);
            std::vector<std::uint8_t> folder =
                ReadClusters(clusters, clusters.size() * std::uint64_t{geometry_.clusterSize});
            Fat32DirEntry dot = DecodeFat32DirEntry(folder);
            if (!IsDotEntryNamed(dot, ".") || dot.FirstCluster() != entry.FirstCluster()) continue;
            folders_.push_back(std::move(folder));
            Walk(childPath, folders_.back(), deleted);
        }
    }

    void WalkFromRoot() {
        Walk("", ByteView(bytes_).Sub(geometry_.fixedRoot->position, geometry_.fixedRoot->size), false);
    }

    // The manifest names files by their whole names; a deleted short-named file or folder
    // lost its first letter, which the walk shows as "?".
    const FoundEntry* Find(const testing::ManifestEntry& file) const {
        auto sameComponent = [](const std::string& walked, const std::string& named) {
            return walked == named || (!walked.empty() && !named.empty() && walked[0] == '?' &&
                                       walked.compare(1, std::string::npos, named, 1) == 0);
        };
        for (const auto& [path, found] : found_) {
            std::vector<std::string> walked = Components(path), named = Components(file.path);
            if (walked.size() == named.size() && std::equal(walked.begin(), walked.end(), named.begin(), sameComponent))
                return &found;
        }
        return nullptr;
    }

    static std::vector<std::string> Components(const std::string& path) {
        std::vector<std::string> parts;
        for (std::size_t start = 1; start <= path.size();) {
            std::size_t end = std::min(path.find('/', start), path.size());
            parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    std::vector<std::uint8_t> bytes_;
    FatGeometry geometry_;
    Fat12Or16Table table_;
    std::map<std::string, FoundEntry> found_;
    std::vector<std::vector<std::uint8_t>> folders_;
};

TEST_P(SmallFat, EveryManifestFileIsFoundAndReadsBack) {
    WalkFromRoot();
    auto manifest = testing::ReadManifest(GetParam());
    ASSERT_EQ(manifest.size(), 10u);
    for (const auto& file : manifest) {
        const FoundEntry* found = Find(file);
        ASSERT_NE(found, nullptr) << file.path;
        EXPECT_EQ(found->deleted, file.state == "deleted") << file.path;
        EXPECT_EQ(found->entry.fileSize, file.size) << file.path;
        // Live files along their chain; deleted ones as the clusters from the first onward,
        // which these images wrote contiguously.
        const std::uint32_t first = found->entry.FirstCluster();
        auto clusters = found->deleted ? Contiguous(first, file.size) : table_.Chain(first, 1000);
        EXPECT_EQ(testing::Sha256Hex(ReadClusters(clusters, file.size)), file.sha256) << file.path;
    }
    EXPECT_TRUE(found_.count("/DCIM/101CAMERA/?DITS")) << "a deleted folder inside a deleted folder";
}

TEST_P(SmallFat, TheFragmentedFileJumpsOverThePlugAndEndsWithAnEndMark) {
    WalkFromRoot();
    const Fat32DirEntry& frag = found_.at("/FRAG.BIN").entry;
    const Fat32DirEntry& plug = found_.at("/PLUG.BIN").entry;
    std::vector<std::uint32_t> chain = table_.Chain(frag.FirstCluster(), 1000);
    ASSERT_EQ(chain.size(), (9000 + geometry_.clusterSize - 1) / geometry_.clusterSize);
    EXPECT_TRUE(table_.IsEndOfChain(table_.NextCluster(chain.back())));
    std::size_t jumps = 0;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (chain[i] == chain[i - 1] + 1) continue;
        ++jumps;
        EXPECT_LE(chain[i - 1], plug.FirstCluster());
        EXPECT_GT(chain[i], plug.FirstCluster());
    }
    EXPECT_EQ(jumps, 1u);
    // On the floppy the chain runs through odd and even entries alike.
    if (geometry_.kind == FatKind::Fat12) {
        EXPECT_GT(chain.size(), 10u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SmallFat, ::testing::Values("fat12-floppy", "fat16-card"),
                         [](const ::testing::TestParamInfo<const char*>& fixture) {
                             return std::string(fixture.param).substr(0, 5);
                         });

}  // namespace
}  // namespace kestrova
