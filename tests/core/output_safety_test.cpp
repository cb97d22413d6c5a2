// The same-volume guard for mounted image files: an output on a mount of the scanned image
// (ntfs-3g on the file itself, or any mount of a loop device backed by it) writes onto the
// volume being recovered, and the user is asked first. Mount tables and sysfs are test doubles
// here, and real ntfs-3g and loop mounts where the machine allows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "imaging_loop_device.h"
#include "recovery/output_safety.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A mount table in which folder's file system is mounted from source.
OutputSafetyPaths MountedFrom(const fs::path& folder, const std::string& source, const std::string& sysDevBlock) {
    struct stat info {};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0);
    const fs::path table = folder.parent_path() / "mountinfo";
    std::ofstream(table) << "36 25 " << major(info.st_dev) << ":" << minor(info.st_dev) << " / " << folder.string()
                         << " rw,relatime shared:1 - fuse " << source << " rw,user_id=0\n";
    return {table.string(), sysDevBlock};
}

TEST(OutputSafety, AFuseMountOfTheImageFileIsTheVolume) {
    const fs::path parent = testing::TempDir("fuse-source");
    const fs::path image = parent / "card.img", other = parent / "other.img", out = parent / "mnt";
    std::ofstream(image) << "volume";
    std::ofstream(other) << "another";
    fs::create_directory(out);
    // The source is compared as a file, not as a name: another name of the same file counts.
    fs::create_hard_link(image, parent / "same-file.img");
    const OutputSafetyPaths mounted = MountedFrom(out, (parent / "same-file.img").string(), "/sys/dev/block");
    EXPECT_TRUE(WritesOntoVolume(out.string(), image.string(), mounted));
    EXPECT_TRUE(WritesOntoVolume(out.string(), image.string() + "#1", mounted)) << "a partition of it";
    EXPECT_FALSE(WritesOntoVolume(out.string(), other.string(), mounted));
    EXPECT_FALSE(WritesOntoVolume(out.string(), image.string())) << "not mounted in the real table";
}

// Standard output redirected into a file on such a mount is judged the same way.
TEST(OutputSafety, ADescriptorOnAMountOfTheImageIsTheVolume) {
    const fs::path parent = testing::TempDir("fuse-descriptor");
    const fs::path image = parent / "card.img", out = parent / "mnt";
    std::ofstream(image) << "volume";
    fs::create_directory(out);
    const OutputSafetyPaths mounted = MountedFrom(out, image.string(), "/sys/dev/block");
    const int fd = ::open((out / "restored.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(DescriptorWritesOntoVolume(fd, image.string(), mounted));
    EXPECT_FALSE(DescriptorWritesOntoVolume(fd, (parent / "other.img").string(), mounted));
    ::close(fd);
    EXPECT_FALSE(DescriptorWritesOntoVolume(-1, image.string(), mounted)) << "no descriptor";
}

// A loop device as the scanned volume, and its backing file mounted by FUSE: the device node
// and sysfs are made by the test (making a device node needs root).
TEST(OutputSafety, ALoopDeviceIsJudgedByItsBackingFile) {
    const fs::path parent = testing::TempDir("loop-backing");
    const fs::path image = parent / "card.img", out = parent / "mnt", node = parent / "loop-node";
    std::ofstream(image) << "volume";
    fs::create_directory(out);
    const dev_t loop = makedev(7, 213);
    if (::mknod(node.c_str(), S_IFBLK | 0600, loop) != 0) GTEST_SKIP() << "device nodes cannot be made here";
    const fs::path sys = parent / "sys";
    fs::create_directories(sys / "7:213" / "loop");
    std::ofstream(sys / "7:213" / "loop" / "backing_file") << image.string() << "\n";
    const OutputSafetyPaths mounted = MountedFrom(out, image.string(), sys.string());
    EXPECT_TRUE(WritesOntoVolume(out.string(), node.string(), mounted));
    std::ofstream(sys / "7:213" / "loop" / "backing_file") << (parent / "elsewhere.img").string() << "\n";
    EXPECT_FALSE(WritesOntoVolume(out.string(), node.string(), mounted));
}

// --- real mounts ---

// A mount made for one test and taken off at its end.
class Mount {
public:
    // ntfs-3g of source at folder; nothing, with the reason in whyNot, where FUSE is missing.
    static std::optional<Mount> Ntfs3g(const std::string& source, const fs::path& folder, std::string& whyNot) {
        if (geteuid() != 0) {
            whyNot = "mounting needs root; this run is not root";
            return std::nullopt;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot = "FUSE is not available here (/dev/fuse)";
            return std::nullopt;
        }
        const fs::path log = folder.parent_path() / "ntfs-3g.out";
        const int status = testing::RunProgram({"ntfs-3g", source, folder.string()}, nullptr, log);
        if (status != 0) {
            whyNot = "ntfs-3g could not mount " + source + " (status " + std::to_string(status) + ")";
            return std::nullopt;
        }
        return Mount(folder);
    }
    Mount(Mount&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    Mount& operator=(Mount&&) = delete;
    ~Mount() {
        if (!folder_.empty()) ::umount2(folder_.c_str(), 0);
    }

private:
    explicit Mount(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

struct MountedImage {
    fs::path parent = testing::TempDir("mounted-image");
    fs::path image = parent / "ntfs.img";
    fs::path mountPoint = parent / "mnt";
    MountedImage() {
        fs::copy_file(testing::FixtureImage("ntfs-features"), image);
        fs::create_directory(mountPoint);
    }
};

// A restore of a row of image into the mount is asked about; declined, nothing is written.
void ExpectRestoreIntoMountIsAsked(const std::string& volume, const fs::path& mountPoint) {
    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(volume), CommandOutcome::Done);
    ASSERT_FALSE(session.foundFiles().empty());
    host.calls.clear();
    host.saveReply = (mountPoint / "restored.bin").string();
    host.confirmReply = false;
    EXPECT_EQ(session.OnRestoreFile(0, volume), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"save: " + ToUtf8(SuggestedOutputName(session.foundFiles()[0].name)),
                                        "confirm: " + ToUtf8(kOutputOnScannedVolume)}));
    EXPECT_FALSE(fs::exists(mountPoint / "restored.bin"));
}

TEST(OutputSafetyMounted, ARestoreIntoAnNtfs3gMountOfTheScannedImageIsAsked) {
    MountedImage mounted;
    std::string whyNot;
    auto mount = Mount::Ntfs3g(mounted.image.string(), mounted.mountPoint, whyNot);
    if (!mount) GTEST_SKIP() << whyNot;
    EXPECT_TRUE(WritesOntoVolume(mounted.mountPoint.string(), mounted.image.string()));
    ExpectRestoreIntoMountIsAsked(mounted.image.string(), mounted.mountPoint);
}

TEST(OutputSafetyMounted, ARestoreIntoAMountOfALoopDeviceOverTheScannedImageIsAsked) {
    MountedImage mounted;
    std::string whyNot;
    auto loop = testing::LoopDevice::Attach(mounted.image, whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    auto mount = Mount::Ntfs3g(loop->path(), mounted.mountPoint, whyNot);
    if (!mount) GTEST_SKIP() << whyNot;
    // The image file behind the device, and the device itself.
    for (const std::string& volume : {mounted.image.string(), loop->path()}) {
        SCOPED_TRACE(volume);
        EXPECT_TRUE(WritesOntoVolume(mounted.mountPoint.string(), volume));
        ExpectRestoreIntoMountIsAsked(volume, mounted.mountPoint);
    }
}

}  // namespace
}  // namespace kestrova
