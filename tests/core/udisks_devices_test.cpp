// The disk list's words from udisks2: its objects decoded from a GetManagedObjects reply and
// laid over the kernel's rows, and its signals when a disk comes, goes or changes. The
// messages are made by the server end of a connection between peers, as udisks2 sends them.
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include "disks/udisks_devices.h"
#include "disks/udisks_signals.h"
#include "support/peer_bus.h"

namespace kestrova {
namespace {

using testing::BusInterface;
using testing::BusObject;
using testing::PeerBus;

// The two path prefixes end in a slash, so a device's own name is appended to make an object path:
// kBlocks plus "sdb1" is the stick's partition. The interface names have no such ending and are
// used whole.
constexpr char kBlock[] = "org.freedesktop.UDisks2.Block";
constexpr char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr char kLoop[] = "org.freedesktop.UDisks2.Loop";
constexpr char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kBlocks[] = "/org/freedesktop/UDisks2/block_devices/";
constexpr char kDrives[] = "/org/freedesktop/UDisks2/drives/";

// One Block interface with the properties the cases vary. Device and PreferredDevice carry the
// same path. The drive argument is the object path of a drive, which ties the block to its vendor
// and model; "/" is how udisks2 says that a block has none.
BusInterface Block(const std::string& device, std::uint64_t size, const std::string& label, const std::string& type,
                   const std::string& version, const std::string& drive) {
    return {kBlock,
            {testing::BytePathProperty("Device", device), testing::BytePathProperty("PreferredDevice", device),
             testing::NumberProperty("Size", size), testing::TextProperty("IdLabel", label),
             testing::TextProperty("IdType", type), testing::TextProperty("IdVersion", version),
             testing::ObjectPathProperty("Drive", drive), testing::FlagProperty("HintSystem", false)}};
}

// Size is the drive's own and gives the "16 GB" of the expected text: 16,008,609,792 bytes are
// 16.0 decimal gigabytes, where binary units would make 14.9. Removable is true and MediaRemovable
// false, yet the row is expected to become Removable.
BusObject SanDiskStick() {
    return {std::string(kDrives) + "SanDisk_Cruzer_4C530001",
            {{kDrive,
              {testing::TextProperty("Vendor", "SanDisk"), testing::TextProperty("Model", "Cruzer"),
               testing::NumberProperty("Size", 16'008'609'792), testing::FlagProperty("Removable", true),
               testing::FlagProperty("MediaRemovable", false), testing::TextListProperty("MediaCompatibility", {})}}}};
}

// The drive path given to Block must be the very path SanDiskStick uses, or the partition finds no
// vendor, model or size. The Partition and Filesystem interfaces and the list property add nothing
// to the expected text; they are there to be passed over during decoding.
BusObject StickPartition() {
    return {std::string(kBlocks) + "sdb1",
            {Block("/dev/sdb1", 16'000'000'000, "CAMERA", "vfat", "FAT32",
                   std::string(kDrives) + "SanDisk_Cruzer_4C530001"),
             {"org.freedesktop.UDisks2.Partition", {testing::NumberProperty("Number", 1)}},
             {kFilesystem, {testing::TextListProperty("Unused", {"a"})}}}};
}

// The objects as udisks2's GetManagedObjects gives them, decoded.
Result<UdisksDevices> Decoded(const std::vector<BusObject>& objects) {
    // Objects go through a real message and back, so the decoder meets the wire types. A failure
    // to connect or to build the message comes back as an error, which the caller's check of ok()
    // then reports.
    PeerBus peers;
    if (!peers.Ready()) return SystemError(ENOTCONN, "no connection between peers");
    sd_bus_message* reply = peers.ManagedObjects(objects);
    if (reply == nullptr) return SystemError(EINVAL, "the objects could not be made into a message");
    auto devices = DecodeUdisksObjects(reply);
    // Released whether or not decoding succeeded, since the result has not been looked at yet.
    // What the result holds must therefore not point into the message.
    sd_bus_message_unref(reply);
    return devices;
}

// One listing to describe: objects is what udisks2 reports, row what the kernel gave before, text
// and type what the row must show afterwards.
struct DescribeCase {
    const char* name;
    std::vector<BusObject> objects;
    DiskRow row;  // as the kernel's listing gives it
    std::string text;
    DriveType type;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case is printed as raw bytes instead of its name.
void PrintTo(const DescribeCase& example, std::ostream* out) { *out << example.name; }

class UdisksDescribe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(UdisksDescribe, TheRowTakesUdisksWordsAndType) {
    const DescribeCase& example = GetParam();
    auto devices = Decoded(example.objects);
    ASSERT_TRUE(devices.ok()) << devices.error().context;
    std::vector<DiskRow> rows{example.row};
    // Changes the rows in place. The count checked next must stay one, even where the reply holds
    // a block the rows lack: udisks2 describes rows and adds none.
    DescribeWithUdisks(rows, devices.value());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Text(), example.text);
    EXPECT_EQ(rows[0].type, example.type);
    // The size stays the kernel's. The optical case shows it: its block says 700,000,000 bytes,
    // the row keeps 16,000,000,000.
    EXPECT_EQ(rows[0].sizeBytes, example.row.sizeBytes);
}

// The path is what matches a row to a block's device. The size is the same for each row and
// differs from most of the blocks' sizes, so a size taken over from udisks2 would be noticed.
DiskRow KernelRow(const std::string& path, DriveType type = DriveType::Fixed, const std::string& description = "") {
    DiskRow row;
    row.path = path;
    row.sizeBytes = 16'000'000'000;
    row.type = type;
    row.description = description;
    return row;
}

// With "/" as its drive there is no vendor or model to show, so the path of the backing file takes
// their place in the text, followed by the label and file system version.
BusObject LoopDevice(const std::string& file) {
    return {std::string(kBlocks) + "loop3",
            {Block("/dev/loop3", 8'388'608, "CARD", "vfat", "FAT16", "/"),
             {kLoop, {testing::BytePathProperty("BackingFile", file), testing::FlagProperty("Autoclear", true)}}}};
}

// Optical is false here, so the CdRom the case expects can't come from that flag; the media
// compatibility list is what names optical discs. A drive size of 0 leaves the size out of the
// text, though both the row and its block have one.
BusObject OpticalDrive() {
    return {std::string(kDrives) + "HL_DT_ST_DVDRAM",
            {{kDrive,
              {testing::TextProperty("Vendor", "HL-DT-ST"), testing::TextProperty("Model", "DVDRAM GH24NSD1"),
               testing::NumberProperty("Size", 0), testing::FlagProperty("Optical", false),
               testing::TextListProperty("MediaCompatibility", {"optical_cd", "optical_dvd"})}}}};
}

// Vendor a number, Size a text: such values are left out, the rest of the object is read.
BusObject MistypedDrive() {
    // Removable is a text as well, and "yes" must not count as true: the row stays Fixed. With
    // Vendor and Size dropped, the words shrink to "Reader" alone, with no stray space or size.
    return {std::string(kDrives) + "Odd",
            {{kDrive,
              {testing::NumberProperty("Vendor", 7), testing::TextProperty("Model", "Reader"),
               testing::TextProperty("Size", "16 GB"), testing::TextProperty("Removable", "yes")}}}};
}

// In the first case the row's path finds block sdb1, whose Drive path finds the stick; vendor,
// model and size then replace "sysfs words", and CAMERA (FAT32) follows. The last two cases keep
// the kernel's description: one because no block has the row's path, the other because its block
// has neither drive, label nor type to offer. Case names become part of the test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdisksDescribe,
    ::testing::Values(DescribeCase{"UsbStickPartition",
                                   {SanDiskStick(), StickPartition()},
                                   KernelRow("/dev/sdb1", DriveType::Fixed, "sysfs words"),
                                   "/dev/sdb1 - SanDisk Cruzer 16 GB - CAMERA (FAT32)",
                                   DriveType::Removable},
                      DescribeCase{"LoopDeviceShowsItsFile",
                                   {LoopDevice("/home/ann/card.img")},
                                   KernelRow("/dev/loop3"),
                                   "/dev/loop3 - /home/ann/card.img - CARD (FAT16)",
                                   DriveType::Fixed},
                      DescribeCase{
                          "OpticalDrive",
                          {OpticalDrive(),
                           {std::string(kBlocks) + "sr0",
                            {Block("/dev/sr0", 700'000'000, "", "", "", std::string(kDrives) + "HL_DT_ST_DVDRAM")}}},
                          KernelRow("/dev/sr0"),
                          "/dev/sr0 - HL-DT-ST DVDRAM GH24NSD1",
                          DriveType::CdRom},
                      DescribeCase{"MistypedValuesLeftOut",
                                   {MistypedDrive(),
                                    {std::string(kBlocks) + "sdc",
                                     {Block("/dev/sdc", 1'000'000, "", "", "", std::string(kDrives) + "Odd")}}},
                                   KernelRow("/dev/sdc"),
                                   "/dev/sdc - Reader",
                                   DriveType::Fixed},
                      DescribeCase{"UnknownToUdisksKeepsTheKernelsWords",
                                   {SanDiskStick(), StickPartition()},
                                   KernelRow("/dev/sda2", DriveType::Removable, "ATA disk - ROOT (ext4)"),
                                   "/dev/sda2 - ATA disk - ROOT (ext4)",
                                   DriveType::Removable},
                      DescribeCase{"NothingKnownKeepsTheKernelsWords",
                                   {{std::string(kBlocks) + "sdd", {Block("/dev/sdd", 1'000'000, "", "", "", "/")}},
                                    {"/org/freedesktop/UDisks2/jobs/4", {{"org.freedesktop.UDisks2.Job", {}}}}},
                                   KernelRow("/dev/sdd", DriveType::Fixed, "from udev"),
                                   "/dev/sdd - from udev",
                                   DriveType::Fixed}),
    [](const ::testing::TestParamInfo<DescribeCase>& param) { return std::string(param.param.name); });

// The body is an array of strings, "as", where a GetManagedObjects reply holds a dictionary of
// objects. Decoding has to answer an error, not an empty list that would pass for a system without
// disks.
TEST(UdisksObjects, AReplyOfAnotherShapeIsAnError) {
    PeerBus peers;
    ASSERT_TRUE(peers.Ready());
    sd_bus* client = peers.TakeClient();
    sd_bus_message* message = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(client, &message, "/org/freedesktop/UDisks2", "org.example", "Odd"), 0);
    ASSERT_GE(sd_bus_message_append(message, "as", 2, "a", "b"), 0);
    // sd-bus reads only from a sealed message, and the rewind then puts the reading position at
    // its start. Without these two steps decoding could fail for a reason other than the shape.
    ASSERT_GE(sd_bus_message_seal(message, 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(message, 1), 0);
    EXPECT_FALSE(DecodeUdisksObjects(message).ok());
    sd_bus_message_unref(message);
    // The connection was taken from the pair, so it is closed here, after the message made on it
    // is released.
    sd_bus_flush_close_unref(client);
}

// The first block has a size but no device path, so no row could ever match it. It is dropped
// without failing the whole reply: the partition and the drive after it are still decoded.
TEST(UdisksObjects, ABlockWithoutADeviceIsNoRow) {
    auto devices = Decoded({{std::string(kBlocks) + "sde", {{kBlock, {testing::NumberProperty("Size", 512)}}}},
                            SanDiskStick(),
                            StickPartition()});
    ASSERT_TRUE(devices.ok()) << devices.error().context;
    ASSERT_EQ(devices->blocks.size(), 1u);
    EXPECT_EQ(devices->blocks[0].device, "/dev/sdb1");
    EXPECT_EQ(devices->drives.size(), 1u);
}

// What udisks2 sends when a stick comes (InterfacesAdded), goes (InterfacesRemoved) or
// changes (PropertiesChanged), and what it sends that the disk list has no use for.
struct SignalCase {
    const char* name;
    std::string path;
    std::string interface;
    std::string member;
    // Appends the signal's arguments and returns sd-bus's result, negative on failure.
    std::function<int(sd_bus_message*)> body;
    // What the first Dispatch after the signal must answer.
    bool changed;
};

void PrintTo(const SignalCase& example, std::ostream* out) { *out << example.name; }

class UdisksSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(UdisksSignals, ADeviceThatComesGoesOrChangesIsNoticed) {
    const SignalCase& example = GetParam();
    PeerBus peers;
    ASSERT_TRUE(peers.Ready());
    auto watch = UdisksDeviceSignals::SubscribeOn(peers.TakeClient(), nullptr);
    ASSERT_TRUE(watch.ok()) << watch.error().context;
    // Nothing has been sent yet, so subscribing by itself must not look like a change.
    EXPECT_FALSE(watch.value()->Dispatch());
    peers.Emit(example.path, example.interface, example.member, example.body);
    EXPECT_EQ(watch.value()->Dispatch(), example.changed);
    // A change is reported once; a second Dispatch with nothing new answers false. Signals of no
    // interest leave the connection up too.
    EXPECT_FALSE(watch.value()->Dispatch());
    EXPECT_TRUE(watch.value()->Connected());
}

// InterfacesAdded and InterfacesRemoved are sent from this one path and name the object concerned
// in their body, while PropertiesChanged is sent from the object that changed. The cases set their
// paths accordingly.
constexpr char kManager[] = "/org/freedesktop/UDisks2";
constexpr char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// Body of InterfacesAdded: the object's path, then its interfaces. The interface is Block whatever
// the object, even for a job, so only the path can tell them apart. The path is captured by value
// because the function runs after this one has returned.
std::function<int(sd_bus_message*)> Added(std::string object) {
    return [object](sd_bus_message* message) {
        int result = sd_bus_message_append(message, "o", object.c_str());
        return result < 0 ? result : testing::AppendInterfaces(message, {{kBlock, {}}});
    };
}
// Body of InterfacesRemoved: the path, then an array of names, whose length, 1, comes before its
// single element.
std::function<int(sd_bus_message*)> Removed(std::string object) {
    return
        [object](sd_bus_message* message) { return sd_bus_message_append(message, "oas", object.c_str(), 1, kBlock); };
}
// Body of PropertiesChanged: the interface, one changed property (IdLabel, a variant holding the
// string CAMERA), and an empty list of invalidated names, written as the count 0.
int LabelChanged(sd_bus_message* message) {
    return sd_bus_message_append(message, "sa{sv}as", kBlock, 1, "IdLabel", "s", "CAMERA", 0);
}

// Each unwanted signal differs from a wanted one in a single respect. JobStarted is StickPluggedIn
// with a job's path in the body, ManagerPropertyChanged is LabelChanged sent from the manager's
// path, and OtherSignal is StickPluggedIn under another interface. A filter that ignored one of
// these would fail exactly there.
INSTANTIATE_TEST_SUITE_P(Cases, UdisksSignals,
                         ::testing::Values(SignalCase{"StickPluggedIn", kManager, kObjectManager, "InterfacesAdded",
                                                      Added(std::string(kBlocks) + "sdb1"), true},
                                           SignalCase{"DrivePulledOut", kManager, kObjectManager, "InterfacesRemoved",
                                                      Removed(std::string(kDrives) + "SanDisk_Cruzer"), true},
                                           SignalCase{"LabelChanged", std::string(kBlocks) + "sdb1", kProperties,
                                                      "PropertiesChanged", LabelChanged, true},
                                           SignalCase{"JobStarted", kManager, kObjectManager, "InterfacesAdded",
                                                      Added("/org/freedesktop/UDisks2/jobs/7"), false},
                                           SignalCase{"ManagerPropertyChanged", "/org/freedesktop/UDisks2/Manager",
                                                      kProperties, "PropertiesChanged", LabelChanged, false},
                                           SignalCase{"OtherSignal", kManager, "org.example.Other", "InterfacesAdded",
                                                      Added(std::string(kBlocks) + "sdb1"), false}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(UdisksSignalsEnd, AClosedConnectionSaysSo) {
    // Held by pointer so that the server end can be destroyed while the watch still lives.
    auto peers = std::make_unique<PeerBus>();
    ASSERT_TRUE(peers->Ready());
    auto watch = UdisksDeviceSignals::SubscribeOn(peers->TakeClient(), nullptr);
    ASSERT_TRUE(watch.ok());
    peers.reset();  // the other end goes away
    // A lost connection is not a disk change, so Dispatch answers false as it does on a quiet bus.
    // Connected is what tells the two apart.
    EXPECT_FALSE(watch.value()->Dispatch());
    EXPECT_FALSE(watch.value()->Connected());
}

}  // namespace
}  // namespace kestrova
