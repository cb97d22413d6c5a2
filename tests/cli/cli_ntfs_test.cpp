// kestrova-cli over a real NTFS image: the scan's lines, --find, --json, and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::RunCliInProcess;

// The scan, search and restore tests all read this one image, and their row numbers, names and
// sizes are tied to its content. A different image would need new numbers throughout: the scan
// test expects the named stream in row 11, for example, and the restore test asks for the same row
// by that number.
constexpr char kImage[] = "ntfs-4k";

// std::getline drops the newline and gives no extra empty line after a final one, so "a\nb\n"
// makes two lines and the size can be compared with a row count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The listed rows: the deleted files in MFT order, the one named stream's row right after its file.
std::vector<testing::ManifestEntry> DeletedFiles() {
    std::vector<testing::ManifestEntry> files;
    // The stream's entry is held back here while the other deleted entries are appended in
    // manifest order, because its place in the listing is decided by its file and not by the
    // manifest.
    testing::ManifestEntry stream;
    for (const auto& entry : testing::ReadManifest(kImage)) {
        if (entry.state != "deleted") continue;
        (entry.path == "stream.txt:Zone.Identifier" ? stream : files.emplace_back()) = entry;
    }
    // If stream.txt is not among the deleted files, the held entry is left out and the lists
    // differ in length. The insertion point may be the end, which insert accepts.
    auto file = std::find_if(files.begin(), files.end(), [](const auto& entry) { return entry.path == "stream.txt"; });
    if (file != files.end()) files.insert(file + 1, stream);
    return files;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(CliNtfs, ScanPrintsOneLinePerRowAndTheCountOnStderr) {
    std::string out, err;
    const std::string image = testing::FixtureImage(kImage).string();
    ASSERT_EQ(RunCliInProcess({"scan", image}, &out, &err), 0) << err;
    auto lines = Lines(out);
    const auto deleted = DeletedFiles();
    // This has to stop the test on a mismatch, since the checks below index straight into lines.
    // Rows are numbered from 1, so lines[10] is row 11.
    ASSERT_EQ(lines.size(), deleted.size());
    // The sizes sit on both sides of the unit change: 1023 is printed as a bare number with a
    // trailing space, 1024 as "1 KiB".
    EXPECT_TRUE(lines[1].starts_with("2\ts1023.bin\t1023 \t")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("3\ts1024.bin\t1 KiB\t")) << lines[2];
    EXPECT_TRUE(lines[10].starts_with("11\tstream.txt:Zone.Identifier\t26 \t")) << lines[10];
    EXPECT_TRUE(lines[13].starts_with("14\tÜberweisung_äöü.txt\t800 \t")) << lines[13];
    EXPECT_EQ(err, "21 files found\n");
}

TEST(CliNtfs, FindNarrowsTheRowsWithoutRegardToCaseAndFindExactAsTyped) {
    const std::string image = testing::FixtureImage(kImage).string();
    struct Case {
        // The same three letters are tried in both cases: "abc" finds nothing with --find-exact
        // but one row with --find. A search without matches still ends with status 0, and the
        // count line uses the singular for exactly one file.
        const char* option;
        const char* text;
        std::size_t rows;
        const char* count;
    } cases[] = {{"--find-exact", "same", 2, "2 files found\n"},
                 {"--find-exact", "abc", 0, "0 files found\n"},
                 {"--find-exact", "ABC", 1, "1 file found\n"},
                 {"--find", "abc", 1, "1 file found\n"},
                 {"--find", "SAME", 2, "2 files found\n"}};
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess({"scan", image, c.option, c.text}, &out, &err), 0) << c.text;
        EXPECT_EQ(Lines(out).size(), c.rows) << c.text;
        EXPECT_EQ(err, c.count) << c.text;
    }
}

TEST(CliNtfs, JsonHasEveryRowWithItsLocation) {
    std::string out, err;
    const std::string image = testing::FixtureImage(kImage).string();
    ASSERT_EQ(RunCliInProcess({"scan", image, "--json"}, &out, &err), 0) << err;
    EXPECT_TRUE(out.starts_with("[\n")) << out;
    EXPECT_TRUE(out.ends_with("\n]\n")) << out;
    // Quotes and colon belong to the searched text, so only keys are counted and not a file name
    // that happens to contain the word.
    EXPECT_EQ(Count(out, "\"row\":"), 21u);
    EXPECT_EQ(Count(out, "\"fileSystem\":\"NTFS\""), 21u);
    EXPECT_EQ(Count(out, "\"name\":\"same.txt\""), 2u);
    // The keys must follow each other in this order without spaces, with the size both as a plain
    // number and as the text the listing shows, trailing space included.
    EXPECT_NE(out.find("\"name\":\"s1023.bin\",\"size\":1023,\"sizeText\":\"1023 \""), std::string::npos);
    EXPECT_EQ(err, "21 files found\n");
}

TEST(CliNtfs, RestoreWritesTheRowByteExact) {
    const std::string image = testing::FixtureImage(kImage).string();
    const auto deleted = DeletedFiles();
    const auto dir = testing::TempDir("cli-ntfs");
    // The output path must stay the last argument, because the check below takes the file to hash
    // from arguments.back(). Row numbers count within the listing that the same options give: with
    // --find same, row 1 is a/same.txt, while b/same.txt is row 13 of the full list.
    struct Case {
        std::vector<std::string> arguments;
        std::string path;
    } cases[] = {
        {{"restore", image, "7", "-o", (dir / "big").string()}, "big3m.bin"},
        {{"restore", image, "13", "-o", (dir / "b-same").string()}, "b/same.txt"},
        {{"restore", image, "11", "-o", (dir / "zone").string()}, "stream.txt:Zone.Identifier"},
        {{"restore", image, "10", "-o", (dir / "stream").string()}, "stream.txt"},
        {{"restore", image, "1", "--find", "same", "-o", (dir / "a-same").string()}, "a/same.txt"},
        {{"restore", image, "9", "-o", (dir / "sparse").string()}, "sparse.bin"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(c.arguments, &out, &err), 0) << c.path << ": " << err;
        EXPECT_EQ(err, "") << c.path;
        // A path that is missing from the manifest leaves this empty, and the hash comparison then
        // fails instead of passing unnoticed.
        std::string expected;
        for (const auto& entry : deleted)
            if (entry.path == c.path) expected = entry.sha256;
        EXPECT_EQ(testing::Sha256OfFile(c.arguments.back()), expected) << c.path;
    }
}

TEST(CliNtfs, RestoreFailuresEndWithAFailingStatus) {
    const std::string image = testing::FixtureImage(kImage).string();
    std::string out, err;
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without having to fill
    // one. Such a failure at run time ends with status 1, the usage error below with 2.
    EXPECT_EQ(RunCliInProcess({"restore", image, "7", "-o", "/dev/full", "--force"}, &out, &err), 1);
    EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;

    // A row past the end is a usage error that says how many rows there are; nothing is made.
    const auto dir = testing::TempDir("cli-ntfs-fail");
    EXPECT_EQ(RunCliInProcess({"restore", image, "99", "-o", (dir / "none").string()}, &out, &err), 2);
    EXPECT_EQ(err, "There is no row 99: the scan has 21 rows\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

}  // namespace
}  // namespace kestrova
