// Disk-image containers (E01, VHD, VHDX, VMDK, qcow2) as volumes: each fixture is the raw
// disk-ext fixture converted by the container's own tool, so it must list, scan and restore
// exactly what the raw disk does; and the containers no library reads are refused in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureFile;
using testing::FixtureImage;
using testing::RunCliInProcess;

// Holds disk-image containers against the raw disk-ext fixture: the same command runs on both and
// the outputs are compared, or restored files are hashed and looked up in the fixture's manifest.
// A path may end in #n for a partition or @n for the byte to read from. Tests that damage a
// container do so on a copy made by CopyOf, usually through PatchByte, so the fixtures stay as
// they are for the others. Refusals are checked by exit status 1 and by words in err.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one is found at any
// position.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Being a set, it tells whether some file has given contents, not how many have them or under
// which names.
std::set<std::string> HashesUnder(const fs::path& folder) {
    std::set<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) hashes.insert(testing::Sha256OfFile(entry.path()));
    return hashes;
}

struct ContainerCase {
    const char* name;
    const char* file;                  // under tests/fixtures/containers
    std::vector<const char*> besides;  // the files it needs beside it
};

// Googletest finds this through the parameter's namespace and prints the file name on a failure
// instead of the struct's bytes.
void PrintTo(const ContainerCase& container, std::ostream* out) { *out << container.file; }

// A test name takes letters, digits and underscores, which rules out the file names with their
// dots and hyphens.
std::string PrintCase(const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; }

class ContainerTableTest : public ::testing::TestWithParam<ContainerCase> {
protected:
    std::string Container() {
        // Asks for the further segments as well, though the returned path names the container
        // alone: it is read with the files beside it.
        for (const char* beside : GetParam().besides) FixtureFile(std::string("containers/") + beside);
        return FixtureFile(std::string("containers/") + GetParam().file).string();
    }
};

TEST_P(ContainerTableTest, ListsTheSamePartitionsAsItsRawDisk) {
    const std::string raw = FixtureImage("disk-ext").string();
    const std::string container = Container();
    std::string rawOut, rawErr, out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", raw}, &rawOut, &rawErr), 0) << rawErr;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", container}, &out, &err), 0) << err;
    // The JSON repeats the path it was given, so the raw disk's path is exchanged for the
    // container's before comparing.
    EXPECT_EQ(out, ReplaceAll(rawOut, raw, container));
}

TEST_P(ContainerTableTest, ScansAndRestoresEachPartitionAsItsRawDiskDoes) {
    const std::string raw = FixtureImage("disk-ext").string();
    const std::string container = Container();
    for (const char* partition : {"1", "5", "6"}) {
        SCOPED_TRACE(std::string("partition ") + partition);
        std::string rawOut, rawErr, out, err;
        ASSERT_EQ(RunCliInProcess({"scan", raw + "#" + partition}, &rawOut, &rawErr), 0) << rawErr;
        // The deep scan need only succeed. The plain scan has to follow it, because it replaces
        // out, which is then compared with the raw disk's plain scan.
        ASSERT_EQ(RunCliInProcess({"scan", "--deep", container + "#" + partition}, &out, &err), 0) << err;
        ASSERT_EQ(RunCliInProcess({"scan", container + "#" + partition}, &out, &err), 0) << err;
        EXPECT_EQ(out, rawOut);

        const fs::path restored = testing::TempDir(std::string("container-restore-") + GetParam().name);
        ASSERT_EQ(
            RunCliInProcess({"restore", container + "#" + partition, "--all", "--to", restored.string()}, &out, &err),
            0)
            << err;
        // Contents are compared, not names: a deleted file passes when some restored file has its
        // hash.
        const std::set<std::string> hashes = HashesUnder(restored);
        std::size_t deleted = 0;
        for (const auto& entry : testing::ReadManifest(std::string("disk-ext.p") + partition)) {
            if (entry.state != "deleted") continue;
            ++deleted;
            EXPECT_EQ(hashes.count(entry.sha256), 1u) << entry.path << " was not restored byte-exact";
        }
        // Without this, a manifest listing no deleted file would pass with nothing checked.
        EXPECT_GT(deleted, 0u);
    }
}

TEST_P(ContainerTableTest, ReadsFromAByteAsFromItsPartitionNumber) {
    const std::string container = Container();
    std::string byNumber, byByte, err;
    ASSERT_EQ(RunCliInProcess({"scan", container + "#6"}, &byNumber, &err), 0) << err;
    // 61865984 is 59 MiB, or sector 120832 of 512 bytes, where partition 6 begins; a new layout of
    // the fixture needs a new number.
    ASSERT_EQ(RunCliInProcess({"scan", container + "@61865984"}, &byByte, &err), 0) << err;
    EXPECT_EQ(byByte, byNumber);
}

TEST_P(ContainerTableTest, CreateImageWritesTheDiskInsideTheContainer) {
    const std::string container = Container();
    const fs::path folder = testing::TempDir(std::string("container-image-") + GetParam().name);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"image", "create", container + "#1", folder.string()}, &out, &err), 0) << err;
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(folder)) images.push_back(entry.path());
    ASSERT_EQ(images.size(), 1u);
    const auto raw = testing::FixtureBytes("disk-ext");
    // Partition 1 of the raw disk: 20 MiB (20971520 bytes) from 1 MiB (1048576) on, so the range
    // ends before byte 22020096.
    const std::vector<std::uint8_t> partition(raw.begin() + 1048576, raw.begin() + 1048576 + 20971520);
    EXPECT_EQ(testing::Sha256OfFile(images.front()), testing::Sha256Hex(partition));
}

// Six containers through the four tests above make 24 runs. The E01 is the one split in two, so it
// alone names a file beside it.
INSTANTIATE_TEST_SUITE_P(Formats, ContainerTableTest,
                         ::testing::Values(ContainerCase{"E01TwoSegments", "disk-ext.E01", {"disk-ext.E02"}},
                                           ContainerCase{"VhdDynamic", "disk-ext.vhd", {}},
                                           ContainerCase{"VhdFixed", "disk-ext-fixed.vhd", {}},
                                           ContainerCase{"Vhdx", "disk-ext.vhdx", {}},
                                           ContainerCase{"VmdkSparse", "disk-ext.vmdk", {}},
                                           ContainerCase{"Qcow2", "disk-ext.qcow2", {}}),
                         PrintCase);

// A VMDK's descriptor is text, shorter than a sector, naming the raw extent beside it: it is a
// container, never a file that is only a file, so disks lists it as the disk it describes.
TEST(ContainerDescriptorTest, AShortTextDescriptorIsListedAsTheDiskItNames) {
    const fs::path raw = FixtureImage("disk-ext");
    const fs::path folder = testing::TempDir("container-descriptor");
    // The descriptor names its extent by file name alone, so the link puts the disk beside it
    // without copying it.
    fs::create_symlink(raw, folder / "flat.img");
    const fs::path descriptor = folder / "disk.vmdk";
    // The extent's length is given in sectors of 512 bytes. The unnamed stream closes at the end
    // of this statement, so the size checked next is that of the finished file.
    std::ofstream(descriptor) << "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                                 "createType=\"monolithicFlat\"\n\n# Extent description\nRW "
                              << fs::file_size(raw) / 512 << " FLAT \"flat.img\" 0\n\n# The Disk Data Base\n#DDB\n";
    ASSERT_LT(fs::file_size(descriptor), 512u);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"disks", descriptor.string()}, &out, &err), 0) << err;
    EXPECT_TRUE(Contains(out, descriptor.string())) << out;
    std::string rawOut, rawErr;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", raw.string()}, &rawOut, &rawErr), 0) << rawErr;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", descriptor.string()}, &out, &err), 0) << err;
    EXPECT_EQ(out, ReplaceAll(rawOut, raw.string(), descriptor.string()));
}

// A copy of a container fixture in a folder of its own, to be damaged or renamed.
fs::path CopyOf(const std::string& file, const std::string& as) {
    // Copies the named file alone. The caller has to put a split container's next segment into the
    // same folder under the copy's stem, as cut.E02 beside cut.E01.
    const fs::path folder = testing::TempDir("container-copy");
    fs::copy_file(FixtureFile("containers/" + file), folder / as);
    return folder / as;
}

void PatchByte(const fs::path& file, std::uint64_t offset, char value) {
    // Opened for reading and writing, since opening for writing alone would empty the file. With
    // an offset inside the file, its length stays the same.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.put(value);
}

struct RefusalCase {
    const char* name;
    std::string path;
    std::string words;
};

TEST(ContainerRefusalTest, ContainersNoLibraryReadsSayWhyAndFail) {
    // The AES fixture serves as the LUKS one: the patched byte is the low one of the method's
    // four, at 32 to 35, so the value becomes 2.
    const fs::path luks = CopyOf("aes.qcow2", "luks.qcow2");
    PatchByte(luks, 35, 2);  // the header's encryption method, big-endian at 32: LUKS
    const std::vector<RefusalCase> cases = {
        {"Zstd", FixtureFile("containers/zstd.qcow2").string(),
         "This qcow2 image is compressed with zstd, which Kestrova can't read; convert it with qemu-img convert -c -O "
         "qcow2"},
        {"Aes", FixtureFile("containers/aes.qcow2").string(),
         "This image is encrypted (qcow2 AES): Kestrova can't read it"},
        {"Luks", luks.string(), "This image is encrypted (qcow2 LUKS): Kestrova can't read it"},
        {"MissingBackingFile", FixtureFile("containers/child.qcow2").string(), "its parent image base.qcow2"},
        {"MissingExtent", FixtureFile("containers/split.vmdk").string(), "an extent file it names is missing"},
    };
    for (const RefusalCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"partitions", refused.path}, {"scan", refused.path}}) {
            std::string out, err;
            EXPECT_EQ(RunCliInProcess(command, &out, &err), 1) << command.front();
            EXPECT_TRUE(Contains(err, refused.words)) << command.front() << ": " << err;
        }
    }
}

TEST(ContainerRefusalTest, DamagedContainersFailWithoutCrashing) {
    // The second segment cut short, the VHDX cut where its block table still points beyond.
    FixtureFile("containers/disk-ext.E01");
    const fs::path e01 = CopyOf("disk-ext.E01", "cut.E01");
    // Named after the copy, or the set would lack its second segment and fail for that reason
    // instead of the cut.
    fs::copy_file(FixtureFile("containers/disk-ext.E02"), e01.parent_path() / "cut.E02");
    fs::resize_file(e01.parent_path() / "cut.E02", 100000);
    const fs::path vhdx = CopyOf("disk-ext.vhdx", "cut.vhdx");
    fs::resize_file(vhdx, fs::file_size(vhdx) / 2);
    for (const fs::path& damaged : {e01, vhdx}) {
        SCOPED_TRACE(damaged.filename().string());
        std::string out, err;
        const int status = RunCliInProcess({"scan", damaged.string() + "#6"}, &out, &err);
        EXPECT_EQ(status, 1) << out << err;
        EXPECT_FALSE(err.empty());
    }
}

TEST(ContainerRefusalTest, ARawImageNamedLikeAContainerStaysRaw) {
    const fs::path folder = testing::TempDir("container-raw-named");
    const fs::path named = folder / "disk.E01";
    // The ending says E01 but the contents are a raw disk; the contents decide, so its partitions
    // are listed.
    fs::copy_file(FixtureImage("disk-ext"), named);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", named.string()}, &out, &err), 0) << err;
    EXPECT_TRUE(Contains(out, named.string() + "#6")) << out;
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A file that can't be opened gives an empty vector, not an error, so callers check the size or
// the result of their search.
std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The E01 fixture stores its non-empty chunks as they are, so a deleted file's bytes can be
// found in a segment and damaged there: the chunk's checksum then fails.
TEST(ContainerDamageTest, AChunkWhoseChecksumFailsIsAShortfallNeverWrongBytes) {
    // The raw disk's restore supplies the photo's true bytes, used both to find it in the segment
    // and to judge the damaged restore.
    const fs::path clean = testing::TempDir("container-clean-restore");
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"restore", FixtureImage("disk-ext").string() + "#1", "--all", "--to", clean.string()},
                              &out, &err),
              0)
        << err;
    const std::vector<std::uint8_t> photo = ReadAll(clean / "photo.jpg");
    ASSERT_EQ(photo.size(), 70000u);

    const fs::path e01 = CopyOf("disk-ext.E01", "damaged.E01");
    fs::copy_file(FixtureFile("containers/disk-ext.E02"), e01.parent_path() / "damaged.E02");
    std::vector<std::uint8_t> segment = ReadAll(e01);
    // 64 bytes from the middle of the 70000. If the segment doesn't hold them, the test stops
    // before the end iterator is read.
    const auto window = photo.begin() + 35000;
    const auto found = std::search(segment.begin(), segment.end(), window, window + 64);
    ASSERT_NE(found, segment.end()) << "the photo's bytes are not stored as they are";
    // XOR with 0xFF flips all eight bits, so the byte surely changes, and one changed byte makes
    // the chunk's checksum fail.
    PatchByte(e01, static_cast<std::uint64_t>(found - segment.begin()), static_cast<char>(*found ^ 0xFF));

    const fs::path restored = testing::TempDir("container-damaged-restore");
    EXPECT_EQ(RunCliInProcess({"restore", e01.string() + "#1", "--all", "--to", restored.string()}, &out, &err), 1);
    EXPECT_TRUE(Contains(err, " of 70000 bytes")) << err;
    EXPECT_TRUE(Contains(err, "Only ")) << err;
    // The damaged chunk is zeros in the restored file, as the words say, never the bytes libewf
    // read in its place; every other byte is the photo's.
    const std::vector<std::uint8_t> salvaged = ReadAll(restored / "photo.jpg");
    ASSERT_EQ(salvaged.size(), photo.size());
    // One byte was damaged, yet the whole window of 64 must be zero: the chunk is given up as a
    // whole, not byte by byte.
    for (std::size_t at = 35000; at < 35064; ++at) ASSERT_EQ(salvaged[at], 0) << "byte " << at;
    // Zeros are let through, as the test doesn't know where the chunk begins and ends; a byte that
    // isn't zero must be the photo's.
    for (std::size_t at = 0; at < salvaged.size(); ++at) {
        if (salvaged[at] != 0) {
            ASSERT_EQ(salvaged[at], photo[at]) << "byte " << at;
        }
    }
}

TEST(ContainerImageTest, WriteImageWritesTheDiskInsideTheContainer) {
    const fs::path folder = testing::TempDir("container-write");
    const fs::path disk = folder / "disk.img";
    fs::copy_file(FixtureImage("disk-ext"), disk);
    // Cut to nothing and stretched again, the target has the disk's size but reads as zeros, so a
    // matching hash can come only from the write.
    fs::resize_file(disk, 0);
    fs::resize_file(disk, fs::file_size(FixtureImage("disk-ext")));
    std::string out, err;
    ASSERT_EQ(
        RunCliInProcess({"image", "write", "--yes", FixtureFile("containers/disk-ext.qcow2").string(), disk.string()},
                        &out, &err),
        0)
        << err;
    EXPECT_EQ(testing::Sha256OfFile(disk), testing::Sha256OfFile(FixtureImage("disk-ext")));

    // A container is never written to: its bytes are the container's, not the disk's.
    const fs::path vhd = CopyOf("disk-ext.vhd", "target.vhd");
    const std::string before = testing::Sha256OfFile(vhd);
    // The source is the disk just checked against the raw fixture, so the refusal is due to the
    // target.
    EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", disk.string(), vhd.string()}, &out, &err), 1);
    EXPECT_TRUE(Contains(err, "which Kestrova only reads")) << err;
    EXPECT_EQ(testing::Sha256OfFile(vhd), before);
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

TEST(ContainerCaseDataTest, PartitionsShowsTheE01sCaseDataAboveItsTable) {
    FixtureFile("containers/disk-ext.E02");
    const std::string e01 = FixtureFile("containers/disk-ext.E01").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", e01}, &out, &err), 0) << err;
    const std::string md5 = "01b6f93e62d2b1db0a31530326a4d5d8";  // of disk-ext.img, as ewfacquire stored it
    // The time of acquisition is taken from the output itself, the 19 characters after the 9 of
    // "acquired ", so its place is checked but not its value.
    EXPECT_EQ(out.substr(0, out.find('\n')),
              e01 +
                  ": E01 image: case CASE-0047; evidence EV-1; examiner Ada Examiner; description disk-ext, two "
                  "segments; acquired " +
                  out.substr(out.find("acquired ") + 9, 19) + "; MD5 " + md5 +
                  "; SHA-1 a5479cc4998c355a9bee520908d768775d84bd81");
    EXPECT_TRUE(Contains(out, e01 + ": MBR partition table")) << out;
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A copy of the E01 fixture with its first NTFS boot sector's signature damaged where the
// chunk holding it is stored as it is.
fs::path DamagedE01() {
    const fs::path e01 = CopyOf("disk-ext.E01", "verify.E01");
    fs::copy_file(FixtureFile("containers/disk-ext.E02"), e01.parent_path() / "verify.E02");
    const std::vector<std::uint8_t> segment = ReadAll(e01);
    const std::string signature = "NTFS    ";
    const auto found = std::search(segment.begin(), segment.end(), signature.begin(), signature.end());
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so can't stand
    // in a function that returns a path.
    EXPECT_NE(found, segment.end());
    // Turns the signature into "XTFS    ". The chunk's checksum no longer fits, which the verify
    // test below meets as a read failure.
    PatchByte(e01, static_cast<std::uint64_t>(found - segment.begin()), 'X');
    return e01;
}

TEST(ContainerVerifyTest, ChecksTheStoredHashesAgainstTheData) {
    FixtureFile("containers/disk-ext.E02");
    const std::string e01 = FixtureFile("containers/disk-ext.E01").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"image", "verify", e01}, &out, &err), 0) << err;
    // The whole output is compared: a line for each of the two stored hashes and nothing else.
    EXPECT_EQ(out, e01 + ": MD5 01b6f93e62d2b1db0a31530326a4d5d8 matches the stored hash\n" + e01 +
                       ": SHA-1 a5479cc4998c355a9bee520908d768775d84bd81 matches the stored hash\n");

    EXPECT_EQ(RunCliInProcess({"image", "verify", DamagedE01().string()}, &out, &err), 1);
    // The damaged chunk already fails on reading, so the answer is that the data can't be read,
    // not that a hash differs.
    EXPECT_TRUE(Contains(err, "the data can't be read")) << out << err;

    const std::string vhd = FixtureFile("containers/disk-ext.vhd").string();
    // An image without a stored hash ends with status 1 as well, so a caller can't take it for a
    // match.
    EXPECT_EQ(RunCliInProcess({"image", "verify", vhd}, &out, &err), 1);
    EXPECT_EQ(err, vhd + " is a VHD image, which stores no hash of its data; only E01 images can be verified\n");
}

}  // namespace
}  // namespace kestrova
