// kestrova-cli restore --all on a volume whose records share their data: the summary says which
// rows hold data already restored, and the exit status says whether every row has its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "cli/cli_in_process.h"
#include "core/ntfs_test_volume.h"
#include "support/fixtures.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::RunCliInProcess;

// An NTFS image of deleted records, each with the 8 clusters from its first cluster on.
fs::path PlantedImage(const std::string& name, const std::vector<std::int64_t>& firstClusters) {
    testing::TestNtfsVolume layout(512, 8, 1024, 1 + firstClusters.size(), 1 << 20);
    for (std::size_t i = 0; i < firstClusters.size(); ++i)
        layout.PutRecord(1 + i, testing::DeletedFileRecord(
                                    FromUtf8("copy-" + std::to_string(i + 1) + ".bin"),
                                    testing::NonResidentAttribute(0x80, 8 * layout.ClusterSize(),
                                                                  testing::EncodeRuns({{firstClusters[i], 8}}))));
    const fs::path image = testing::TempDir(name) / "planted.img";
    MemoryVolume volume = layout.Volume();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(volume.bytes().data()), static_cast<std::streamsize>(volume.Size()));
    return image;
}

TEST(CliBatchVolumeBytes, RowsLinkedToAnEarlierRowsFileCountAsRestoredOnesNotWrittenDoNot) {
    std::string out, err;
    const fs::path same = PlantedImage("cli-planted-same", {40, 40, 40});
    const fs::path linked = same.parent_path() / "restored";
    EXPECT_EQ(RunCliInProcess({"restore", same.string(), "--all", "--to", linked.string()}, &out, &err), 0) << err;
    EXPECT_NE(err.find("1 file restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n"
                       "2 rows hold data already restored as "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("copy-1.bin: 2 linked to it\n"), std::string::npos) << err;

    const fs::path shifted = PlantedImage("cli-planted-shifted", {40, 44});
    const fs::path left = shifted.parent_path() / "restored";
    EXPECT_EQ(RunCliInProcess({"restore", shifted.string(), "--all", "--to", left.string()}, &out, &err), 1) << err;
    EXPECT_NE(err.find("copy-1.bin: 1 not written\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrova
