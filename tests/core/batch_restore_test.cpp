// Batch restore: whole fixtures into a folder with their folders, long names and times; names
// that would leave the folder; existing files; symbolic links; Cancel; and the confirmation
// before writing onto the scanned volume.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/text.h"
#include "imaging_loop_device.h"
#include "recovery/batch_restore.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A fixture image already scanned, with the host that records what the user would be shown. Each
// test builds its own, so edited rows and recorded calls stay within that test. session is
// initialised from host, so host must stay declared above it.
struct Batch {
    testing::RecordingHost host;
    RecoverySession session{host};
    std::string volume;
    BatchRestoreSummary summary;

    explicit Batch(const std::string& fixture) : volume(testing::FixtureImage(fixture).string()) {
        // EXPECT rather than ASSERT, since a fatal assertion returns from its function and can't
        // be used in a constructor. A failed scan is therefore reported, but the test goes on with
        // whatever rows the session holds.
        EXPECT_EQ(session.OnScanDisk(volume), CommandOutcome::Done);
        // Drops what the scan recorded, so that later checks on boxes and calls see the restore
        // alone.
        host.calls.clear();
    }
    std::vector<std::size_t> AllRows() const {
        std::vector<std::size_t> rows(session.foundFiles().size());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
        return rows;
    }
    CommandOutcome Restore(const fs::path& folder, const OutputSafetyPaths& safety = {}) {
        return RestoreRowsToFolder(session, volume, AllRows(), folder.string(), summary, safety);
    }
};

// Every regular file under folder, by its path relative to it ("/" separated).
std::map<std::string, fs::path> FilesUnder(const fs::path& folder) {
    // Folders are left out, so an empty one does not show in the result. The iterator does not
    // descend into symbolic links to folders, which is its default.
    std::map<std::string, fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.path();
    return files;
}

// "# mtime <seconds> <path>" lines of a manifest.
std::map<std::string, std::int64_t> ManifestTimes(const std::string& fixture) {
    std::ifstream in(fs::path(KESTROVA_FIXTURE_DIR) / (fixture + ".manifest"));
    std::map<std::string, std::int64_t> times;
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 8 characters long, hence substr(8) below. Lines of another kind, file
        // entries included, are passed over here.
        if (!line.starts_with("# mtime ")) continue;
        std::istringstream fields(line.substr(8));
        std::int64_t seconds = 0;
        fields >> seconds;
        std::string path;
        // The rest of the line is taken whole because paths hold spaces: "# mtime 100 /Old
        // photos/a.jpg" gives the key "Old photos/a.jpg" with the value 100. Reading with >> would
        // stop at "/Old".
        std::getline(fields >> std::ws, path);
        // Without its leading slash the key has the same form as those of FilesUnder, so one path
        // finds both the file and its time.
        times[path.starts_with("/") ? path.substr(1) : path] = seconds;
    }
    return times;
}

// Whole seconds, as the manifest gives them; the fraction is dropped. If stat fails, the
// expectation is recorded and the zeroed struct yields 0.
std::int64_t ModificationTime(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim.tv_sec;
}

// Restores every row of a fixture and compares the deleted files with the manifest by path,
// contents and time. notWhole lists paths, without a leading slash, whose contents or name can't
// match; they are left out of the comparison but still count in the totals. It returns void
// because ASSERT needs that, and a fatal failure ends this function only.
void ExpectWholeFixtureRestored(const std::string& fixture, const std::set<std::string>& notWhole) {
    Batch batch(fixture);
    fs::path out = testing::TempDir("batch-" + fixture);
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    // Rows below 100% are written all the same, and counted apart.
    EXPECT_EQ(batch.summary.restored + batch.summary.possiblyOverwritten, batch.session.foundFiles().size());
    EXPECT_EQ(batch.summary.failed, 0u);
    EXPECT_EQ(batch.host.Boxes(), std::vector<std::string>{}) << "no box per row";
    const auto files = FilesUnder(out);
    const auto times = ManifestTimes(fixture);
    std::size_t compared = 0;
    for (const auto& entry : testing::ReadManifest(fixture)) {
        const std::string path = entry.path.starts_with("/") ? entry.path.substr(1) : entry.path;
        // The manifest also lists entries in other states, which this comparison doesn't cover.
        if (entry.state != "deleted" || notWhole.contains(path)) continue;
        SCOPED_TRACE(path);
        // The lookup is by exact path, so it proves the folders and the long name as well as the
        // file's presence.
        auto restored = files.find(path);
        ASSERT_NE(restored, files.end());
        EXPECT_EQ(testing::Sha256OfFile(restored->second), entry.sha256);
        ASSERT_TRUE(times.contains(path));
        EXPECT_EQ(ModificationTime(restored->second), times.at(path));
        ++compared;
    }
    // Keeps the test from passing on nothing: with an empty manifest, or one without deleted
    // entries, the loop would check no file at all.
    EXPECT_GE(compared, 6u);
}

TEST(BatchRestore, WholeFat32FixtureWithFoldersLongNamesAndTimes) {
    // REUSED.BIN lost its clusters; IMG0001.JPG has no long name and comes back as _MG0001.JPG.
    ExpectWholeFixtureRestored("fat32-features", {"REUSED.BIN", "Old photos/IMG0001.JPG"});
}

TEST(BatchRestore, WholeNtfsFixtureWithFoldersAndTimes) { ExpectWholeFixtureRestored("ntfs-features", {"reused.bin"}); }

TEST(BatchRestore, UnsafeNamesStayInsideTheFolder) {
    Batch batch("fat32-features");
    ASSERT_GE(batch.session.foundFiles().size(), 5u);
    // folder and longName replace those of a scanned row, and expected is the resulting path below
    // the output folder. The third case gives its length, 8, because the name holds a NUL after
    // three characters and would otherwise end there. The last case has no name of its own and so
    // depends on which file the fixture lists in that row.
    struct Case {
        std::u16string folder, longName;
        std::string expected;
    } cases[] = {
        {u"/deep", u"..", "deep/_"},     // a file name never ends in a dot
        {u"/../..", u"a/b", "_/_/a_b"},  // no folder named "." or ".."
        {u"/x/./y", std::u16string(u"nul\0byte", 8), "x/_/y/nul_byte"},
        {u"<unknown>/lost", u".", "_unknown_/lost/_"},
        {u"", u"", "_ELETE~1.TXT"},  // no long name: the listed name, its "?" made "_"
    };
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Only the folder and the long name are changed; the listed name and everything needed to
        // read the contents stay as scanned, so the rows can still be restored.
        FoundFile file = batch.session.foundFiles().Copy(i + 1);
        file.folder = cases[i].folder;
        file.longName = cases[i].longName;
        batch.session.foundFiles().Set(i + 1, file);
        rows.push_back(i + 1);
    }
    fs::path parent = testing::TempDir("batch-unsafe");
    // The output folder lies one level down so that parent can be searched too. Five files at the
    // expected paths and five under parent in all leave no room for a stray one beside out.
    fs::path out = parent / "out";
    fs::create_directory(out);
    ASSERT_EQ(RestoreRowsToFolder(batch.session, batch.volume, rows, out.string(), batch.summary),
              CommandOutcome::Done);
    EXPECT_EQ(batch.summary.restored, std::size(cases)) << ToUtf8(batch.summary.Text());
    for (const Case& c : cases) EXPECT_TRUE(fs::is_regular_file(out / c.expected)) << c.expected;
    EXPECT_EQ(FilesUnder(parent).size(), std::size(cases)) << "nothing outside the folder";
}

TEST(BatchRestore, ExistingFilesGetANumberedName) {
    Batch batch("fat32-features");
    fs::path out = testing::TempDir("batch-twice");
    fs::create_directories(out / "Projects/Kestrova Source");
    // Both the plain name and the first number are taken beforehand, so the first restore must go
    // on to (2) and the second to (3). The file under Projects has no rival at first, so it gets
    // (1) only in the second run.
    std::ofstream(out / "Quarterly report.txt") << "mine";
    std::ofstream(out / "Quarterly report (1).txt") << "mine too";
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    EXPECT_EQ(batch.summary.failed, 0u);
    // The user's file must keep its contents; a free number for the restored one would not prove
    // that by itself.
    std::ifstream mine(out / "Quarterly report.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
    EXPECT_TRUE(fs::exists(out / "Quarterly report (2).txt"));
    EXPECT_TRUE(fs::exists(out / "Quarterly report (3).txt"));
    EXPECT_TRUE(fs::exists(out / "Projects/Kestrova Source/deleted notes (1).txt"));
    // The number goes before the last dot only, so "archive.tar.gz" keeps just ".gz" behind it. A
    // dot that opens the name starts no extension, and a name without a dot gets the number at its
    // end.
    EXPECT_EQ(NumberedName("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(NumberedName(".profile", 1), ".profile (1)");
    EXPECT_EQ(NumberedName("README", 4), "README (4)");
}

TEST(BatchRestore, ASymbolicLinkInTheTreeIsNotFollowed) {
    Batch batch("fat32-features");
    fs::path parent = testing::TempDir("batch-link");
    fs::path out = parent / "out", elsewhere = parent / "elsewhere";
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    // The link stands where the batch needs a folder named Projects. Following it would put files
    // in elsewhere, outside the chosen folder.
    fs::create_directory_symlink(elsewhere, out / "Projects");
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    EXPECT_EQ(batch.summary.failed, 2u) << "the two rows under /Projects";
    EXPECT_EQ(batch.summary.restored + batch.summary.possiblyOverwritten, batch.session.foundFiles().size() - 2);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    ASSERT_EQ(batch.summary.failures.size(), 2u);
    // The search ends in ": " so that the full path of the row is checked but the wording of the
    // reason is left open.
    EXPECT_NE(ToUtf8(batch.summary.failures[0]).find("/Projects/Kestrova Source/deep level/main program.cpp: "),
              std::string::npos);
    // The fixture's nine rows, each counted once: 6 + 1 + 0 + 2.
    EXPECT_NE(
        ToUtf8(batch.summary.Text()).find("6 files restored, 1 restored possibly overwritten, 0 skipped, 2 failed\n"),
        std::string::npos);
}

TEST(BatchRestore, CancelSkipsTheRowsNotReached) {
    Batch batch("ntfs-features");
    int pumps = 0;
    // The counts below hold only while the third pump comes after two rows are written and before
    // the third one is. A change in how often the batch pumps changes them.
    batch.host.onPump = [&] {
        if (++pumps == 3) batch.session.Cancel();
    };
    fs::path out = testing::TempDir("batch-cancel");
    // A cancelled batch still ends as Done: the files already written stay, and the summary tells
    // how far it came.
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    // reused.bin, whose clusters another file took, is counted apart from the whole ones.
    EXPECT_EQ(batch.summary.restored + batch.summary.possiblyOverwritten, 2u);
    EXPECT_EQ(batch.summary.skipped, batch.session.foundFiles().size() - 2);
    EXPECT_FALSE(batch.session.IsProcessing());
}

TEST(BatchRestore, RestoreAllAsksForAFolderAndShowsTheSummary) {
    Batch batch("ntfs-features");
    // The host answers the folder question with this path; once reset below, it answers as a user
    // who closes the dialog.
    batch.host.folderReply = testing::TempDir("batch-all").string();
    EXPECT_EQ(OnRestoreAll(batch.session, batch.volume), CommandOutcome::Done);
    // The whole list is compared, so a box for a single row, or a second summary, would fail here.
    EXPECT_EQ(
        batch.host.Boxes(),
        std::vector<std::string>{"product: 6 files restored, 1 restored possibly overwritten, 0 skipped, 0 failed"});
    batch.host.folderReply.reset();
    EXPECT_EQ(OnRestoreAll(batch.session, batch.volume), CommandOutcome::Cancelled);
}

// A mount table in which folder's file system is mounted from device.
OutputSafetyPaths MountedFrom(const fs::path& folder, const std::string& device) {
    struct stat info {};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0);
    // Beside folder and not in it, since the caller later expects folder to be empty.
    fs::path table = folder.parent_path() / "mountinfo";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its path is handed out.
    std::ofstream(table) << "36 25 " << major(info.st_dev) << ":" << minor(info.st_dev) << " / " << folder.string()
                         << " rw,relatime shared:1 - fuseblk " << device << " rw\n";
    return {table.string(), "/sys/dev/block"};
}

TEST(BatchRestore, OntoTheScannedVolumeNeedsAConfirmation) {
    fs::path parent = testing::TempDir("batch-onto");
    fs::path image = parent / "ntfs.img";
    // The loop device is attached to a copy, which keeps the shared fixture out of it.
    fs::copy_file(testing::FixtureImage("ntfs-features"), image);
    std::string whyNot;
    auto loop = testing::LoopDevice::Attach(image, whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    fs::path out = parent / "out";
    fs::create_directory(out);
    const OutputSafetyPaths mounted = MountedFrom(out, loop->path());
    // The device itself, and the image file behind the loop device.
    for (const std::string& volume : {loop->path(), image.string()}) {
        SCOPED_TRACE(volume);
        testing::RecordingHost host;
        RecoverySession session(host);
        ASSERT_EQ(session.OnScanDisk(volume), CommandOutcome::Done);
        host.calls.clear();
        host.confirmReply = false;
        BatchRestoreSummary summary;
        EXPECT_EQ(RestoreRowsToFolder(session, volume, {0, 1}, out.string(), summary, mounted),
                  CommandOutcome::Cancelled);
        // The question is the only call recorded: no error box and no summary follow a refusal.
        EXPECT_EQ(host.calls, std::vector<std::string>{"confirm: " + ToUtf8(kOutputOnScannedVolume)});
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_TRUE(WritesOntoVolume(out.string(), volume, mounted));
        // The same folder and volume without the made-up table: the answer above comes from the
        // mount entry, not from the paths.
        EXPECT_FALSE(WritesOntoVolume(out.string(), volume)) << "not mounted in the real table";
    }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A block-device node whose device number is that of folder's file system: the volume it names
// is the one the folder lies on. Needs the right to make device nodes.
std::optional<std::string> DeviceNodeOf(const fs::path& folder, const fs::path& node) {
    struct stat info {};
    // The node is made only if stat succeeded, as its number comes from there. Either failure
    // gives nullopt, which the callers turn into a skipped test.
    if (::stat(folder.c_str(), &info) != 0 || ::mknod(node.c_str(), S_IFBLK | 0600, info.st_dev) != 0)
        return std::nullopt;
    return node.string();
}

TEST(SingleRestore, OntoTheScannedVolumeNeedsAConfirmation) {
    fs::path parent = testing::TempDir("single-onto");
    fs::path out = parent / "out";
    fs::create_directory(out);
    // The node lies beside out, so that out holds nothing but what the restore makes.
    auto device = DeviceNodeOf(out, parent / "volume-node");
    if (!device) GTEST_SKIP() << "device nodes cannot be made here";
    EXPECT_TRUE(WritesOntoVolume(out.string(), *device));
    EXPECT_TRUE(WritesOntoVolume(out.string(), *device + "#2")) << "a partition of it";
    testing::RecordingHost host;
    RecoverySession session(host);
    const auto bytes = testing::FixtureBytes("fat32-features");
    // The node names the disk the tests really run on. Opening is replaced so that the scan reads
    // the fixture from memory, while the path still leads the output check to out's file system.
    // bytes is captured by reference and must outlive the last use of the session.
    session.openVolume = [&bytes](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(bytes));
    };
    ASSERT_EQ(session.OnScanDisk(*device), CommandOutcome::Done);
    host.calls.clear();
    host.saveReply = (out / "restored.txt").string();
    host.confirmReply = false;
    EXPECT_EQ(session.OnRestoreFile(1, *device), CommandOutcome::Cancelled);
    // The order matters: where the file will go is known only after the save dialog, so the
    // question can't come before it.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"save: Quarterly report.txt", "confirm: " + ToUtf8(kOutputOnScannedVolume)}));
    EXPECT_FALSE(fs::exists(out / "restored.txt")) << "nothing is created before the answer";
    // The same call with the other answer, to show that the refusal alone kept the file from being
    // made.
    host.confirmReply = true;
    EXPECT_EQ(session.OnRestoreFile(1, *device), CommandOutcome::Done);
    EXPECT_TRUE(fs::exists(out / "restored.txt"));
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A folder that does not exist is made, with the folders above it, as "mkdir -p" makes them.
TEST(BatchRestore, AMissingFolderIsMadeWithTheFoldersAboveIt) {
    Batch batch("ntfs-streams");
    // TempDir makes the first folder; "new" and "deeper" are left for the restore to make.
    const fs::path out = testing::TempDir("batch-missing") / "new" / "deeper";
    ASSERT_EQ(batch.Restore(out), CommandOutcome::Done);
    EXPECT_EQ(batch.summary.restored, batch.session.foundFiles().size());
    EXPECT_EQ(batch.host.Boxes(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(out / "report.txt"));
}

// Where a folder can't be made, the box names it and the system's reason.
TEST(BatchRestore, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
    Batch batch("ntfs-streams");
    const fs::path parent = testing::TempDir("batch-unmakeable");
    std::ofstream(parent / "file") << "a file, not a folder";
    // A regular file stands in the middle of the path, so "sub" can't be made in it and the system
    // answers ENOTDIR. The box names "file/sub", where it stopped, and not the whole path asked
    // for.
    const fs::path out = parent / "file" / "sub" / "deeper";
    EXPECT_EQ(batch.Restore(out), CommandOutcome::Failed);
    EXPECT_EQ(batch.host.Boxes(),
              std::vector<std::string>{"error: Can't create the folder " + (parent / "file" / "sub").string() + ": " +
                                       std::strerror(ENOTDIR)});
}

// The folder a missing one would be made in is judged before anything is made: making the
// folders already writes onto the volume being recovered.
TEST(BatchRestore, AMissingFolderOnTheScannedVolumeIsAskedAboutBeforeItIsMade) {
    fs::path parent = testing::TempDir("batch-missing-onto");
    fs::path out = parent / "out";
    fs::create_directory(out);
    auto device = DeviceNodeOf(out, parent / "volume-node");
    if (!device) GTEST_SKIP() << "device nodes cannot be made here";
    testing::RecordingHost host;
    RecoverySession session(host);
    const auto bytes = testing::FixtureBytes("fat32-features");
    session.openVolume = [&bytes](const std::string&) -> Result<std::unique_ptr<Volume>> {
        return std::unique_ptr<Volume>(new MemoryVolume(bytes));
    };
    ASSERT_EQ(session.OnScanDisk(*device), CommandOutcome::Done);
    host.calls.clear();
    host.confirmReply = false;
    // Two levels are missing, so the check has to go up to out, the nearest folder that exists, to
    // learn which volume would be written.
    const fs::path missing = out / "new" / "deeper";
    BatchRestoreSummary summary;
    EXPECT_EQ(RestoreRowsToFolder(session, *device, {0}, missing.string(), summary), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, std::vector<std::string>{"confirm: " + ToUtf8(kOutputOnScannedVolume)});
    EXPECT_FALSE(fs::exists(out / "new")) << "nothing is made before the answer";
    // Clears the refused attempt's question, which would otherwise make the count below 2.
    host.calls.clear();
    host.confirmReply = true;
    EXPECT_EQ(RestoreRowsToFolder(session, *device, {0}, missing.string(), summary), CommandOutcome::Done);
    // Counted rather than compared as a whole list, because a restore that goes ahead may record
    // other calls too.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "confirm: " + ToUtf8(kOutputOnScannedVolume)), 1)
        << "asked once";
    EXPECT_TRUE(fs::is_directory(missing));
    // The sum is checked because this test is about the folder, not about whether row 0 is whole.
    EXPECT_EQ(summary.restored + summary.possiblyOverwritten, 1u);
}

}  // namespace
}  // namespace kestrova
