// Saved scans from the command line: a scan kept with --save lists and restores as the fresh
// scan does, and is refused for a volume that is not the one scanned any more.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "cli/cli_in_process.h"
#include "saved/scan_file.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

// Every file under folder by its path there, with its SHA-256.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    // Comparing two of these maps compares both the paths and the contents. Folders are not
    // entered, so an empty folder missing on one side would go unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testing::Sha256OfFile(entry.path());
    return files;
}

// A caller that passes no string for an output does not need it; that text goes into a local
// string and is dropped.
int Cli(const std::vector<std::string>& arguments, std::string* out = nullptr, std::string* err = nullptr) {
    std::string ignoredOut, ignoredErr;
    return RunCliInProcess(arguments, out ? out : &ignoredOut, err ? err : &ignoredErr);
}

// Overwrites bytes in place: opening for reading and writing keeps the length and the rest of the
// image. A literal with a zero byte in it would be cut there when it becomes a std::string.
void Poke(const fs::path& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream stream(image, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The scan file is named here but not created, since --save refuses a file that exists. A test
// that changes its volume works on a copy, which leaves the fixture as it is for the others.
class CliSavedScan : public ::testing::Test {
protected:
    fs::path dir = testing::TempDir("cli-saved-scan");
    fs::path scanFile = dir / "volume.kscan";

    // A copy of the fixture that a test may change.
    fs::path Copy(const std::string& fixture) {
        const fs::path copy = dir / (fixture + ".img");
        fs::copy_file(FixtureImage(fixture), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
};

// The options are those of the scan that is saved. The fresh scan must be given them again, while
// the saved one is listed and restored without them.
struct SavedCase {
    // It becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* fixture;
    std::vector<std::string> options;
};

class CliSavedScanOf : public CliSavedScan, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(CliSavedScanOf, ListsAndRestoresAsTheFreshScanDoes) {
    const std::string image = FixtureImage(GetParam().fixture).string();
    std::vector<std::string> save = {"scan", image, "--save", scanFile.string()};
    save.insert(save.end(), GetParam().options.begin(), GetParam().options.end());
    std::string err;
    ASSERT_EQ(Cli(save, nullptr, &err), 0) << err;

    // The first listing compares every row in full. The second puts a filter on the saved rows,
    // which must let through what it lets through of a fresh scan.
    for (const std::vector<std::string>& listing :
         {std::vector<std::string>{"--json"}, {"--csv", "--min-size", "1K"}}) {
        std::vector<std::string> fresh = {"scan", image}, saved = {"scan", scanFile.string()};
        fresh.insert(fresh.end(), GetParam().options.begin(), GetParam().options.end());
        fresh.insert(fresh.end(), listing.begin(), listing.end());
        saved.insert(saved.end(), listing.begin(), listing.end());
        std::string freshOut, freshErr, savedOut, savedErr;
        ASSERT_EQ(Cli(fresh, &freshOut, &freshErr), 0) << freshErr;
        ASSERT_EQ(Cli(saved, &savedOut, &savedErr), 0) << savedErr;
        EXPECT_EQ(savedOut, freshOut);
        // The messages must agree too, so a saved scan that ran to its end adds no remark of its
        // own.
        EXPECT_EQ(savedErr, freshErr);
    }

    std::vector<std::string> fresh = {"restore", image, "--all", "--to", (dir / "fresh").string()};
    fresh.insert(fresh.end(), GetParam().options.begin(), GetParam().options.end());
    ASSERT_EQ(Cli(fresh, nullptr, &err), 0) << err;
    // The image is not named here: the restore finds the volume through the scan file.
    ASSERT_EQ(Cli({"restore", scanFile.string(), "--all", "--to", (dir / "saved").string()}, nullptr, &err), 0) << err;
    const auto restored = Tree(dir / "saved");
    // Two restores that wrote nothing would also be equal, so an empty result is ruled out first.
    EXPECT_FALSE(restored.empty());
    EXPECT_EQ(restored, Tree(dir / "fresh"));
}

// Three of the four cases save a deep scan, so what is found outside the live folders has to
// survive the saving as well.
INSTANTIATE_TEST_SUITE_P(, CliSavedScanOf,
                         ::testing::Values(SavedCase{"NtfsDeep", "ntfs-4k", {"--deep"}},
                                           SavedCase{"Fat32", "fat32-tree", {}},
                                           SavedCase{"Fat32OrphansDeep", "fat32-orphans", {"--deep"}},
                                           SavedCase{"ExfatDeep", "exfat-deleted-folder", {"--deep"}}),
                         [](const ::testing::TestParamInfo<SavedCase>& tested) {
                             return std::string(tested.param.name);
                         });

TEST_F(CliSavedScan, RefusesAVolumeWhoseSerialChangedUnlessForced) {
    const fs::path image = Copy("fat32-tree");
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string()}), 0);
    // The serial is stored with its low byte first, so 11 22 33 44 reads as 4433-2211 in the
    // message. The size stays at 50331648 bytes, which leaves the serial as the one difference
    // between the two volumes.
    Poke(image, 0x43, "\x11\x22\x33\x44");  // the volume ID a format writes anew
    const std::string out = (dir / "one").string();
    std::string err;
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", out}, nullptr, &err), 1);
    EXPECT_NE(err.find("not the one this scan was saved from"), std::string::npos) << err;
    EXPECT_NE(err.find("saved: " + image.string() + ": 50331648 bytes, FAT32 serial 1234-ABCD"), std::string::npos)
        << err;
    EXPECT_NE(err.find("now:   " + image.string() + ": 50331648 bytes, FAT32 serial 4433-2211"), std::string::npos)
        << err;
    // The refusal must come before the output is created. This also makes the check after --force
    // meaningful, as both restores name the same file.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", out, "--force"}, nullptr, &err), 0) << err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(CliSavedScan, AVolumeWrittenSinceIsToldAndEachEntryReadAgain) {
    const fs::path image = Copy("fat32-tree");
    std::string json, err;
    // One run saves the scan and prints its rows, so the offset read from the JSON is that of the
    // entry in the scan file.
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string(), "--json"}, &json), 0);
    // Row 1's deleted entry becomes a live one, as a new file written into its folder makes it.
    const std::size_t at = json.find("\"entryPosition\":");
    ASSERT_NE(at, std::string::npos);
    // The first match is in row 1. The key with its quotes and colon is 16 characters long, and
    // the conversion stops at the first character that is no digit.
    const std::uint64_t entry = std::stoull(json.substr(at + 16));
    // The letter replaces the deleted mark. Size and serial stay the same, so the volume is still
    // accepted and it is the entry, read again at the restore, that is refused.
    Poke(image, entry, "N");
    EXPECT_EQ(Cli({"restore", scanFile.string(), "1", "-o", (dir / "first").string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("written to since this scan was saved"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "first"));
    // The other rows' entries still are their deleted files.
    EXPECT_EQ(Cli({"restore", scanFile.string(), "2", "-o", (dir / "second").string()}, nullptr, &err), 0) << err;
}

TEST_F(CliSavedScan, RestoresFromTheVolumeNamedInItsPlace) {
    const fs::path image = Copy("fat32-tree");
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string()}), 0);
    const fs::path moved = dir / "moved.img";
    // The scan file still names the old path, where there is no file now. The first restore fails
    // for that reason, and --volume then gives the new place.
    fs::rename(image, moved);
    std::string err;
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", (dir / "a").string()}, nullptr, &err), 1);
    EXPECT_EQ(
        Cli({"restore", scanFile.string(), "3", "-o", (dir / "a").string(), "--volume", moved.string()}, nullptr, &err),
        0)
        << err;
    // Here the first argument is a volume and not a scan file, so --volume has nothing to replace
    // and is a usage error.
    EXPECT_EQ(
        Cli({"restore", moved.string(), "3", "-o", (dir / "b").string(), "--volume", moved.string()}, nullptr, &err),
        2);
}

TEST_F(CliSavedScan, NeverWritesOverAFileNorListsWhatIsNotAScan) {
    const std::string image = FixtureImage("fat32-tree").string();
    // The temporary stream is closed at the end of the statement, so the text is on the disk
    // before the scan tries to save there.
    std::ofstream(scanFile) << "notes";
    std::string err;
    EXPECT_EQ(Cli({"scan", image, "--save", scanFile.string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("File exists"), std::string::npos) << err;
    std::ifstream kept(scanFile);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "notes");
    // Named .kscan but not one: read as a volume, which it is not either.
    EXPECT_EQ(Cli({"scan", scanFile.string()}, nullptr, &err), 1);
}

// A volume with no file system, carved whole: the raw carving sample at its start and again at
// 30 MiB of 48. A deep scan killed (SIGKILL) while held in a read at 28 MiB (no head or backup
// copy is looked for there) has saved what it had
// closed by then; --resume goes on from there and ends with the rows of a scan never stopped.
TEST_F(CliSavedScan, ADeepScanKilledHalfWayGoesOnToTheSameRows) {
    const fs::path image = dir / "raw.img";
    {
        const std::vector<std::uint8_t> sample = testing::FixtureBytes("carving-raw");
        std::ofstream out(image, std::ios::binary);
        // Nothing is written between the two samples, so that part reads as zeros. The second
        // sample lies behind the point where the scan is held and can be found only after going
        // on.
        for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{30} << 20}) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(sample.size()));
        }
    }
    fs::resize_file(image, std::uint64_t{48} << 20);
    std::string whyNot;
    std::optional<testing::FaultyMount> served =
        testing::FaultyMount::Mount(image, {}, dir, whyNot, {{std::uint64_t{28} << 20, 1}});
    // Where the image cannot be served this way, the test is skipped with the reason and does not
    // fail.
    if (!served) GTEST_SKIP() << "Skipped: " << whyNot;
    const std::string volume = served->file().string();
    // The scan runs as a process of its own, because SIGKILL would end the test too if it ran
    // inside it.
    const pid_t cli = testing::SpawnQuietly({KESTROVA_CLI_PATH, "scan", "--deep", volume, "--save", scanFile.string()});
    ASSERT_GT(cli, 0);
    const fs::path waiting = image.string() + ".waiting";
    // The file appears when the held read has been reached. The wait ends after 1000 rounds of 10
    // ms, about 10 seconds, so a scan that does not get there fails the test and does not hang it.
    for (int attempt = 0; attempt < 1000 && !fs::exists(waiting); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(waiting));
    // The kill lands once the read held at the gate returns.
    ::kill(cli, SIGKILL);
    std::ofstream(image.string() + ".go").put('\n');
    // Once the process is gone, nothing writes to the scan file that is read next.
    testing::WaitForExit(cli);

    auto stopped = ReadScanFileHeader(scanFile.string());
    ASSERT_TRUE(stopped.ok()) << stopped.error().detail;
    // The kill gave the scan no chance to mark an end, so the state is still the one of a scan
    // under way. Progress must lie from 16 MiB up to, but not at, the 28 MiB where it was held.
    EXPECT_EQ(stopped->state, SavedScanState::Running);
    EXPECT_GE(stopped->closedBefore, std::uint64_t{16} << 20);
    EXPECT_LT(stopped->closedBefore, std::uint64_t{28} << 20);
    std::string listed, err;
    // A scan that was stopped can still be listed: the status is 0, and stderr says that it is not
    // complete.
    ASSERT_EQ(Cli({"scan", scanFile.string()}, &listed, &err), 0) << err;
    EXPECT_NE(err.find("stopped before its end"), std::string::npos) << err;

    std::string resumed, whole;
    ASSERT_EQ(Cli({"scan", "--resume", scanFile.string(), "--json"}, &resumed, &err), 0) << err;
    ASSERT_EQ(Cli({"scan", "--deep", volume, "--json"}, &whole, &err), 0) << err;
    EXPECT_EQ(resumed, whole);
    EXPECT_GT(listed.size(), 0u);
    EXPECT_LT(listed.size(), whole.size());
    std::string again;
    // The resumed scan wrote its rows back to the same file, so a plain listing now gives the
    // whole result.
    ASSERT_EQ(Cli({"scan", scanFile.string(), "--json"}, &again, &err), 0) << err;
    EXPECT_EQ(again, whole);
    // Having ended, the scan has nothing left to go on with, and a second --resume is refused.
    EXPECT_EQ(Cli({"scan", "--resume", scanFile.string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("ran to its end"), std::string::npos) << err;
}

TEST_F(CliSavedScan, AVolumeAReaderReadsIsNotGoneOnWith) {
    const std::string image = FixtureImage("fat32-orphans").string();
    std::string err;
    ASSERT_EQ(Cli({"scan", "--deep", image, "--save", scanFile.string()}), 0);
    // As a stop leaves it: not ended, some of the free space closed.
    {
        // The finished scan is turned into a stopped one by hand, which needs no kill. The block
        // destroys the writer before the command opens the same file.
        auto writer = ScanFileWriter::Reopen(scanFile.string());
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->SetProgress(1 << 20, 1 << 20, 4 << 20).ok());
        ASSERT_TRUE(writer->Finish(SavedScanState::Running).ok());
    }
    // The state allows going on, so the refusal comes from the volume: it has a FAT32 file system,
    // and --resume is for deep scans of volumes without one.
    EXPECT_EQ(Cli({"scan", "--resume", scanFile.string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("Only the deep scan of a volume with no file system"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrova
