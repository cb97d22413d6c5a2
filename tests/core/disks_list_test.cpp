/*
 * Tests how block devices become rows with sizes, types and descriptions, and which of them count
 * as the running system's own. Most tests build a throwaway tree of sysfs, udev, by-label and
 * mountinfo files with FakeSystem, then hand its paths() to the code under test, so the machine's
 * real disks play no part. The order matters: devices are added and the mount table is written
 * before the functions are called, since these read the files. The remaining tests need no tree:
 * they pass text or numbers straight in, or use an image file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "disks/disk_identity.h"
#include "disks/disk_list.h"
#include "disks/mount_table.h"
#include "disks/system_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A sysfs tree laid out as the kernel lays it out: /sys/class/block holds links into the
// device folders, and a partition's folder sits inside its disk's folder.
class FakeSystem {
public:
    // The link folder must exist first, because Link creates symlinks in it and creating a symlink
    // does not create missing parent folders.
    FakeSystem() : root_(testing::TempDir("fake-sys")) { fs::create_directories(root_ / "class" / "block"); }

    // units are 512-byte sectors, as the kernel counts them: 1953525168 units are
    // 1,000,204,886,016 bytes, which the row test expects as 1000204 MB. dev is the "major:minor"
    // text that ties the disk to mountinfo lines and udev entries.
    void AddDisk(const std::string& name, std::uint64_t units, const std::string& dev, bool removable = false) {
        fs::path dir = root_ / "devices" / name;
        Write(dir / "size", std::to_string(units));
        Write(dir / "dev", dev);
        Write(dir / "removable", removable ? "1" : "0");
        // The target is relative to the folder that holds the link, so from class/block two steps
        // up reach root_ and then devices/name.
        Link(name, fs::path("..") / ".." / "devices" / name);
    }
    // A partition gets a "partition" file but no "removable" file. The row test still expects sdb1
    // to be Removable, so that answer has to come from the disk's folder above it. The disk should
    // be added under the same name.
    void AddPartition(const std::string& disk, const std::string& name, std::uint64_t units, const std::string& dev) {
        fs::path dir = root_ / "devices" / disk / name;
        Write(dir / "size", std::to_string(units));
        Write(dir / "dev", dev);
        Write(dir / "partition", "1");
        Link(name, fs::path("..") / ".." / "devices" / disk / name);
    }
    // A mapper device is a disk with two extras: dm/name holds the name used under /dev/mapper,
    // and slaves has one entry per device it is built on. The slaves here are empty folders, so
    // their names are all they tell.
    void AddMapper(const std::string& name, const std::string& mapperName, std::uint64_t units, const std::string& dev,
                   const std::vector<std::string>& slaves) {
        AddDisk(name, units, dev);
        fs::path dir = root_ / "devices" / name;
        Write(dir / "dm" / "name", mapperName);
        for (const std::string& slave : slaves) fs::create_directories(dir / "slaves" / slave);
    }
    // Each call replaces the whole table, since Write truncates the file. A test can therefore
    // move the root volume by calling this again.
    void SetMountInfo(const std::string& text) { Write(root_ / "mountinfo", text); }
    // udev's database entry of a device ("b8:17"), one "E:KEY=VALUE" line per property.
    void SetUdevProperties(const std::string& dev, const std::vector<std::string>& properties) {
        std::string text;
        for (const std::string& property : properties) text += "E:" + property + "\n";
        // The file name is "b" plus the device number, so "8:17" is written to udev/b8:17.
        Write(root_ / "udev" / ("b" + dev), text);
    }
    // What a SCSI or USB drive's sysfs folder says of itself.
    void SetDriveNames(const std::string& name, const std::string& vendor, const std::string& model) {
        // Trailing blanks in vendor and model are written as given, followed by a newline, so the
        // reader has to trim both.
        Write(root_ / "devices" / name / "device" / "vendor", vendor);
        Write(root_ / "devices" / name / "device" / "model", model);
    }
    void SetBackingFile(const std::string& name, const std::string& file) {
        Write(root_ / "devices" / name / "loop" / "backing_file", file);
    }
    // The label is passed already encoded, with a blank as \x20, because it becomes the link's
    // file name. The target leads out of the tree to a node that is not created here, so only its
    // last part, such as sdb1, is of use.
    void AddLabelLink(const std::string& encodedLabel, const std::string& name) {
        fs::create_directories(root_ / "by-label");
        fs::create_symlink(fs::path("..") / ".." / name, root_ / "by-label" / encodedLabel);
    }
    // The values are matched to SystemPaths by position: block folder, mountinfo, udev, by-label.
    // Nothing is created here, so the last three may name things that do not exist until the
    // matching setter has run.
    SystemPaths paths() const {
        return {(root_ / "class" / "block").string(), (root_ / "mountinfo").string(), (root_ / "udev").string(),
                (root_ / "by-label").string()};
    }

private:
    static void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is complete on disk
        // before the code under test opens the file. An existing file is overwritten.
        std::ofstream(path) << text << "\n";
    }
    // This overload throws when the link already exists, so a device name can be added only once
    // per tree.
    void Link(const std::string& name, const fs::path& target) {
        fs::create_directory_symlink(target, root_ / "class" / "block" / name);
    }
    fs::path root_;
};

// Builds one mountinfo line. For example (2, "8:17", "/media/stick", "/dev/sdb1") gives "2 1 8:17
// / /media/stick rw,relatime shared:1 - ext4 /dev/sdb1 rw". The mount point is not escaped, so
// callers must pass one without blanks.
std::string MountLine(int id, const std::string& dev, const std::string& point, const std::string& source) {
    return std::to_string(id) + " 1 " + dev + " / " + point + " rw,relatime shared:1 - ext4 " + source + " rw\n";
}

// The valid lines carry zero or two optional fields before the lone "-", so the source cannot be
// found by counting from the start of the line; it has to be located from that dash.
TEST(MountInfo, ParsesFieldsEscapesAndOptionalFields) {
    std::string text =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 8:17 / /media/My\\040Stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "garbage line\n"
        "41 27 0:44 / /srv rw - btrfs /dev/sdc2 rw\n";
    std::vector<MountEntry> mounts = ParseMountInfo(text);
    // Four lines give three entries: the garbage line is dropped without stopping the parse, and
    // the btrfs line after it takes index 2. The assertion ends the test before the indexing below
    // can run past the end.
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].source, "/dev/vda");
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Stick");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[2].source, "/dev/sdc2");
    // An escape is a backslash and three octal digits: \134 is 92, a backslash, and \011 is 9, a
    // tab. The final \04 has only two digits and stays as it is.
    EXPECT_EQ(DecodeMountField("a\\134b\\011c\\04"), "a\\b\tc\\04");
}

TEST(DiskList, RowsInNameOrderWithSizesTypesAndFreeSpace) {
    FakeSystem sys;
    sys.AddDisk("sda", 1953525168, "8:0");
    sys.AddPartition("sda", "sda10", 1953124, "8:10");  // 999,999,488 bytes: 999 MB, never rounded up
    sys.AddPartition("sda", "sda2", 1000, "8:2");       // 512,000 bytes: 0 MB
    // 7864320 units are 4,026,531,840 bytes, shown as 4026 MB. The true flag marks the disk as
    // removable, and sdb1 below is expected to share that.
    sys.AddDisk("sdb", 7864320, "8:16", true);
    sys.AddPartition("sdb", "sdb1", 7862272, "8:17");
    // sr0 has the same removable flag as sdb but is expected to be CdRom, so the flag alone does
    // not settle the type.
    sys.AddDisk("sr0", 1368064, "11:0", true);
    // loop9 and loop10 have no backing file here either, yet they get rows. The size of 0 is what
    // sets loop1 apart and keeps it out of the expected list.
    sys.AddDisk("loop1", 0, "7:1");  // no backing file
    sys.AddDisk("loop10", 2048, "7:10");
    sys.AddDisk("loop9", 4096, "7:9");
    sys.AddMapper("dm-0", "vg-home", 20971520, "253:0", {"sda10"});
    // The line for /home carries 0:51, which belongs to no device in the tree. Only its source,
    // /dev/mapper/vg-home, leads to dm-0, by way of the dm/name file.
    sys.SetMountInfo(MountLine(1, "8:2", "/", "/dev/sda2") + MountLine(2, "8:17", "/media/stick", "/dev/sdb1") +
                     MountLine(3, "0:51", "/home", "/dev/mapper/vg-home"));
    // The 5 bytes on /home must read "0 MB", whereas a volume that is not mounted shows an empty
    // text. free.at throws for a mount point not listed here, so a query for an unexpected one
    // fails the test.
    std::map<std::string, std::uint64_t> free{{"/", 300'000'000}, {"/media/stick", 2'999'999'999}, {"/home", 5}};
    std::vector<DiskRow> rows = ListDisks(
        sys.paths(), [&](const std::string& point) -> std::optional<std::uint64_t> { return free.at(point); });

    struct Expected {
        const char* path;
        const char16_t* capacity;
        const char16_t* freeSpace;
        DriveType type;
    } expected[] = {
        {"/dev/dm-0", u"10737 MB", u"0 MB", DriveType::Fixed},
        {"/dev/loop9", u"2 MB", u"", DriveType::Fixed},
        {"/dev/loop10", u"1 MB", u"", DriveType::Fixed},
        {"/dev/sda", u"1000204 MB", u"", DriveType::Fixed},
        {"/dev/sda2", u"0 MB", u"300 MB", DriveType::Fixed},
        {"/dev/sda10", u"999 MB", u"", DriveType::Fixed},
        {"/dev/sdb", u"4026 MB", u"", DriveType::Removable},
        {"/dev/sdb1", u"4025 MB", u"2999 MB", DriveType::Removable},
        {"/dev/sr0", u"700 MB", u"", DriveType::CdRom},
    };
    // Both arrays are indexed by the same i below, so a differing count must end the test here.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path);
        EXPECT_EQ(rows[i].path, expected[i].path);
        EXPECT_EQ(rows[i].CapacityText(), expected[i].capacity);
        EXPECT_EQ(rows[i].FreeSpaceText(), expected[i].freeSpace);
        EXPECT_EQ(rows[i].type, expected[i].type);
    }
}

// Each row names what people know the volume by, after its path: the drive's vendor, model
// and size, the label and file system, or a loop device's file, from whichever of udev's
// database, sysfs and the by-label links has them.
struct RowTextCase {
    // Becomes part of the test's name through the naming function at the end of the instantiation,
    // so it must be unique and hold only letters, digits and underscores.
    const char* name;
    // Runs after the three devices exist and before ListDisks, on a tree made anew for each case,
    // so no case sees another's properties.
    std::function<void(FakeSystem&)> describe;  // what the system knows of sdb, sdb1 and loop3
    const char* path;
    const char* text;
};

class DiskRowTextTest : public ::testing::TestWithParam<RowTextCase> {};

TEST_P(DiskRowTextTest, PathFirstThenWhatPeopleKnowItBy) {
    FakeSystem sys;
    sys.AddDisk("loop3", 32768, "7:3");
    sys.AddDisk("sdb", 31266816, "8:16", true);  // 16,008,609,792 bytes
    sys.AddPartition("sdb", "sdb1", 31264768, "8:17");
    // An empty table means that nothing is mounted, so no row has a mount point whose free space
    // could be asked for.
    sys.SetMountInfo("");
    GetParam().describe(sys);
    std::vector<DiskRow> rows = ListDisks(sys.paths());
    // The lambda needs no capture because GetParam is a static member of the fixture.
    auto row = std::find_if(rows.begin(), rows.end(), [](const DiskRow& r) { return r.path == GetParam().path; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->Text(), GetParam().text);
}

// The encoded values end in \x20 padding as a drive reports it. The expected "SanDisk Cruzer 16
// GB" has single blanks, so the padding must be decoded and then trimmed. The lambdas below read
// this vector when a test runs, by which time it has been initialised.
const std::vector<std::string> kStickUdev = {"ID_VENDOR=SanDisk", "ID_VENDOR_ENC=SanDisk\\x20", "ID_MODEL=Cruzer",
                                             "ID_MODEL_ENC=Cruzer\\x20\\x20\\x20\\x20"};

INSTANTIATE_TEST_SUITE_P(
    Rows, DiskRowTextTest,
    ::testing::Values(
        RowTextCase{"StickWithModelAndLabel",
                    [](FakeSystem& sys) {
                        // Only the partition's entry is written and the disk's own is left out, so
                        // vendor and model have to be found among the properties of 8:17.
                        std::vector<std::string> partition = kStickUdev;
                        partition.insert(partition.end(), {"ID_FS_TYPE=vfat", "ID_FS_VERSION=FAT32",
                                                           "ID_FS_LABEL=CAMERA", "ID_FS_LABEL_ENC=CAMERA"});
                        sys.SetUdevProperties("8:17", partition);
                    },
                    "/dev/sdb1", "/dev/sdb1 - SanDisk Cruzer 16 GB - CAMERA (FAT32)"},
        RowTextCase{"WholeStickWithoutFileSystem", [](FakeSystem& sys) { sys.SetUdevProperties("8:16", kStickUdev); },
                    "/dev/sdb", "/dev/sdb - SanDisk Cruzer 16 GB"},
        RowTextCase{"LabelWithBlanks",
                    [](FakeSystem& sys) {
                        // The plain label has an underscore where the encoded one has \x20.
                        // Expecting "My Photos" shows that the encoded form takes precedence. With
                        // no vendor or model known, the drive's size is left out as well.
                        sys.SetUdevProperties(
                            "8:17", {"ID_FS_TYPE=ntfs", "ID_FS_LABEL=My_Photos", "ID_FS_LABEL_ENC=My\\x20Photos"});
                    },
                    "/dev/sdb1", "/dev/sdb1 - My Photos (NTFS)"},
        RowTextCase{"FileSystemWithoutLabel",
                    [](FakeSystem& sys) { sys.SetUdevProperties("8:17", {"ID_FS_TYPE=exfat"}); }, "/dev/sdb1",
                    "/dev/sdb1 - exFAT"},
        RowTextCase{"ModelFromSysfsWithoutUdev",
                    [](FakeSystem& sys) { sys.SetDriveNames("sdb", "Generic ", "STORAGE DEVICE  "); }, "/dev/sdb1",
                    "/dev/sdb1 - Generic STORAGE DEVICE 16 GB"},
        RowTextCase{"VirtioVendorNumberIsNoName",
                    [](FakeSystem& sys) {
                        // A vendor that is only a hexadecimal id, together with an empty model,
                        // counts as no drive name, so neither the id nor a size appears in the
                        // text.
                        sys.SetDriveNames("sdb", "0x1af4", "");
                        sys.SetUdevProperties("8:17", {"ID_FS_TYPE=ext4", "ID_FS_LABEL_ENC=root"});
                    },
                    "/dev/sdb1", "/dev/sdb1 - root (ext4)"},
        RowTextCase{"LabelFromByLabelLinks", [](FakeSystem& sys) { sys.AddLabelLink("HOLIDAY\\x202024", "sdb1"); },
                    "/dev/sdb1", "/dev/sdb1 - HOLIDAY 2024"},
        RowTextCase{
            "LoopShowsItsBackingFile",
            [](FakeSystem& sys) {
                // For a loop device the backing file stands where a drive's name would, and no
                // size follows it. The file itself need not exist, as only its path is shown.
                sys.SetBackingFile("loop3", "/home/ann/card.img");
                sys.SetUdevProperties("7:3", {"ID_FS_TYPE=vfat", "ID_FS_VERSION=FAT16", "ID_FS_LABEL_ENC=CAMERA"});
            },
            "/dev/loop3", "/dev/loop3 - /home/ann/card.img - CAMERA (FAT16)"},
        RowTextCase{"NothingKnownLeavesThePath", [](FakeSystem&) {}, "/dev/sdb1", "/dev/sdb1"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(DiskList, DriveSizesInDecimalUnitsAsDesktopsShowThem) {
    EXPECT_EQ(DriveSizeText(16'008'609'792), "16 GB");
    // 7.75 GB rounds up to 7.8, unlike the megabyte columns, which cut the fraction off. The 500.1
    // GB on the next line loses its decimal.
    EXPECT_EQ(DriveSizeText(7'751'073'792), "7.8 GB");
    EXPECT_EQ(DriveSizeText(500'107'862'016), "500 GB");
    EXPECT_EQ(DriveSizeText(999), "999 bytes");
}

TEST(DiskList, MegabytesTruncateAndKeepTheLow32Bits) {
    // One byte short of a megabyte is still 0, so a volume never appears larger than it is.
    EXPECT_EQ(ToMegabytes(999'999), 0u);
    EXPECT_EQ(ToMegabytes(999'999'999), 999u);
    EXPECT_EQ(ToMegabytes(1'000'000), 1u);
    // 2^32 MB and 1 more: the quotient's low 32 bits.
    EXPECT_EQ(ToMegabytes((std::uint64_t{1} << 32) * 1'000'000 + 1'000'000), 1u);
}

TEST(DiskList, DriveSizeMapHoldsEveryRowAndAnUnknownPathReadsZero) {
    DiskRow mounted{"/dev/sdb1", 4'025'000'000, 2'999'999'999, DriveType::Removable};
    DiskRow image{"/tmp/x.img", 999'999, std::nullopt, DriveType::Fixed};
    DriveSizeMap map;
    // A stale entry from an earlier fill. The size of 2 after FillDriveSizeMap shows that the map
    // is emptied first and not merely added to.
    map["/dev/old"] = {7, 7};
    FillDriveSizeMap({mounted, image}, map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map["/dev/sdb1"].capacityMB, 4025u);
    EXPECT_EQ(map["/dev/sdb1"].freeMB, 2999u);
    EXPECT_EQ(map["/tmp/x.img"].capacityMB, 0u);
    // Reading an unknown path with [] inserts an entry of zeros, which is why the size is 3 on the
    // next line. The check for 2 entries therefore has to come before this read.
    EXPECT_EQ(map["/dev/nothing"].capacityMB, 0u);
    EXPECT_EQ(map.size(), 3u);
}

TEST(DiskList, AnImageFileIsAVolumeWithoutFreeSpace) {
    fs::path file = testing::TempDir("image-row") / "backup.img";
    // 2,500,000 bytes give 2 MB after truncation. The stream closes within this statement, so the
    // full size is on disk when the row is made.
    std::ofstream(file, std::ios::binary) << std::string(2'500'000, 'x');
    auto row = DiskRowForPath(file.string());
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->path, file.string());
    EXPECT_EQ(row->CapacityText(), u"2 MB");
    EXPECT_EQ(row->FreeSpaceText(), u"");
    EXPECT_EQ(row->type, DriveType::Fixed);
    // The name lies in the same existing folder, so ENOENT can only come from the missing file
    // itself.
    auto missing = DiskRowForPath((file.parent_path() / "none.img").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
}

// Runs of digits compare as numbers, so loop9 precedes loop10 and p2 precedes p10, where plain
// text order would reverse both. A name that is the start of another, like sda and sda1, comes
// first.
TEST(DiskList, NaturalNameOrder) {
    std::vector<std::string> names{"sda10", "loop10", "sda", "nvme0n1p2", "sda2", "loop9", "nvme0n1p10", "sda1"};
    std::sort(names.begin(), names.end(), NaturalNameLess);
    EXPECT_EQ(names,
              (std::vector<std::string>{"loop9", "loop10", "nvme0n1p2", "nvme0n1p10", "sda", "sda1", "sda2", "sda10"}));
}

// Root on sda2; home on a device-mapper volume built on sdb1; sdc untouched.
class SystemVolumeTest : public ::testing::Test {
protected:
    // No mount table is written here, so a test that depends on mounts has to call SetMountInfo
    // itself.
    void SetUp() override {
        sys.AddDisk("sda", 1000000, "8:0");
        sys.AddPartition("sda", "sda1", 1000, "8:1");
        sys.AddPartition("sda", "sda2", 900000, "8:2");
        sys.AddDisk("sdb", 1000000, "8:16");
        sys.AddPartition("sdb", "sdb1", 900000, "8:17");
        sys.AddDisk("sdc", 1000000, "8:32");
        sys.AddPartition("sdc", "sdc1", 900000, "8:33");
        sys.AddMapper("dm-0", "vg-root", 900000, "253:0", {"sdb1"});
    }
    FakeSystem sys;
};

TEST_F(SystemVolumeTest, RefusesTheRootVolumeItsDiskAndWhatItIsBuiltOn) {
    // Root has the device number 8:2, which marks sda2 and the disk that holds it. Its sibling
    // sda1 stays free, and so does sdc1, because being mounted at /data does not make it part of
    // the system.
    sys.SetMountInfo(MountLine(1, "8:2", "/", "/dev/sda2") + MountLine(2, "8:33", "/data", "/dev/sdc1"));
    struct Case {
        const char* path;
        bool system;
    } cases[] = {{"/dev/sda2", true}, {"/dev/sda", true},   {"/dev/sda1", false},
                 {"/dev/sdb", false}, {"/dev/sdc1", false}, {"/dev/dm-0", false}};
    for (const Case& c : cases) EXPECT_EQ(IsSystemVolume(c.path, sys.paths()), c.system) << c.path;

    // Root on a device-mapper volume: the volume, its slave partition and that disk.
    sys.SetMountInfo(MountLine(1, "0:31", "/", "/dev/mapper/vg-root"));
    // The number 0:31 matches no device, so the chain starts from the source: vg-root names dm-0,
    // whose slave is sdb1, which sits on sdb. The new table replaced the old one, so sda and sda2
    // are no longer refused.
    Case mapped[] = {{"/dev/dm-0", true}, {"/dev/mapper/vg-root", true}, {"/dev/sdb1", true},
                     {"/dev/sdb", true},  {"/dev/sda", false},           {"/dev/sda2", false}};
    for (const Case& c : mapped) EXPECT_EQ(IsSystemVolume(c.path, sys.paths()), c.system) << c.path;
}

TEST_F(SystemVolumeTest, AnUnreadableMountTableRefusesDevicesButNotImageFiles) {
    SystemPaths paths = sys.paths();
    // With the table missing, nothing shows where root is, so any device has to be taken for the
    // system's. sdc1 demonstrates this, since the test above accepts it when the table can be
    // read.
    paths.mountInfoPath += ".missing";
    EXPECT_TRUE(IsSystemVolume("/dev/sdc1", paths));
    fs::path image = testing::TempDir("guard") / "x.img";
    std::ofstream(image) << "x";
    // A regular file is no device that root could be mounted from, so it is allowed even without a
    // mount table.
    EXPECT_FALSE(IsSystemVolume(image.string(), paths));
}

TEST_F(SystemVolumeTest, MountPointsOfADiskIncludeItsPartitionsLatestFirst) {
    sys.SetMountInfo(MountLine(1, "8:2", "/", "/dev/sda2") + MountLine(2, "8:33", "/a", "/dev/sdc1") +
                     MountLine(3, "8:32", "/whole", "/dev/sdc") + MountLine(4, "8:33", "/a/b", "/dev/sdc1"));
    EXPECT_EQ(MountPointsOf("/dev/sdc", sys.paths()), (std::vector<std::string>{"/a/b", "/whole", "/a"}));
    EXPECT_EQ(MountPointsOf("/dev/sdc1", sys.paths()), (std::vector<std::string>{"/a/b", "/a"}));
    EXPECT_TRUE(MountPointsOf("/dev/sdb", sys.paths()).empty());
}

}  // namespace
}  // namespace kestrova
