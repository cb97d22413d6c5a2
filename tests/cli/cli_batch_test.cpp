// kestrova-cli: the added columns, CSV and JSON export, and batch restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;
namespace fs = std::filesystem;

// Runs scan and restore on fixture images and checks the exit status, the printed text and the
// files written. A row number printed by a scan is what restore takes, alone or in a --rows list,
// and a deep scan's numbers need a deep restore. A run replaces the text in out and err, so one
// pair serves several commands and is checked before the next run. Restored files go below folders
// from TempDir and are compared by place, count or SHA-256.
TEST(CliBatch, ScanRowsCarryFolderLongNameAndCondition) {
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", FixtureImage("fat32-features").string()}, &out, &err), 0);
    // The columns are row, name, size, time, folder, long name and condition. Deleting a FAT entry
    // overwrites the first byte of its 8.3 name, hence the '?'; here the long name column repeats
    // the 8.3 name.
    EXPECT_NE(out.find("1\t?EUSED.BIN\t4 KiB\t2020.02.03 04:05:06\t/\t?EUSED.BIN\t50%\n"), std::string::npos) << out;
    EXPECT_NE(out.find("5\t?AINPR~1.CPP\t2 KiB\t2022.06.07 08:09:10\t/Projects/Kestrova Source/deep level\t"
                       "main program.cpp\t100%\n"),
              std::string::npos)
        << out;
}

TEST(CliBatch, CsvAndJsonExports) {
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", "--csv", FixtureImage("ntfs-features").string()}, &out, &err), 0);
    EXPECT_TRUE(out.starts_with("row,name,size,time,folder,longName,condition,modified,fileSystem,id,path\n")) << out;
    EXPECT_NE(out.find("\n2,summary report.txt,4783,"), std::string::npos) << out;
    // An empty longName leaves two commas before the condition, and the path is the folder, a
    // slash and the name.
    EXPECT_NE(out.find(",/docs/2024/reports/q1,,100,2020-09-15T12:27:14Z,NTFS,ntfs:91136,"
                       "/docs/2024/reports/q1/summary report.txt\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    ASSERT_EQ(RunCliInProcess({"scan", "--json", FixtureImage("fat32-features").string()}, &out, &err), 0);
    // No Z ends this time, unlike the NTFS one above: FAT stores local time without a zone.
    EXPECT_NE(out.find("\"folder\":\"/\",\"longName\":\"Quarterly report.txt\",\"condition\":100,"
                       "\"modified\":\"2021-03-04T05:06:08\""),
              std::string::npos)
        << out;
    EXPECT_NE(RunCliInProcess({"scan", "--json", "--csv", FixtureImage("fat32-features").string()}, &out, &err), 0);
}

TEST(CliBatch, RestoreAllAndChosenRowsIntoAFolder) {
    std::string out, err;
    fs::path all = testing::TempDir("cli-batch-all");
    // Status 1 although nothing was skipped or failed: one possibly overwritten row is enough to
    // deny a 0.
    ASSERT_EQ(RunCliInProcess({"restore", FixtureImage("fat32-features").string(), "--all", "--to", all.string()}, &out,
                              &err),
              1)
        << err;
    // REUSED.BIN's first cluster holds another file now: written, and counted apart.
    EXPECT_TRUE(err.ends_with("8 files restored, 1 restored possibly overwritten, 0 skipped, 0 failed\n")) << err;
    EXPECT_TRUE(fs::is_regular_file(all / "Old photos/Summer holiday/beach at noon.jpg"));

    fs::path some = testing::TempDir("cli-batch-rows");
    // The list "2,4-5" means rows 2, 4 and 5. Row 1, ?EUSED.BIN in the scan test above, is left
    // out, so the status is 0 this time.
    ASSERT_EQ(
        RunCliInProcess({"restore", FixtureImage("fat32-features").string(), "--rows", "2,4-5", "--to", some.string()},
                        &out, &err),
        0)
        << err;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(some)) files += entry.is_regular_file() ? 1u : 0u;
    EXPECT_EQ(files, 3u);
    EXPECT_TRUE(fs::is_regular_file(some / "日本語のファイル.txt"));
    EXPECT_TRUE(fs::is_regular_file(some / "Projects/Kestrova Source/deep level/main program.cpp"));
}

TEST(CliBatch, WrongRowListsAndMixedFormsAreRefused) {
    std::string out, err;
    const std::string image = FixtureImage("fat32-features").string();
    fs::path to = testing::TempDir("cli-batch-wrong");
    // Rows count from 1, so 0 is out; the others are no number, a range running backwards and a
    // comma with nothing after it.
    for (const char* rows : {"0", "a", "3-1", "2,"})
        EXPECT_EQ(RunCliInProcess({"restore", image, "--rows", rows, "--to", to.string()}, &out, &err), 2) << rows;
    EXPECT_NE(RunCliInProcess({"restore", image, "--all"}, &out, &err), 0) << "--all needs --to";
    EXPECT_NE(
        RunCliInProcess({"restore", image, "1", "-o", (to / "x").string(), "--all", "--to", to.string()}, &out, &err),
        0);
    EXPECT_NE(RunCliInProcess({"restore", image}, &out, &err), 0);
    // Must stand before the single-row restore, which writes into this folder: it shows that the
    // refusals above left nothing there.
    EXPECT_TRUE(fs::is_empty(to));
    // The single-row form still works.
    EXPECT_EQ(RunCliInProcess({"restore", image, "2", "-o", (to / "one.txt").string()}, &out, &err), 0) << err;
    EXPECT_EQ(testing::Sha256OfFile(to / "one.txt"),
              "096fa70b33dd8ee445b37de58abb23194c449cc2e8ff593ff8993f41a12b45fb");
}

// scan --deep lists the orphaned folder; restore --deep numbers its rows alike and writes them
// into that folder, 8.3 names as Windows shows them, never ending in spaces.
TEST(CliBatch, DeepScanAndRestoreOfAnOrphanedFolder) {
    std::string out, err;
    const std::string image = FixtureImage("fat32-orphans").string();
    ASSERT_EQ(RunCliInProcess({"scan", image}, &out, &err), 0) << err;
    EXPECT_EQ(out, "");
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", image}, &out, &err), 0) << err;
    // The name column keeps the two spaces that pad the extension to three characters; the long
    // name column drops them and shows lower case.
    EXPECT_NE(out.find("\t?OTES.H  \t300 \t"), std::string::npos) << out;
    EXPECT_NE(out.find("\t/(orphaned folder 6)\t?otes.h\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\t/(orphaned folder 6)/?NNER\t?EEP.TXT\t"), std::string::npos) << out;
    // Case counts here, and rows are numbered after the filter: ?OTES.H is row 1 now but row 2 in
    // the wider search below.
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", "--find-exact", "OTES", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("1\t?OTES.H  \t"), std::string::npos) << out;
    // Without regard to case, the long name "Long holiday notes.txt" has it too.
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", "--find", "otes", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("1\t?ONGHO~1.TXT\t"), std::string::npos) << out;
    EXPECT_NE(out.find("2\t?OTES.H  \t"), std::string::npos) << out;

    fs::path to = testing::TempDir("cli-batch-deep");
    ASSERT_EQ(RunCliInProcess({"restore", "--deep", image, "--all", "--to", to.string()}, &out, &err), 0) << err;
    EXPECT_TRUE(err.ends_with("15 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n")) << err;
    // Works out from a manifest path where restore wrote the file: INNER/DEEP.TXT, for example,
    // becomes _NNER/_EEP.TXT, with an underscore for each lost first letter.
    for (const testing::ManifestEntry& entry : testing::ReadManifest("fat32-orphans")) {
        if (entry.state != "deleted") continue;
        // Drops the 13 characters of the prefix without checking them, so the fixture's deleted
        // entries must lie in that folder.
        std::string path = entry.path.substr(std::string("/PARENT/LOST/").size());
        if (path.starts_with("INNER/")) path.replace(0, 6, "_NNER/");
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, the start of the name.
        const std::size_t slash = path.find_last_of('/') + 1;
        if (path.substr(slash) != "Long holiday notes.txt") path[slash] = '_';
        EXPECT_EQ(testing::Sha256OfFile(to / "(orphaned folder 6)" / path), entry.sha256) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(to / "(orphaned folder 6)/_otes.h"));
    // Row 1 of a deep scan is not row 1 of a plain one: --deep numbers them alike.
    ASSERT_EQ(RunCliInProcess({"restore", "--deep", image, "1", "-o", (to / "first").string()}, &out, &err), 0) << err;
    // The plain scan of this image lists no rows, so there is no row 1 to restore: status 2, as
    // for a wrong row list.
    EXPECT_EQ(RunCliInProcess({"restore", image, "1", "-o", (to / "none").string()}, &out, &err), 2);
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// --to a folder that does not exist makes it; a stream's row is written as "file.ext_stream".
TEST(CliBatch, RestoreAllIntoAMissingFolderMakesIt) {
    std::string out, err;
    const fs::path to = testing::TempDir("cli-batch-missing") / "new" / "deeper";
    ASSERT_EQ(
        RunCliInProcess({"restore", FixtureImage("ntfs-streams").string(), "--all", "--to", to.string()}, &out, &err),
        0)
        << err;
    EXPECT_TRUE(err.ends_with("6 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n")) << err;
    for (const char* name : {"report.txt", "report.txt_small", "report.txt_big", "photo.jpg_Zone.Identifier"})
        EXPECT_TRUE(fs::is_regular_file(to / name)) << name;
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Names a Linux folder can't hold whole (86 CJK characters are 258 bytes of UTF-8) are cut to fit
// on a whole character, and the summary says which; a second run numbers past the first's.
TEST(CliBatch, LongNamesAreShortenedToFitAndTheSummarySaysSo) {
    // One character of three bytes in UTF-8, so repeat(n) is 3n bytes long.
    const std::string cjk = "\xE4\xB8\xAD";
    auto repeat = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += cjk;
        return text;
    };
    const fs::path to = testing::TempDir("cli-batch-long");
    std::string out, err;
    const std::string image = FixtureImage("fat16-names").string();
    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", to.string()}, &out, &err), 0) << err;
    const std::string shortened = ": name too long for the output folder, written as ";
    // A Linux file name usually holds 255 bytes at most. 84 characters and "~1" make 252 + 2 =
    // 254, where 85 would make 257. The other name is 252 + 4 = 256 bytes uncut, so 83 characters
    // are kept: 249 + 2 + 4 = 255.
    EXPECT_EQ(err, "3 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n/" + repeat(86) +
                       shortened + repeat(84) + "~1\n/" + repeat(84) + ".txt" + shortened + repeat(83) + "~1.txt\n");
    // Manifest path to written name. A manifest entry missing here stops the test, so a file added
    // to the fixture needs its line too.
    const std::map<std::string, std::string> written{{"/" + repeat(86), repeat(84) + "~1"},
                                                     {"/" + repeat(84) + ".txt", repeat(83) + "~1.txt"},
                                                     {"/Short note.txt", "Short note.txt"}};
    for (const auto& entry : testing::ReadManifest("fat16-names")) {
        SCOPED_TRACE(entry.path);
        ASSERT_TRUE(written.contains(entry.path));
        EXPECT_EQ(testing::Sha256OfFile(to / written.at(entry.path)), entry.sha256);
    }
    // The same folder again: the first run's names are taken, so the shortened ones go from ~1 to
    // ~2 and the name that fits gets " (1)" before its ending.
    ASSERT_EQ(RunCliInProcess({"restore", image, "--all", "--to", to.string()}, &out, &err), 0) << err;
    EXPECT_TRUE(fs::is_regular_file(to / (repeat(84) + "~2")));
    EXPECT_TRUE(fs::is_regular_file(to / (repeat(83) + "~2.txt")));
    EXPECT_TRUE(fs::is_regular_file(to / "Short note (1).txt"));
}

}  // namespace
}  // namespace kestrova
