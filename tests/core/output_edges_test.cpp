// Outputs at the edges: a symbolic link planted at an output's name is refused and its target
// left alone; an existing file is replaced by name, never through another hard link; and a
// volume that is neither a disk nor an image file is refused before anything is created.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fat32/fat32_reader.h"
#include "host/volume_refusal.h"
#include "imaging/create_image.h"
#include "imaging/write_image.h"
#include "imaging_test_support.h"
#include "recovery/batch_restore.h"
#include "support/fixtures.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::ReadFile;
using testing::RecordingHost;

// A whole entry of host.calls, which puts "box " before a message; the entries of Boxes(), as in
// kLinkRefused, come without it. Comparing all of host.calls with this one entry also proves that
// the host was asked nothing else.
constexpr char kRefusal[] = "box product: This is neither a disk nor an image file";
// Built from ELOOP because the number differs between systems; on Linux this is "system: 40".
const std::string kLinkRefused = "system: " + std::to_string(ELOOP);

// A file that can't be opened reads as an empty string, so a victim that was deleted fails the
// comparison with "precious" just as an overwritten one does.
std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Status WriteText(FdOutputFile& file, const std::string& text) {
    return file.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// --- the output file itself ---

TEST(OutputFile, ALinkAtTheNameIsRefusedAndItsTargetKept) {
    const fs::path folder = testing::TempDir("output-links");
    const fs::path target = folder / "victim.txt";
    std::ofstream(target) << "precious";
    struct Case {
        const char* what;
        fs::path linkTarget;
    } cases[] = {
        {"a link to an existing file", target},
        {"a dangling link", folder / "created-through-link.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path link = folder / "out.bin";
        // Both cases use the same name, so the link of the previous turn has to go first.
        // fs::remove takes away the link itself, not its target, and on the first turn it finds
        // nothing and just returns false.
        fs::remove(link);
        fs::create_symlink(c.linkTarget, link);
        auto created = FdOutputFile::Create(link.string());
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().code, ELOOP);
        // The refusal must leave the link in place too: replacing it by name would spare the
        // target but put a regular file here.
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(Text(target), "precious");
    // Creating a file through a dangling link makes the file the link names, so this name would
    // exist if the second case had been followed.
    EXPECT_FALSE(fs::exists(folder / "created-through-link.txt"));
}

TEST(OutputFile, AnExistingFileIsReplacedByNameNotThroughAHardLink) {
    const fs::path folder = testing::TempDir("output-replace");
    const fs::path name = folder / "out.bin", other = folder / "other-name.bin";
    std::ofstream(name) << "old contents";
    // Both names now lead to one file with a link count of 2. Truncating it in place would change
    // what other-name.bin reads as well.
    fs::create_hard_link(name, other);
    auto created = FdOutputFile::Create(name.string());
    ASSERT_TRUE(created.ok()) << created.error().context;
    ASSERT_TRUE(WriteText(**created, "new").ok());
    // Closed before the names are read, so the checks below see the finished output and a failed
    // close is reported here.
    ASSERT_TRUE((*created)->Close().ok());
    EXPECT_EQ(Text(name), "new");
    EXPECT_EQ(Text(other), "old contents");
    // A count of 1 shows that out.bin is a file of its own; 2 would mean that both names still
    // share the old one.
    EXPECT_EQ(fs::hard_link_count(name), 1u);

    // A device is written where it is, never removed.
    auto device = FdOutputFile::Create("/dev/null");
    ASSERT_TRUE(device.ok()) << device.error().context;
    EXPECT_TRUE(WriteText(**device, "gone").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// --- the commands that create outputs ---

TEST(OutputLinks, CreateImageRefusesALinkPlantedAtTheImageName) {
    const fs::path folder = testing::TempDir("image-link");
    const fs::path volume = folder / "card.img";
    testing::WriteFile(volume, PatternBytes(70'000, 2));
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "precious";
    // The command names its image "disk_" plus the volume's file name, so card.img gives
    // disk_card.img. The link has to sit at exactly that name, or the image would be made beside
    // it and nothing would be refused.
    fs::create_symlink(victim, folder / "disk_card.img");
    RecordingHost host;
    RecoverySession session(host);
    host.folderReply = folder.string();
    DriveSizeMap sizes;
    EXPECT_EQ(OnCreateImage(session, volume.string(), sizes), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{kLinkRefused});
    EXPECT_EQ(Text(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(folder / "disk_card.img"));
}

TEST(OutputLinks, RestoreRefusesALinkAtItsOutput) {
    const std::string image = testing::FixtureImage("fat32-features").string();
    const fs::path folder = testing::TempDir("restore-link");
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "precious";
    RecordingHost host;
    RecoverySession session(host);
    // The restores below pick their file by its row number in this scan's list, so the scan has to
    // succeed first.
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    for (const fs::path& linkTarget : {victim, folder / "made-through-link.txt"}) {
        SCOPED_TRACE(linkTarget.string());
        const fs::path link = folder / "restored.txt";
        fs::remove(link);
        fs::create_symlink(linkTarget, link);
        // One host serves the scan and both turns. Without clearing, the second turn would find
        // the first turn's box as well as its own.
        host.calls.clear();
        host.saveReply = link.string();
        EXPECT_EQ(session.OnRestoreFile(1, image), CommandOutcome::Failed);
        EXPECT_EQ(host.Boxes(), std::vector<std::string>{kLinkRefused});
    }
    EXPECT_EQ(Text(victim), "precious");
    EXPECT_FALSE(fs::exists(folder / "made-through-link.txt"));
}

// --- volumes that are neither disks nor image files ---

// A FIFO, a socket, a folder and /dev/zero: none has a first sector and an end to trust.
class NotAVolumeTest : public ::testing::Test {
protected:
    // Declared before out, whose initializer uses it: members are initialized in the order of
    // their declaration.
    fs::path folder = testing::TempDir("not-a-volume");
    fs::path out = folder / "out";
    std::vector<std::string> volumes;
    // Stays -1 until a socket is opened, which tells TearDown whether there is one to close.
    int socketFd = -1;

    void SetUp() override {
        fs::create_directory(out);
        // Opening a FIFO for reading normally waits for a writer, so a command that simply opened
        // this one would hang instead of failing. It is made beside out, not in it, because out
        // has to stay empty.
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
        volumes = {"/dev/zero", (folder / "fifo").string(), out.string()};
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (folder / "socket").string();
        // The socket is optional. sun_path is a short fixed array, and the strict comparison keeps
        // a byte for the closing NUL; with a longer temporary path the tests run on the other
        // three volumes.
        if (socketFd >= 0 && socketPath.size() < sizeof address.sun_path) {
            std::strcpy(address.sun_path, socketPath.c_str());
            // Binding is what creates the socket's file, so the path joins the list only once that
            // has worked.
            if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                volumes.push_back(socketPath);
        }
    }
    void TearDown() override {
        if (socketFd >= 0) ::close(socketFd);
    }
};

TEST_F(NotAVolumeTest, ScanRestoreAndCreateImageRefuseBeforeCreatingAnything) {
    const std::string fat32 = testing::FixtureImage("fat32-features").string();
    for (const std::string& volume : volumes) {
        SCOPED_TRACE(volume);
        RecordingHost host;
        RecoverySession session(host);
        EXPECT_EQ(session.OnScanDisk(volume), CommandOutcome::Failed);
        EXPECT_EQ(host.calls, std::vector<std::string>{kRefusal});

        // A row listed without a volume path of its own (its scan ran on an opened volume), so the
        // restore reads the selected disk: this path.
        auto opened = session.OpenVolume(fat32);
        ASSERT_TRUE(opened.has_value());
        // Fills the session's list again after the refused scan, so that rows 0 and 1 exist for
        // the restore and the batch below.
        ASSERT_EQ(session.RunScan(Fat32Reader(), *opened->volume, opened->bootSector), CommandOutcome::Done);
        host.calls.clear();
        host.saveReply = (out / "restored.bin").string();
        EXPECT_EQ(session.OnRestoreFile(1, volume), CommandOutcome::Failed);
        EXPECT_EQ(host.calls, std::vector<std::string>{kRefusal}) << "asked for no name, created nothing";

        host.calls.clear();
        BatchRestoreSummary summary;
        // Two rows are asked for but one refusal is expected: the volume is turned down once for
        // the batch, not once per row.
        EXPECT_EQ(RestoreRowsToFolder(session, volume, {0, 1}, out.string(), summary), CommandOutcome::Failed);
        EXPECT_EQ(host.calls, std::vector<std::string>{kRefusal});

        host.calls.clear();
        // A usable answer, though the question should never come: an image made by mistake would
        // land in out and fail the check for emptiness.
        host.folderReply = out.string();
        DriveSizeMap sizes;
        EXPECT_EQ(OnCreateImage(session, volume, sizes), CommandOutcome::Failed);
        EXPECT_EQ(host.calls, std::vector<std::string>{kRefusal}) << "no folder asked, no image made";
        EXPECT_TRUE(fs::is_empty(out));
    }
}

TEST_F(NotAVolumeTest, WriteImageRefusesThemAsTargetAndAsImage) {
    const fs::path mountInfo = folder / "mountinfo";
    std::ofstream(mountInfo).close();
    // The mount list it is given is an empty file, so what the test machine has mounted plays no
    // part.
    const WriteImageSystem system{{"/sys/class/block", mountInfo.string()}, UnmountFolder};
    const fs::path image = folder / "image.img", target = folder / "target.img";
    // The image is smaller than the target, 40,000 against 60,000 bytes, so lack of room can't be
    // what stops a write.
    testing::WriteFile(image, PatternBytes(40'000, 5));
    const auto targetBytes = PatternBytes(60'000, 6);
    testing::WriteFile(target, targetBytes);
    const auto confirm = [](const std::string& volume) {
        return "confirm, No default: Current disk data will be erased. Be sure the proper disk image will be used. "
               "Continue?\n\n" +
               volume;
    };
    // /dev/full stands for every character device as a target: it would swallow the image.
    std::vector<std::string> targets = volumes;
    targets.push_back("/dev/full");
    for (const std::string& volume : targets) {
        SCOPED_TRACE(volume);
        RecordingHost host;
        RecoverySession session(host);
        host.imageReply = image.string();
        EXPECT_EQ(OnWriteImage(session, volume, system), CommandOutcome::Failed);
        // The target is refused right after the confirmation. No "image" entry comes between, so
        // the user isn't asked to pick an image for a target that can't be written.
        EXPECT_EQ(host.calls, (std::vector<std::string>{confirm(volume), kRefusal}));
    }
    for (const std::string& volume : volumes) {
        SCOPED_TRACE(volume);
        RecordingHost host;
        RecoverySession session(host);
        host.imageReply = volume;
        EXPECT_EQ(OnWriteImage(session, target.string(), system), CommandOutcome::Failed);
        // Here the target is good, so the image is asked for, and the refusal comes only after
        // that answer.
        EXPECT_EQ(host.calls, (std::vector<std::string>{confirm(target.string()), "image", kRefusal}));
    }
    // Compared with the bytes kept in memory, after all the turns that named this file as their
    // target: a refused image must not have cost the target anything.
    EXPECT_EQ(ReadFile(target), targetBytes);
}

// An empty image file is a volume of 0 bytes: its empty image is a true copy.
TEST(NotAVolume, AnEmptyImageFileIsStillSaved) {
    const fs::path folder = testing::TempDir("empty-volume");
    std::ofstream(folder / "empty.img").close();
    RecordingHost host;
    RecoverySession session(host);
    host.folderReply = folder.string();
    DriveSizeMap sizes;
    EXPECT_EQ(OnCreateImage(session, (folder / "empty.img").string(), sizes), CommandOutcome::Done);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"product: Image file '" + (folder / "disk_empty.img").string() +
                                                     "' has been saved."});
    // file_size throws when the file is missing, so this also proves that the empty image was
    // really created.
    EXPECT_EQ(fs::file_size(folder / "disk_empty.img"), 0u);
}

}  // namespace
}  // namespace kestrova
