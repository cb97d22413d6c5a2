// The NTFS scan and restore over real volumes made by mkntfs and written through ntfs-3g
// (tools/make-ntfs-fixtures.sh): the listed rows, and every deleted file restored byte-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/format_text.h"
#include "base/text.h"
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_runs.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

using testing::ManifestEntry;
using testing::RecordingHost;

// The manifest's "# ctime <seconds> <path>" lines: the time of each file's last record change.
std::map<std::string, std::int64_t> ReadCtimes(const std::string& name) {
    // The path is the last field and is cut at the first blank after the seconds, so a path that
    // contains blanks stays whole. In "# ctime 1700000000 a/b c.txt" the number starts at index 8,
    // the blank is at 18, and everything from 19 on becomes the key.
    std::ifstream in(std::filesystem::path(KESTROVA_FIXTURE_DIR) / (name + ".manifest"));
    std::map<std::string, std::int64_t> times;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("# ctime ")) continue;
        std::size_t blank = line.find(' ', 8);
        times[line.substr(blank + 1)] = std::stoll(line.substr(8, blank - 8));
    }
    return times;
}

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The deleted files a scan lists, in MFT order (the order the script created them), each named
// stream ("file:stream") right after its file.
std::vector<ManifestEntry> DeletedFiles(const std::string& name) {
    // Files and streams are split first because a stream can only be placed once its file is in
    // the list, wherever the manifest names it.
    std::vector<ManifestEntry> files, streams;
    for (const ManifestEntry& entry : testing::ReadManifest(name)) {
        if (entry.state != "deleted") continue;
        (entry.path.find(':') == std::string::npos ? files : streams).push_back(entry);
    }
    for (const ManifestEntry& stream : streams) {
        const std::string file = stream.path.substr(0, stream.path.find(':'));
        // The search lands on the file itself; the loop then steps past it and past streams
        // inserted earlier, so several streams of one file keep their manifest order. A stream
        // whose file is not among the deleted ones goes to the end.
        auto after =
            std::find_if(files.begin(), files.end(), [&](const ManifestEntry& entry) { return entry.path == file; });
        while (after != files.end() && after->path.starts_with(file)) ++after;
        files.insert(after, stream);
    }
    return files;
}

// A stream's row has its file's times.
std::string FileOf(const std::string& path) { return path.substr(0, path.find(':')); }

// The parameter is a fixture's name, which selects both the image and its manifest.
class NtfsFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(NtfsFixture, ListsEveryDeletedFileAndRestoresItByteExact) {
    const std::string image = testing::FixtureImage(GetParam()).string();
    const auto deleted = DeletedFiles(GetParam());
    const auto ctimes = ReadCtimes(GetParam());
    // The count includes named streams, since each is a row of its own. Checking it first keeps a
    // short or empty manifest from making the comparisons below pass on too little.
    ASSERT_EQ(deleted.size(), 21u);

    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    std::vector<std::string> expected;
    // A file without a ctime line makes at() throw, so a gap in the manifest fails the test
    // instead of comparing against a made-up time.
    for (const ManifestEntry& file : deleted)
        expected.push_back(BaseName(file.path) + "|" + ToUtf8(FormatSizeText(file.size)) + "|" +
                           ToUtf8(FormatTimeText(LocalTimeOf(ctimes.at(FileOf(file.path))))));
    // Order counts here as well as content: the restore loop below takes row i of the session to
    // be deleted[i].
    EXPECT_EQ(host.rows, expected);
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"product: 21 files found"}));

    const auto dir = testing::TempDir("ntfs-fixture");
    // The checks above do not stop the test when they fail, so the loop is bounded by both lists.
    for (std::size_t row = 0; row < deleted.size() && row < session.foundFiles().size(); ++row) {
        // The reply must be set before the restore that asks for it. Output files are named by row
        // because two deleted files share the name same.txt.
        host.saveReply = (dir / ("row" + std::to_string(row))).string();
        EXPECT_EQ(session.OnRestoreFile(row, image), CommandOutcome::Done) << deleted[row].path;
        EXPECT_EQ(testing::Sha256OfFile(*host.saveReply), deleted[row].sha256) << deleted[row].path;
    }
    // The one box is the scan's own "21 files found".
    EXPECT_EQ(host.Boxes().size(), 1u) << "no restore showed anything";
}

TEST_P(NtfsFixture, HoldsTheStructuresTheTestsAreAbout) {
    // The rows above prove little unless the volume really holds fragmented, sparse, resident
    // and stream-carrying records; look at them with the decoders themselves.
    const std::string image = testing::FixtureImage(GetParam()).string();
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    auto volume = FdVolume::Open(image);
    ASSERT_TRUE(volume.ok());
    BootSectorBytes bootSector{};
    ASSERT_EQ((*volume)->ReadAt(0, bootSector).value(), bootSector.size());
    const NtfsBootSector boot = *ParseNtfsBootSector(bootSector);

    // What one file's record holds, gathered over its $DATA attributes; the defaults stand for a
    // record in which none was met.
    struct Seen {
        std::size_t runs = 0, holes = 0, namedStreamBytes = 0;
        bool resident = false;
        std::size_t recordSize = 0;
    };
    std::map<std::string, Seen> seen;
    VolumeRecordSource source(**volume);
    std::vector<std::uint8_t> buffer;
    for (const RowView& file : session.foundFiles()) {
        // A row's entryPosition is the byte position of its file record, so the record can be read
        // again without going through the MFT.
        RecordRead read = ReadFileRecord(source, static_cast<std::uint64_t>(file.entryPosition), boot, true, buffer);
        ASSERT_EQ(read.kind, RecordReadKind::Record);
        Seen& s = seen[ToUtf8(file.name)];
        s.recordSize = read.header.RecordSize();
        AttributeWalker walker(read.record, read.header.firstAttributeOffset);
        while (auto attribute = walker.Next()) {
            if (attribute->Type() != kAttrData) continue;
            // A named $DATA attribute is a stream. Only its length is kept, so its runs and
            // residency do not mix with those of the file's main contents.
            if (attribute->NameLength() != 0) {
                s.namedStreamBytes = attribute->ValueLength();
                continue;
            }
            s.resident = !attribute->IsNonResident();
            RunListDecoder runs(attribute->RunList());
            while (auto run = runs.Next()) {
                // A hole counts as a run too, so holes is never larger than runs.
                ++s.runs;
                if (run->sparse) ++s.holes;
            }
        }
    }
    // A name that no row had yields a fresh Seen with zeros and false, which fails these four
    // checks.
    EXPECT_GE(seen["fragmented.bin"].runs, 6u);
    EXPECT_GE(seen["sparse.bin"].holes, 1u);
    EXPECT_EQ(seen["stream.txt"].namedStreamBytes, 26u);
    EXPECT_TRUE(seen["note300.txt"].resident);
    EXPECT_EQ(seen["big3m.bin"].resident, false);
    // Record size differs between the volumes, and with it what fits inside a record; residency of
    // the 700 bytes is therefore checked only where records are 4096 bytes.
    EXPECT_EQ(seen["res700.bin"].recordSize, GetParam() == "ntfs-4ksec" ? 4096u : 1024u);
    if (GetParam() == "ntfs-4ksec") {
        EXPECT_TRUE(seen["res700.bin"].resident) << "700 bytes fit a 4096-byte record";
    }
    // A fixture added to the suite needs an entry here, or at() throws. ntfs-4k and ntfs-4ksec
    // share a cluster size and differ in sectors: 4096 / 512 is 8 sectors per cluster, 4096 / 4096
    // is 1.
    const std::map<std::string, std::uint64_t> clusterSizes = {
        {"ntfs-512c", 512}, {"ntfs-4k", 4096}, {"ntfs-64k", 65536}, {"ntfs-4ksec", 4096}};
    EXPECT_EQ(boot.ClusterSize(), clusterSizes.at(GetParam()));
    EXPECT_EQ(boot.bytesPerSector, GetParam() == "ntfs-4ksec" ? 4096 : 512);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsFixture, ::testing::Values("ntfs-512c", "ntfs-4k", "ntfs-64k", "ntfs-4ksec"),
                         [](const ::testing::TestParamInfo<std::string>& volume) {
                             std::string name = volume.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "ntfs-4k" becomes "ntfs_4k".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(NtfsFixtureFind, FiltersAndTwoFilesOfOneName) {
    const std::string image = testing::FixtureImage("ntfs-4k").string();
    const auto deleted = DeletedFiles("ntfs-4k");
    auto shaOf = [&](const std::string& path) {
        for (const ManifestEntry& entry : deleted)
            if (entry.path == path) return entry.sha256;
        return std::string();
    };
    RecordingHost host;
    RecoverySession session(host);
    // The search text is only part of the name, and it finds both files called same.txt, which lie
    // in different folders.
    ASSERT_EQ(session.OnFindFile(u"same", image), CommandOutcome::Done);
    ASSERT_EQ(host.rows.size(), 2u);
    EXPECT_EQ(host.Boxes().back(), "product: 2 files found");
    const auto dir = testing::TempDir("ntfs-same");
    const char* paths[] = {"a/same.txt", "b/same.txt"};
    // The second row is restored first: a restore that went by name, or took the first match,
    // would write the wrong contents and fail the hash check.
    for (std::size_t row : {std::size_t{1}, std::size_t{0}}) {
        host.saveReply = (dir / ("same" + std::to_string(row))).string();
        ASSERT_EQ(session.OnRestoreFile(row, image), CommandOutcome::Done);
        EXPECT_EQ(testing::Sha256OfFile(*host.saveReply), shaOf(paths[row])) << paths[row];
    }

    // The search is case-sensitive: "abc" finds nothing where "ABC" finds one file. Boxes pile up
    // over the session, so the latest search is read from back().
    ASSERT_EQ(session.OnFindFile(u"abc", image), CommandOutcome::Done);
    EXPECT_EQ(host.Boxes().back(), "product: 0 files found");
    ASSERT_EQ(session.OnFindFile(u"ABC", image), CommandOutcome::Done);
    EXPECT_EQ(host.Boxes().back(), "product: 1 file found");
    ASSERT_EQ(session.OnFindFile(u"日本", image), CommandOutcome::Done);
    // One row, although earlier searches listed others: each search replaces the host's rows.
    EXPECT_EQ(host.rows.size(), 1u);
    // The prefix stops before the time, so only the UTF-8 name and the size are checked.
    EXPECT_TRUE(host.rows[0].starts_with("日本語ファイル.txt|900 |"));
}

}  // namespace
}  // namespace kestrova
