// kestrova-cli's outputs: a listing that can't be written fails, Ctrl-C during "restore -o"
// leaves nothing under the name (ext4 on a loop device, vfat through fusefat), and
// --skip-existing finishes a stopped batch without writing a file twice.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "cli/cli_in_process.h"
#include "commands.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/operations.h"
#include "recovery/session.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/output_mounts.h"
#include "support/recording_host.h"
#include "volume/pending_output_file.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

constexpr char kFixture[] = "ntfs-512c";

// Runs the CLI in process with its standard output on /dev/full; the exit status and stderr.
int RunOntoFullDevice(const std::vector<std::string>& arguments, std::string& err) {
    std::vector<const char*> argv{"kestrova-cli"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::FILE* full = std::fopen("/dev/full", "w");
    std::FILE* errors = std::tmpfile();
    const int status = cli::RunCli(static_cast<int>(argv.size()), argv.data(), full, errors);
    std::fclose(full);
    std::rewind(errors);
    char buffer[4096];
    err.clear();
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, errors)) err.append(buffer, n);
    std::fclose(errors);
    return status;
}

TEST(CliOutputs, AListingThatCantBeWrittenFailsWithTheSystemsText) {
    const std::string image = FixtureImage(kFixture).string();
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"scan", image}, std::vector<std::string>{"scan", "--json", image},
          std::vector<std::string>{"partitions", image}}) {
        std::string err;
        EXPECT_EQ(RunOntoFullDevice(arguments, err), 1) << arguments[0] << " " << arguments[1];
        EXPECT_NE(err.find("Can't write to standard output: No space left on device\n"), std::string::npos) << err;
    }
}

// Every regular file under folder with its bytes, by its path relative to folder.
std::map<std::string, std::string> FilesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testing::Sha256OfFile(entry.path());
    return files;
}

// A batch stopped part way (some files never written, one cut short by a kill) is run again
// with --skip-existing: what was there whole is left alone, the rest is written, and no file
// is there twice.
TEST(CliOutputs, SkipExistingFinishesAStoppedBatchWithoutDuplicates) {
    const std::string image = FixtureImage(kFixture).string();
    const fs::path whole = testing::TempDir("skip-whole"), stopped = testing::TempDir("skip-stopped");
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", whole.string()}, &out, &err), 0) << err;
    const std::map<std::string, std::string> expected = FilesUnder(whole);
    ASSERT_GT(expected.size(), 10u);

    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", stopped.string()}, &out, &err), 0) << err;
    std::size_t seen = 0, missing = 0;
    for (const auto& [path, hash] : expected)
        if (++seen % 3 == 0 && path != "s5000.bin") missing += fs::remove(stopped / path) ? 1u : 0u;
    // A file of the right name and size but other bytes is no file of the batch's.
    const fs::path changed = stopped / "s5000.bin";
    fs::resize_file(changed, 0);
    fs::resize_file(changed, 5000);

    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", stopped.string(), "--skip-existing"}, &out, &err), 0)
        << err;
    const std::size_t there = expected.size() - missing - 1;
    EXPECT_EQ(err, std::to_string(missing + 1) +
                       " files restored, 0 restored possibly overwritten, 0 skipped, 0 failed, " +
                       std::to_string(there) + " already there\n");
    std::map<std::string, std::string> finished = FilesUnder(stopped);
    // The changed file is kept as it is; the row's own bytes go under the next name.
    EXPECT_EQ(finished["s5000 (1).bin"], expected.at("s5000.bin"));
    EXPECT_NE(finished["s5000.bin"], expected.at("s5000.bin"));
    finished.erase("s5000 (1).bin");
    finished["s5000.bin"] = expected.at("s5000.bin");
    EXPECT_EQ(finished, expected);

    // Run once more: everything is there.
    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", whole.string(), "--skip-existing"}, &out, &err), 0);
    EXPECT_EQ(err, "0 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed, " +
                       std::to_string(expected.size()) + " already there\n");
    EXPECT_EQ(FilesUnder(whole), expected);
}

// The volume offset of the first data byte of the row named name, and its row number.
std::pair<std::uint64_t, std::size_t> FirstDataByte(const std::string& image, const std::u16string& name) {
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    std::size_t row = 0;
    while (row < session.foundFiles().size() && session.foundFiles()[row].name.str() != name) ++row;
    auto opened = OpenVolumeSpec(OpenNamedVolume, image);
    const FileSystemReader* reader = ReaderForHead(opened->bootSector).reader;
    auto fileSystem = reader->Open(*opened->volume, opened->bootSector);
    if (!fileSystem.ok()) {
        ADD_FAILURE() << "the reader refused the image";
        return {0, row + 1};
    }
    auto layout = (*fileSystem)->Layout(session.foundFiles().Copy(row));
    EXPECT_TRUE(layout.ok());
    for (const LayoutExtent& extent : layout->extents)
        if (extent.kind == ExtentKind::Data) return {extent.offset, row + 1};
    ADD_FAILURE() << "no data extent";
    return {0, row + 1};
}

// True when the process has a file open under folder (its output, named or not).
bool HasFileOpenUnder(pid_t pid, const fs::path& folder) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/")) return true;
    }
    return false;
}

class CtrlCDuringRestore : public ::testing::TestWithParam<testing::OutputFs> {};

// The restore is held inside a read of its file's data (a FUSE source with a gate there), the
// output open; Ctrl-C then stops it with status 130 and nothing under the name.
TEST_P(CtrlCDuringRestore, LeavesNothingUnderTheName) {
    const fs::path folder = testing::TempDir("ctrl-c");
    std::string whyNot;
    std::optional<testing::OutputMount> output = testing::OutputMount::Mount(GetParam(), folder / "output", whyNot);
    if (!output) GTEST_SKIP() << "Skipped: " << whyNot;
    const fs::path source = folder / "source.img";
    fs::copy_file(FixtureImage(kFixture), source);
    const auto [gate, row] = FirstDataByte(source.string(), u"big3m.bin");
    std::optional<testing::FaultyMount> served = testing::FaultyMount::Mount(source, {}, folder, whyNot, {{gate, 1}});
    if (!served) GTEST_SKIP() << "Skipped: " << whyNot;
    const fs::path named = output->folder() / "big3m.bin";
    const pid_t cli = testing::SpawnQuietly(
        {KESTROVA_CLI_PATH, "restore", served->file().string(), std::to_string(row), "-o", named.string()});
    ASSERT_GT(cli, 0);
    const fs::path waiting = source.string() + ".waiting";
    for (int attempt = 0; attempt < 1000 && !fs::exists(waiting); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(waiting));
    // Held in the read, after the scan, with the output made.
    EXPECT_TRUE(HasFileOpenUnder(cli, output->folder()));
    ::kill(cli, SIGINT);
    std::ofstream(source.string() + ".go").put('\n');
    EXPECT_EQ(testing::WaitForExit(cli), 130);
    for (const auto& entry : fs::directory_iterator(output->folder()))
        EXPECT_EQ(entry.path().filename(), "lost+found") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Outputs, CtrlCDuringRestore,
                         ::testing::Values(testing::OutputFs::Ext4, testing::OutputFs::Vfat),
                         [](const auto& param) { return param.param == testing::OutputFs::Ext4 ? "Ext4" : "Vfat"; });

}  // namespace
}  // namespace kestrova
