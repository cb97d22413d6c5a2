/*
 * Fetches udisks2's whole object tree in one call, decodes it into blocks and drives, and uses
 * these to improve the descriptions and types of disk rows listed without it. Decoding walks the
 * nested containers in step with the message: objects, then their interfaces, then their
 * properties, where each level must consume its contents before it is left. Read results are
 * negative on failure and stop the walk. Blocks are then matched to rows by device path, and to
 * drives by object path.
 */
#include "disks/udisks_devices.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "disks/system_bus.h"

namespace kestrova {

namespace {

constexpr std::string_view kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr std::string_view kDriveInterface = "org.freedesktop.UDisks2.Drive";
constexpr std::string_view kLoopInterface = "org.freedesktop.UDisks2.Loop";
// A listing answers in milliseconds; a udisks2 that is started for it takes a second or two.
constexpr std::uint64_t kListingTimeoutMicroseconds = 5'000'000;

// sd-bus answers 0 where a container or value was expected and the message ended.
int Expect(int result) { return result == 0 ? -EBADMSG : result; }

// Peeks without moving the read position, so a value of an unexpected type can still be skipped
// whole.
bool VariantHolds(sd_bus_message* message, std::string_view contents) {
    char type = 0;
    const char* inner = nullptr;
    return sd_bus_message_peek_type(message, &type, &inner) > 0 && type == 'v' && inner != nullptr && contents == inner;
}

// A text ("s") or an object path ("o"): both are read as a C string.
int ReadString(sd_bus_message* message, const char* type, std::string& value) {
    // The skip leaves value as it was and steps over the variant, so that reading can go on with
    // the next property.
    if (!VariantHolds(message, type)) return sd_bus_message_skip(message, "v");
    const char* text = nullptr;
    const int read = Expect(sd_bus_message_read(message, "v", type, &text));
    if (read > 0) value = text;
    return read;
}

int ReadNumber(sd_bus_message* message, std::uint64_t& value) {
    if (!VariantHolds(message, "t")) return sd_bus_message_skip(message, "v");
    return Expect(sd_bus_message_read(message, "v", "t", &value));
}

int ReadFlag(sd_bus_message* message, bool& value) {
    if (!VariantHolds(message, "b")) return sd_bus_message_skip(message, "v");
    // sd-bus stores a "b" as an int, so a bool can't be passed to it.
    int flag = 0;
    const int read = Expect(sd_bus_message_read(message, "v", "b", &flag));
    // Removable and MediaRemovable share one flag and may come in either order, so a true followed
    // by a false has to stay true.
    if (read > 0) value = value || flag != 0;
    return read;
}

// udisks2 gives paths as byte arrays ending in a NUL (a path need not be UTF-8).
int ReadByteText(sd_bus_message* message, std::string& value) {
    if (!VariantHolds(message, "ay")) return sd_bus_message_skip(message, "v");
    int result = Expect(sd_bus_message_enter_container(message, 'v', "ay"));
    if (result < 0) return result;
    const void* bytes = nullptr;
    std::size_t size = 0;
    result = sd_bus_message_read_array(message, 'y', &bytes, &size);
    if (result < 0) return result;
    const std::string_view text(static_cast<const char*>(bytes), size);
    // "/dev/sdb1" arrives as 10 bytes; find gives 9, which cuts off the NUL. Without a NUL, find
    // gives npos and substr keeps the whole array. The text is copied because bytes points into
    // the message.
    value = std::string(text.substr(0, text.find('\0')));
    return sd_bus_message_exit_container(message);
}

int ReadOpticalMedia(sd_bus_message* message, bool& optical) {
    if (!VariantHolds(message, "as")) return sd_bus_message_skip(message, "v");
    int result = Expect(sd_bus_message_enter_container(message, 'v', "as"));
    if (result >= 0) result = Expect(sd_bus_message_enter_container(message, 'a', "s"));
    const char* medium = nullptr;
    // The 0 at the end of the array is the normal way out, so this read isn't wrapped in Expect.
    // "optical_cd" sets the flag; "flash_sd" leaves it as it was.
    while (result >= 0 && (result = sd_bus_message_read(message, "s", &medium)) > 0)
        if (std::string_view(medium).starts_with("optical")) optical = true;
    if (result >= 0) result = sd_bus_message_exit_container(message);
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

// Each branch consumes one variant, unknown names included, because sd-bus refuses to leave a
// dictionary entry with unread contents.
int ReadBlockProperty(sd_bus_message* message, std::string_view name, UdisksBlock& block) {
    if (name == "Device") return ReadByteText(message, block.device);
    if (name == "Size") return ReadNumber(message, block.size);
    if (name == "IdLabel") return ReadString(message, "s", block.idLabel);
    if (name == "IdType") return ReadString(message, "s", block.idType);
    if (name == "IdVersion") return ReadString(message, "s", block.idVersion);
    if (name == "Drive") return ReadString(message, "o", block.drive);
    return sd_bus_message_skip(message, "v");
}

int ReadDriveProperty(sd_bus_message* message, std::string_view name, UdisksDrive& drive) {
    if (name == "Vendor") return ReadString(message, "s", drive.vendor);
    if (name == "Model") return ReadString(message, "s", drive.model);
    if (name == "Size") return ReadNumber(message, drive.size);
    if (name == "Removable" || name == "MediaRemovable") return ReadFlag(message, drive.removable);
    if (name == "Optical") return ReadFlag(message, drive.optical);
    if (name == "MediaCompatibility") return ReadOpticalMedia(message, drive.optical);
    return sd_bus_message_skip(message, "v");
}

// One interface's a{sv}, each property handed to readProperty with its name.
int ReadProperties(sd_bus_message* message, const std::function<int(std::string_view)>& readProperty) {
    int result = Expect(sd_bus_message_enter_container(message, 'a', "{sv}"));
    // The result is above 0 when an entry was opened, 0 after the last one and negative on
    // failure. A 0 goes on to close the array; a failure skips the remaining exits, since the
    // whole reply is then given up.
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        result = Expect(sd_bus_message_read(message, "s", &name));
        if (result >= 0) result = readProperty(name);
        if (result >= 0) result = sd_bus_message_exit_container(message);
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    return result;
}

// One object: its path and a{sa{sv}}, kept when it is a block device or a drive.
int ReadObject(sd_bus_message* message, UdisksDevices& devices) {
    const char* path = nullptr;
    int result = Expect(sd_bus_message_read(message, "o", &path));
    if (result < 0) return result;
    const std::string objectPath = path;
    // Block and Loop are interfaces of one object and may come in either order, so both fill the
    // same block.
    UdisksBlock block;
    UdisksDrive drive;
    bool isBlock = false, isDrive = false;
    result = Expect(sd_bus_message_enter_container(message, 'a', "{sa{sv}}"));
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        result = Expect(sd_bus_message_read(message, "s", &name));
        if (result < 0) break;
        const std::string_view interface = name;
        if (interface == kBlockInterface) {
            isBlock = true;
            result = ReadProperties(
                message, [&](std::string_view property) { return ReadBlockProperty(message, property, block); });
        } else if (interface == kLoopInterface) {
            result = ReadProperties(message, [&](std::string_view property) {
                return property == "BackingFile" ? ReadByteText(message, block.backingFile)
                                                 : sd_bus_message_skip(message, "v");
            });
        } else if (interface == kDriveInterface) {
            isDrive = true;
            result = ReadProperties(
                message, [&](std::string_view property) { return ReadDriveProperty(message, property, drive); });
        } else {
            result = sd_bus_message_skip(message, "a{sv}");
        }
        if (result >= 0) result = sd_bus_message_exit_container(message);
    }
    if (result >= 0) result = sd_bus_message_exit_container(message);
    if (result < 0) return result;
    // Rows are matched by device path, so a block without one is dropped.
    if (isBlock && !block.device.empty()) devices.blocks.push_back(std::move(block));
    // The key is the path a block's Drive property names, which is how its drive is found later.
    if (isDrive) devices.drives[objectPath] = std::move(drive);
    return 1;
}

const UdisksBlock* FindBlock(const UdisksDevices& devices, const std::string& path) {
    for (const UdisksBlock& block : devices.blocks)
        if (block.device == path) return &block;
    return nullptr;
}

}  // namespace

// One malformed object fails the whole decoding, and the objects read before it are dropped. An
// empty tree is a success with no devices.
Result<UdisksDevices> DecodeUdisksObjects(sd_bus_message* reply) {
    UdisksDevices devices;
    int result = Expect(sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}"));
    while (result >= 0 && (result = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
        result = ReadObject(reply, devices);
        if (result >= 0) result = sd_bus_message_exit_container(reply);
    }
    if (result >= 0) result = sd_bus_message_exit_container(reply);
    if (result < 0) return SystemError(-result, "udisks2's objects");
    return devices;
}

Result<UdisksDevices> ReadUdisksDevices(sd_bus* bus) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    const int called =
        sd_bus_call_method(bus, kUdisksService, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", &error, &reply, "");
    // When the call fails, reply is still null and error may carry a message. Both are released
    // after devices is built, which holds its own copies of their text.
    Result<UdisksDevices> devices =
        called >= 0 ? DecodeUdisksObjects(reply)
                    : Result<UdisksDevices>(SystemError(-called, std::string("udisks2 GetManagedObjects: ") +
                                                                     (error.message != nullptr ? error.message : "")));
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return devices;
}

DiskIdentity UdisksIdentity(const UdisksBlock& block, const UdisksDevices& devices) {
    DiskIdentity identity;
    // A block with no drive names "/", which isn't found among the drives, so vendor, model and
    // drive size stay unset.
    if (auto drive = devices.drives.find(block.drive); drive != devices.drives.end()) {
        identity.vendor = drive->second.vendor;
        identity.model = drive->second.model;
        if (drive->second.size != 0) identity.driveSize = drive->second.size;
    }
    // These come from the block itself, so a partition has its own label beside the model and size
    // of its whole drive.
    identity.backingFile = block.backingFile;
    identity.label = block.idLabel;
    identity.fileSystem = FileSystemName(block.idType, block.idVersion);
    return identity;
}

void DescribeWithUdisks(std::vector<DiskRow>& rows, const UdisksDevices& devices) {
    for (DiskRow& row : rows) {
        const UdisksBlock* block = FindBlock(devices, row.path);
        if (block == nullptr) continue;
        // Description and type are updated independently: an empty description keeps the row's
        // own, and the type may still change below.
        if (std::string description = DescribeDisk(UdisksIdentity(*block, devices)); !description.empty())
            row.description = std::move(description);
        auto drive = devices.drives.find(block->drive);
        if (drive == devices.drives.end()) continue;
        // Optical is tested first, so a removable DVD drive becomes CdRom and not Removable.
        // Removable replaces Fixed alone; a row of another type keeps it.
        if (drive->second.optical)
            row.type = DriveType::CdRom;
        else if (drive->second.removable && row.type == DriveType::Fixed)
            row.type = DriveType::Removable;
    }
}

// udisks2 is optional here: without a connection, or when its answer fails or can't be decoded,
// the rows are returned as ListDisks made them, with no error reported.
std::vector<DiskRow> ListMachineDisks() {
    std::vector<DiskRow> rows = ListDisks();
    sd_bus* bus = ConnectToUdisks(kListingTimeoutMicroseconds);
    if (bus == nullptr) return rows;
    if (auto devices = ReadUdisksDevices(bus); devices.ok()) DescribeWithUdisks(rows, devices.value());
    sd_bus_flush_close_unref(bus);
    return rows;
}

}  // namespace kestrova
