// A partition of a whole-disk image scans and restores as if it were its own image: the rows
// of "disk.img#N" are those of the partition's bytes copied into a file of their own, and
// every deleted file of the partition's manifest restores byte-exact through "disk.img#N".
//
// These tests need the NTFS and FAT32 scans. Until those are in the build, the scan of the
// copied partition answers "NTFS, FAT, exFAT and ext file systems are supported only" and the tests skip
// with a message saying so; with the scans in, they run in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "imaging/create_image.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::ReadManifest;
using testing::RecordingHost;
using testing::Sha256OfFile;
using testing::TempDir;

struct PartitionCase {
    std::string disk;
    unsigned number;
    std::uint64_t startSector;  // as tools/make-partition-fixtures.sh laid them out
    std::uint64_t sectors;
};

void PrintTo(const PartitionCase& test, std::ostream* out) { *out << test.disk << ".img#" << test.number; }

const std::vector<PartitionCase> kCases = {
    {"disk-mbr", 1, 2048, 49152},  {"disk-mbr", 2, 51200, 73728},  {"disk-ext", 1, 2048, 40960},
    {"disk-ext", 5, 45056, 73728}, {"disk-ext", 6, 120832, 40960}, {"disk-gpt", 1, 2048, 40960},
    {"disk-gpt", 2, 43008, 73728},
};

// The partition's bytes in a file of their own, cut out by plain file reads.
std::string CopyOut(const PartitionCase& test) {
    std::ifstream in(FixtureImage(test.disk), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(test.startSector * 512));
    std::vector<char> bytes(test.sectors * 512);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string path = (TempDir("partition") / (test.disk + "-p" + std::to_string(test.number) + ".img")).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool ScansAreMissing(const RecordingHost& host) {
    for (const std::string& box : host.Boxes())
        if (box == "error: NTFS, FAT, exFAT and ext file systems are supported only") return true;
    return false;
}

// Restores every row of the session's last scan of volume; the SHA-256 of each output.
std::vector<std::string> RestoreAll(RecoverySession& session, RecordingHost& host, const std::string& volume) {
    std::vector<std::string> hashes;
    std::filesystem::path dir = TempDir("restored");
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row) {
        std::string output = (dir / std::to_string(row)).string();
        host.saveReply = output;
        EXPECT_EQ(session.OnRestoreFile(row, volume), CommandOutcome::Done) << volume << " row " << row;
        hashes.push_back(Sha256OfFile(output));
    }
    return hashes;
}

class PartitionEndToEndTest : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionEndToEndTest, ScansAndRestoresAsItsOwnImage) {
    const PartitionCase& test = GetParam();
    std::string alone = CopyOut(test);
    RecordingHost aloneHost;
    RecoverySession aloneSession(aloneHost);
    aloneSession.OnScanDisk(alone);
    if (ScansAreMissing(aloneHost)) GTEST_SKIP() << "the scan of this file system is not in this build yet";

    std::string volume = FixtureImage(test.disk).string() + "#" + std::to_string(test.number);
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(volume), CommandOutcome::Done);
    EXPECT_EQ(host.rows, aloneHost.rows);
    EXPECT_EQ(host.Boxes(), aloneHost.Boxes());

    std::vector<std::string> restored = RestoreAll(session, host, volume);
    EXPECT_EQ(restored, RestoreAll(aloneSession, aloneHost, alone));
    std::set<std::string> restoredSet(restored.begin(), restored.end());
    for (const auto& entry : ReadManifest(test.disk + ".p" + std::to_string(test.number))) {
        if (entry.state != "deleted") continue;
        EXPECT_TRUE(restoredSet.count(entry.sha256) == 1) << entry.path << " was not restored byte-exact";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PartitionEndToEndTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PartitionCase>& param) {
                             std::string name = param.param.disk + "_" + std::to_string(param.param.number);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Create image of "disk.img#N" copies the partition's bytes and nothing else.
TEST(PartitionEndToEndImageTest, CreateImageCopiesOnlyThePartition) {
    const PartitionCase& test = kCases[4];  // disk-ext.img#6: a logical partition between others
    RecordingHost host;
    RecoverySession session(host);
    host.folderReply = TempDir("partition-image").string();
    DriveSizeMap sizes;
    std::string volume = FixtureImage(test.disk).string() + "#" + std::to_string(test.number);
    ASSERT_EQ(OnCreateImage(session, volume, sizes), CommandOutcome::Done) << host.Boxes().front();
    std::string image = ImageFileName(*host.folderReply, volume);
    EXPECT_EQ(std::filesystem::file_size(image), test.sectors * 512);
    EXPECT_EQ(Sha256OfFile(image), Sha256OfFile(CopyOut(test)));
}

TEST(PartitionEndToEndCliTest, TheCliScansAndRestoresIMAGEHashN) {
    std::string volume = FixtureImage("disk-gpt").string() + "#2";
    std::string out, err;
    int status = testing::RunCliProcess({"scan", volume}, &out, &err);
    if (err.find("NTFS, FAT, exFAT and ext file systems are supported only") != std::string::npos)
        GTEST_SKIP() << "the FAT32 scan is not in this build yet";
    ASSERT_EQ(status, 0) << err;
    std::set<std::string> deleted;
    for (const auto& entry : ReadManifest("disk-gpt.p2"))
        if (entry.state == "deleted") deleted.insert(entry.sha256);
    std::size_t rows = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    ASSERT_GE(rows, deleted.size()) << out;
    std::size_t exact = 0;
    for (std::size_t row = 1; row <= rows; ++row) {
        std::string output = (TempDir("cli-restore") / "file").string();
        ASSERT_EQ(testing::RunCliProcess({"restore", volume, std::to_string(row), "-o", output}, nullptr, &err), 0)
            << err;
        exact += deleted.count(Sha256OfFile(output));
    }
    EXPECT_EQ(exact, deleted.size());
}

}  // namespace
}  // namespace kestrova
