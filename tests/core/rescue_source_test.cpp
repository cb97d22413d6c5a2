// The volume a rescue reads: direct reads where the file system takes them, ordinary ones
// where it does not or where a read is not aligned, and partitions of whole-disk images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/huge_pages.h"
#include "imaging/create_image.h"
#include "imaging/rescue_image.h"
#include "imaging/rescue_source.h"
#include "imaging_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::ReadFile;

TEST(RescueSourceTest, ReadsEveryByteAlignedOrNotOnDiskAndInMemoryFileSystems) {
    // The test folder's disk file system takes O_DIRECT; tmpfs refused it at the open before
    // Linux 6.6. Either way every byte must come back.
    std::vector<fs::path> folders{testing::TempDir("rescue-source")};
    if (fs::is_directory("/dev/shm")) {
        folders.push_back(fs::path("/dev/shm") / ("kestrova-rescue-source-" + std::to_string(::getpid())));
        fs::create_directories(folders.back());
    }
    const std::vector<std::uint8_t> bytes = PatternBytes(3 * 1048576 + 1000, 11);
    for (const fs::path& folder : folders) {
        const fs::path file = folder / "volume.img";
        testing::WriteFile(file, bytes);
        auto volume = DirectVolume::Open(file.string());
        ASSERT_TRUE(volume.ok()) << volume.error().context;
        EXPECT_EQ((*volume)->Size(), bytes.size());
        EXPECT_EQ((*volume)->sectorSize(), 512u);
        ByteBlock block;
        ASSERT_TRUE(block.Reserve(1048576));
        struct Read {
            std::uint64_t offset;
            std::size_t length;
            std::size_t expected;
        };
        // A whole aligned block, the file's tail (not a whole sector), and an unaligned piece.
        for (const Read& read :
             {Read{1048576, 1048576, 1048576}, Read{3 * 1048576, 1048576, 1000}, Read{512 + 7, 100, 100}}) {
            auto got = (*volume)->ReadAt(read.offset, std::span(block.data(), read.length));
            ASSERT_TRUE(got.ok()) << folder << " at " << read.offset << ": " << got.error().context;
            ASSERT_EQ(got.value(), read.expected) << folder << " at " << read.offset;
            EXPECT_TRUE(std::equal(block.data(), block.data() + read.expected,
                                   bytes.begin() + static_cast<std::ptrdiff_t>(read.offset)))
                << folder << " at " << read.offset;
        }
    }
    if (folders.size() > 1) fs::remove_all(folders.back());
}

TEST(RescueSourceTest, APartitionOfAWholeDiskImageIsRescuedAsCreateImageCopiesIt) {
    const std::string volume = testing::FixtureImage("disk-gpt").string() + "#2";
    testing::RecordingHost host;
    RecoverySession session(host);
    const fs::path rescued = testing::TempDir("rescue-partition"), copied = testing::TempDir("copy-partition");
    host.folderReply = rescued.string();
    ASSERT_EQ(OnCreateRescueImage(session, volume), CommandOutcome::Done);
    host.folderReply = copied.string();
    DriveSizeMap sizes;
    ASSERT_EQ(OnCreateImage(session, volume, sizes), CommandOutcome::Done);
    const std::string name = fs::path(ImageFileName("", volume)).filename().string();
    EXPECT_EQ(name, "disk_disk-gpt-p2.img");
    EXPECT_TRUE(ReadFile(rescued / name) == ReadFile(copied / name));
    EXPECT_TRUE(fs::exists(rescued / "disk_disk-gpt-p2.map"));
}

}  // namespace
}  // namespace kestrova
