// A camera card quick-formatted with the same mkfs.fat (fat32-quick-format, made by
// tools/make-fat-media-fixtures.sh): the new root and FAT know nothing of DCIM/100CAMERA's 24
// photos or of Documents, whose folder clusters the deep scan finds as orphans. The photos are
// also carved from the same clusters.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/text.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::CraftedFat32;
using testing::Fat32Harness;
using testing::FileEntry;

constexpr char kImage[] = "fat32-quick-format";

// The manifest's path as the deep scan lists it: under the folder named for the orphaned
// cluster that held it (DCIM at 3; Documents after the photos).
std::string OrphanedPath(const std::string& path) {
    if (path.starts_with("/DCIM/")) return "/(orphaned folder 3)" + path.substr(5);
    return "/(orphaned folder 1499)" + path.substr(std::string("/Documents").size());
}

// Every named file comes back whole from its own row at 100%, and none is listed twice: the
// carved copies of the very same bytes are not rows of their own.
TEST(QuickFormattedCard, EveryNamedFileRestoresWholeAndNoCarvedCopyRepeatsIt) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        rows.emplace(ToUtf8(file.folder) + "/" + ToUtf8(file.longName), row);
    }
    std::size_t named = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kImage)) {
        ++named;
        const std::string path = OrphanedPath(entry.path);
        auto row = rows.find(path);
        ASSERT_NE(row, rows.end()) << path;
        const FoundFile file = harness.session.foundFiles().Copy(row->second);
        EXPECT_EQ(file.conditionPercent, 100) << path;
        EXPECT_EQ(file.shortfall, RestoreShortfall::None) << path;
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done) << path;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << path;
    }
    EXPECT_EQ(named, 28u);
    EXPECT_EQ(harness.session.foundFiles().size(), named);
}

std::vector<std::uint8_t> Photo() {
    std::ifstream in(std::string(KESTROVA_FIXTURE_DIR) + "/carving/photo.jpg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An orphaned folder names two photos whose clusters also carve: SAME.JPG's entry gives exactly
// the carved file's bytes, so only the named row stays; LONGER.JPG's size runs past where its
// picture ends, so one of the two rows is wrong: both stay, and the named one is lowered below
// the carved one, to the share of its bytes the picture covers.
TEST(QuickFormattedCard, ACarvedFileStaysBesideANamedRowWhoseBytesDiffer) {
    CraftedFat32 volume;
    const std::vector<std::uint8_t> photo = Photo();
    ASSERT_GT(photo.size(), 2000u);
    volume.PutDots(10, 0);
    volume.Put(10, 2, FileEntry("SAME    JPG", 20, static_cast<std::uint32_t>(photo.size())));
    volume.Put(10, 3, FileEntry("LONGER  JPG", 30, static_cast<std::uint32_t>(photo.size() + 600)));
    for (std::uint32_t cluster : {20u, 30u})
        std::copy(photo.begin(), photo.end(),
                  volume.bytes.begin() + static_cast<std::ptrdiff_t>(volume.ClusterPosition(cluster)));
    Fat32Harness harness(volume.bytes);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    std::map<std::string, std::int8_t> conditions;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        conditions[ToUtf8(file.folder) + "/" + ToUtf8(file.name.str())] = file.conditionPercent;
    }
    const std::string carved = "/(carved)/jpg/F" + std::to_string(volume.ClusterPosition(30) / 512) + ".JPG";
    EXPECT_EQ(conditions,
              (std::map<std::string, std::int8_t>{{"/(orphaned folder 10)/SAME.JPG", 100},
                                                  {"/(orphaned folder 10)/LONGER.JPG",
                                                   static_cast<std::int8_t>(photo.size() * 100 / (photo.size() + 600))},
                                                  {carved, 100}}));
}

}  // namespace
}  // namespace kestrova
