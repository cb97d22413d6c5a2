// kestrova-cli's handles on a row: the row number of the same selection, the id that no filter
// shifts, and the path; each restores the entry it names or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "json_writer.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

// The row numbers, counts and paths expected of this image below are tied to its contents: a
// change to the image needs new numbers in those tests.
constexpr char kCard[] = "fat12-floppy";

// A path that is missing from the manifest gives a text that cannot equal a hash. An empty string
// would match what Restore gives when no file was written, and the comparison would pass by
// mistake.
std::string ManifestSha(const std::string& image, const std::string& path) {
    for (const testing::ManifestEntry& entry : testing::ReadManifest(image))
        if (entry.path == path) return entry.sha256;
    return "not in the manifest: " + path;
}

// The "id" of the JSON row whose "path" is path.
std::string IdOfPath(const std::string& image, const std::string& path) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", "--json", image}, &out, &err), 0) << err;
    // The path goes into the search as it stands, so it must be spelled as the JSON spells it, in
    // the same case and with any escapes.
    const std::size_t at = out.find("\"path\":\"" + path + "\"");
    // A row writes its id before its path, so the nearest id going backwards from the path belongs
    // to the same row. A search forwards would give the id of the next row.
    const std::size_t id = out.rfind("\"id\":\"", at);
    if (at == std::string::npos || id == std::string::npos) return "no row of path " + path;
    // The six characters skipped are the key, its quotes, the colon and the quote that opens the
    // value.
    const std::size_t start = id + 6;
    return out.substr(start, out.find('"', start) - start);
}

// Restore adds the command and the output path, so a test passes what lies between them: the
// image, then a row, an id or a path, and the filters. GoogleTest makes a new object for each
// test, so the numbering of the outputs starts again at out-1.
class CliRowIdentity : public ::testing::Test {
protected:
    fs::path dir = testing::TempDir("cli-row-identity");
    std::string card = FixtureImage(kCard).string();

    // restore arguments... -o a fresh file; the status, with stderr in err and the file's hash.
    int Restore(std::vector<std::string> arguments, std::string* err, std::string* sha) {
        // Each call has its own output name. With a shared name, a refused restore would find the
        // file of the call before it, and its hash would come back in place of the empty string
        // that says nothing was written.
        const fs::path output = dir / ("out-" + std::to_string(++outputs_));
        arguments.insert(arguments.begin(), "restore");
        arguments.insert(arguments.end(), {"-o", output.string()});
        std::string out;
        const int status = RunCliInProcess(arguments, &out, err);
        *sha = fs::exists(output) ? testing::Sha256OfFile(output) : "";
        return status;
    }

private:
    int outputs_ = 0;
};

// The row a filtered scan shows as N is the row a restore with the same options writes as N.
TEST_F(CliRowIdentity, RestoreNumbersTheRowsAsTheSameScanDoes) {
    // Row 1 is another file under each selection. A restore that ignored its filters would write
    // "Holiday photo.jpg", the first row of the unfiltered scan, and the hashes of the other four
    // cases would not match.
    struct Case {
        std::vector<std::string> selection;
        const char* path;  // of scan's row 1 with that selection
    } cases[] = {{{"--find", "cake"}, "/DCIM/100CAMERA/Birthday cake.jpg"},
                 {{"--find", "101camera"}, "/DCIM/101CAMERA/IMG0101.JPG"},
                 {{"--type", "documents"}, "/GONE.TXT"},
                 {{"--type", "pictures", "--min-size", "5K"}, "/DCIM/100CAMERA/IMG0002.JPG"},
                 {{}, "/Holiday photo.jpg"}};
    for (const Case& c : cases) {
        std::string out, err, sha;
        std::vector<std::string> scan{"scan", card};
        scan.insert(scan.end(), c.selection.begin(), c.selection.end());
        // The scan's listing is kept for the failure message, where it shows which file was row 1.
        ASSERT_EQ(RunCliInProcess(scan, &out, &err), 0) << err;
        std::vector<std::string> restore{card, "1"};
        restore.insert(restore.end(), c.selection.begin(), c.selection.end());
        EXPECT_EQ(Restore(restore, &err, &sha), 0) << c.path << ": " << err;
        EXPECT_EQ(sha, ManifestSha(kCard, c.path)) << c.path << "; scan listed:\n" << out;
    }
}

// The filters hold for --all and for --rows alike, and both rebuild the old folders below the
// folder given with --to.
TEST_F(CliRowIdentity, BatchRestoresTakeTheRowsTheSelectionLists) {
    std::string out, err;
    const fs::path all = dir / "pictures";
    EXPECT_EQ(RunCliInProcess({"restore", card, "--type", "pictures", "--all", "--to", all.string()}, &out, &err), 0)
        << err;
    EXPECT_TRUE(err.ends_with("5 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n")) << err;
    // GONE.TXT is a deleted file of the same card, but a document, so its absence shows that --all
    // went by the type filter.
    EXPECT_FALSE(fs::exists(all / "GONE.TXT"));
    const fs::path chosen = dir / "chosen";
    // The word is found in the folder names 100CAMERA and 101CAMERA, which gives four rows, with
    // the birthday cake as the second.
    EXPECT_EQ(
        RunCliInProcess({"restore", card, "--find", "camera", "--rows", "2", "--to", chosen.string()}, &out, &err), 0)
        << err;
    EXPECT_EQ(testing::Sha256OfFile(chosen / "DCIM/100CAMERA/Birthday cake.jpg"),
              ManifestSha(kCard, "/DCIM/100CAMERA/Birthday cake.jpg"));
    // The card has at least five deleted files, as its .jpg names alone show, so row 5 would exist
    // without the filter. The refusal counts the four rows of the selection, and the status is
    // that of a usage error.
    EXPECT_EQ(
        RunCliInProcess({"restore", card, "--find", "camera", "--rows", "5", "--to", chosen.string()}, &out, &err), 2);
    EXPECT_NE(err.find("There is no row 5: the scan has 4 rows"), std::string::npos) << err;
}

TEST_F(CliRowIdentity, AnIdRestoresItsEntryWhateverTheFilter) {
    const std::string id = IdOfPath(card, "/DCIM/100CAMERA/Birthday cake.jpg");
    // This also catches the text that IdOfPath returns when it finds no row.
    EXPECT_TRUE(id.starts_with("fat12:")) << id;
    // The last two filters leave this file out: its path has no "IMG" in it, and a .jpg is a
    // picture, not "other". The id must restore it all the same.
    for (std::vector<std::string> filter : {std::vector<std::string>{}, {"--find", "IMG"}, {"--type", "other"}}) {
        std::vector<std::string> arguments{card, "--id", id};
        arguments.insert(arguments.end(), filter.begin(), filter.end());
        std::string err, sha;
        EXPECT_EQ(Restore(arguments, &err, &sha), 0) << err;
        EXPECT_EQ(sha, ManifestSha(kCard, "/DCIM/100CAMERA/Birthday cake.jpg"));
    }
}

TEST_F(CliRowIdentity, AnIdThatNoLongerNamesADeletedEntryIsRefused) {
    const std::string id = IdOfPath(card, "/Holiday photo.jpg");
    // The entry is live again: its first byte is a letter, no longer the deleted mark.
    const fs::path changed = dir / "changed.img";
    // The change is made to a copy because other tests read the fixture.
    fs::copy_file(card, changed);
    {
        // Opening for reading and writing keeps the rest of the image, where opening for writing
        // alone would empty it. The block closes the stream, so the byte is in the file before the
        // restore reads it.
        std::fstream image(changed, std::ios::in | std::ios::out | std::ios::binary);
        // The number after the colon is the byte offset of the directory entry in the image, so
        // the write lands on the first byte of its name.
        image.seekp(std::stoll(id.substr(id.find(':') + 1)));
        image.put('H');
    }
    std::string err, sha;
    EXPECT_EQ(Restore({changed.string(), "--id", id}, &err, &sha), 1);
    EXPECT_NE(err.find("lists no deleted file with the id " + id), std::string::npos) << err;
    EXPECT_EQ(sha, "");
}

TEST_F(CliRowIdentity, AnIdOfAnotherVolumeIsRefused) {
    // There are two ways to be refused. An id with the prefix of another file system is not of
    // this volume, while "fat32:512" has the right prefix for the FAT32 image below but names no
    // deleted entry there.
    struct Case {
        std::string id;
        const char* says;
    } cases[] = {{IdOfPath(card, "/GONE.TXT"), "is not of this volume: the rows of"},
                 {"fat32:512", "lists no deleted file with the id fat32:512"},
                 {"ntfs:1024:stream", "is not of this volume"}};
    const std::string other = FixtureImage("fat32-tree").string();
    for (const Case& c : cases) {
        std::string err, sha;
        EXPECT_EQ(Restore({other, "--id", c.id}, &err, &sha), 1) << c.id;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.id << ": " << err;
    }
}

TEST_F(CliRowIdentity, APathRestoresByLongOrShortNameInAnyCase) {
    // The manifest is searched by exact spelling, so each case holds both the path as typed and
    // the path as the manifest has it. The third case goes by the 8.3 alias of a long name.
    struct Case {
        const char* given;
        const char* path;
    } cases[] = {{"/DCIM/100CAMERA/Birthday cake.jpg", "/DCIM/100CAMERA/Birthday cake.jpg"},
                 {"/dcim/100camera/BIRTHDAY CAKE.JPG", "/DCIM/100CAMERA/Birthday cake.jpg"},
                 {"/DCIM/100CAMERA/BIRTHD~1.JPG", "/DCIM/100CAMERA/Birthday cake.jpg"},
                 {"/DCIM/101CAMERA/EDITS/cropped.jpg", "/DCIM/101CAMERA/EDITS/CROPPED.JPG"},
                 {"/holiday photo.jpg", "/Holiday photo.jpg"}};
    for (const Case& c : cases) {
        std::string err, sha;
        EXPECT_EQ(Restore({card, "--path", c.given}, &err, &sha), 0) << c.given << ": " << err;
        EXPECT_EQ(sha, ManifestSha(kCard, c.path)) << c.given;
    }
}

TEST_F(CliRowIdentity, APathOfSeveralFilesListsThemAndExits2) {
    // Both deleted 8.3 names have lost their first letter: "?FILE.TXT" is AFILE.TXT and BFILE.TXT.
    std::string err, sha;
    // The lost first letter could be any, so the A that was typed fits both entries. Neither is
    // chosen: nothing is written, and the message gives the row, id and size of each to tell them
    // apart.
    EXPECT_EQ(Restore({FixtureImage("fat32-tree").string(), "--path", "/PAIR/AFILE.TXT"}, &err, &sha), 2);
    EXPECT_NE(err.find("2 deleted files have the path /PAIR/AFILE.TXT"), std::string::npos) << err;
    // The two ids differ by 32, the size of one FAT directory entry: the files stand next to each
    // other in their folder.
    EXPECT_NE(err.find("  row 11  --id fat32:1217600  /PAIR/?FILE.TXT  900 bytes\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  row 12  --id fat32:1217632  /PAIR/?FILE.TXT  1100 bytes\n"), std::string::npos) << err;
    EXPECT_EQ(sha, "");
    // A path that fits no file exits 1, unlike the 2 of a path that fits several and needs a
    // clearer choice.
    EXPECT_EQ(Restore({card, "--path", "/NOWHERE.TXT"}, &err, &sha), 1);
    EXPECT_NE(err.find("No deleted file has the path /NOWHERE.TXT"), std::string::npos) << err;
}

TEST(CliRowSelection, FindIgnoresCaseAndLooksInLongNamesAndFolders) {
    // With --find, case is ignored and the long name and the folders count too. With --find-exact,
    // case matters and the 8.3 name is searched, whose first letter is lost: "OLIDA" finds the
    // holiday photo and "holiday" does not.
    struct Case {
        const char* image;
        std::vector<std::string> selection;
        std::size_t rows;
    } cases[] = {{kCard, {"--find", "holiday"}, 1},        // a FAT long name
                 {kCard, {"--find", ".jpg"}, 5},           // upper-case 8.3 names and long names
                 {kCard, {"--find", "dcim"}, 4},           // the folder
                 {kCard, {"--find-exact", "holiday"}, 0},  // the window's rule: the 8.3 name
                 {kCard, {"--find-exact", "OLIDA"}, 1},
                 {"exfat-card", {"--find", ".JPG"}, 3},     // exFAT keeps the case as written
                 {"exfat-card", {"--find", "ЧЁРНОГО"}, 1},  // folded beyond ASCII
                 {"exfat-card", {"--find-exact", ".JPG"}, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"scan", FixtureImage(c.image).string()};
        arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(arguments, &out, &err), 0) << c.selection.back() << ": " << err;
        // Stdout has one line for each row and no heading, and the total goes to stderr, so the
        // line feeds are the rows.
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), c.rows)
            << c.selection.back() << ":\n"
            << out;
    }
}

// The long names (column 6) of scan's rows, sorted.
std::vector<std::string> LongNames(const std::string& out) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // A line counts once its line feed is found, so an unfinished last line would be left out.
    for (std::size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
        std::string line = out.substr(start, end - start);
        // Each round cuts one field and its tab, and five rounds bring column 6 to the front. On a
        // line without a tab, npos + 1 wraps to 0 and nothing is cut.
        for (int field = 0; field < 5; ++field) line.erase(0, line.find('\t') + 1);
        names.push_back(line.substr(0, line.find('\t')));
    }
    // Sorting frees the comparison from the order of the scan, but the expected names must be
    // written in sorted order as well.
    std::sort(names.begin(), names.end());
    return names;
}

// The cases of the window's filter-bar test (tests/gui/panes_test.cpp) on the same card: the
// options let through the rows the bar lets through.
TEST(CliRowSelection, FiltersLeaveTheRowsTheWindowsFilterBarLeaves) {
    using Names = std::vector<std::string>;
    // The same three files are expected of the type, of "camera" and of the date. One of them has
    // "camera" in its long name, so the other two are found by something else.
    const Names pictures{"Camera test.jpg", "Photo at the lake.jpg", "Small picture.png"};
    struct Case {
        std::vector<std::string> options;
        Names expected;
    } cases[] = {
        {{"--type", "pictures"}, pictures},
        {{"--type", "pictures", "--min-size", "2K"}, {"Camera test.jpg", "Photo at the lake.jpg"}},
        {{"--type", "documents", "--max-size", "1K"},
         {"Greeting in UTF-16.txt", "Letter to Ana.txt", "Menu in Latin-1.txt"}},
        {{"--type", "audio"}, {"Song of the sea.mp3"}},
        {{"--type", "video", "--type", "archives"}, {"Clip from summer.mp4", "Old archive.zip"}},
        {{"--type", "other"}, {"Random blob.bin"}},
        {{"--find", "camera"}, pictures},
        {{"--find", "ANA"}, {"Letter to Ana.txt"}},
        {{"--since", "2024-01-01"}, pictures},
    };
    const std::string card = FixtureImage("fat16-preview").string();
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"scan", card};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(arguments, &out, &err), 0) << err;
        EXPECT_EQ(LongNames(out), c.expected) << c.options.back();
        // The whole of stderr is compared, so a warning beside the total would fail the test. One
        // file takes the singular.
        EXPECT_EQ(err,
                  std::to_string(c.expected.size()) + (c.expected.size() == 1 ? " file found\n" : " files found\n"));
    }
}

// The terminal's sizes name their binary units; the window's list keeps "KB".
TEST(CliRowLine, SizesSayKiBMiBAndGiB) {
    // Sizes are cut down, not rounded: 1048575 bytes are 1023.99 KiB and print as 1023 KiB. Below
    // 1024 the number has no unit but keeps the space after it. GiB is the largest unit, so 5 TiB
    // print as 5120 GiB.
    struct Case {
        std::uint64_t size;
        const char* text;
    } cases[] = {{1023, "1023 "},
                 {1024, "1 KiB"},
                 {(1 << 20) - 1, "1023 KiB"},
                 {5 << 20, "5 MiB"},
                 {(1ULL << 30) - 1, "1023 MiB"},
                 {3ULL << 30, "3 GiB"},
                 {5ULL << 40, "5120 GiB"}};
    for (const Case& c : cases) {
        FoundFile file;
        file.name = u"a";
        file.size = c.size;
        // The fields that are not set give empty columns, which are the tabs at the end.
        EXPECT_EQ(cli::RowLine(file, 1), std::string("1\ta\t") + c.text + "\t\t\t\t") << c.size;
    }
}

TEST(CliRowSelection, MalformedFiltersAreUsageErrors) {
    const std::string card = FixtureImage(kCard).string();
    // The image is a good one, so each refusal comes from the arguments. A date of the wrong form
    // and a well-formed date that does not exist, such as 30 February, get different messages.
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {{{"scan", card, "--type", "photos"}, "'photos' is none of pictures"},
                 {{"scan", card, "--min-size", "5X"}, "takes a size such as 700, 64K, 5M or 2G"},
                 {{"scan", card, "--since", "2026-02-30"}, "'2026-02-30' is no day of the calendar"},
                 {{"scan", card, "--until", "31.01.2026"}, "takes a date as YYYY-MM-DD"},
                 {{"scan", card, "--min-condition", "101"}, "--min-condition"},
                 {{"scan", card, "--find", "a", "--find-exact", "b"}, "excludes"},
                 {{"restore", card, "0", "-o", "x"}, "row numbers start at 1"}};
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(c.arguments, &out, &err), 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace kestrova
