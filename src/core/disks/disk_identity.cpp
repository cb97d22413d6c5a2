/*
 * Gathers what names a volume from several sources and joins it into one line of text.
 * ReadDiskIdentity asks the device's udev properties first, then fills a missing vendor or model
 * from sysfs, where a partition is looked up through its whole disk, and a missing label from the
 * by-label links. A source that cannot be read yields empty text instead of an error, so each
 * later source is a fallback for the one before. DescribeDisk then works from the filled struct
 * alone and leaves out whatever is empty.
 */
#include "disks/disk_identity.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

// A property file or link name is a handful of bytes; a longer line is not udev's.
constexpr std::size_t kLongestLine = 4096;

// For text that is all blanks the first erase empties it, and the second then has nothing to
// remove.
std::string Trimmed(std::string text) {
    const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    return text;
}

// Returns -1 for a character that is no hex digit, so the caller can tell a real escape from a
// stray backslash.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes a blank or slash in a name as \x20 or \x2f; a control character stays escaped.
std::string DecodeUdevText(const std::string& text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // An escape takes four characters, so one cut short at the end of the text is copied as it
        // stands.
        if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
            const int high = HexDigit(text[at + 2]);
            const int low = HexDigit(text[at + 3]);
            if (high >= 0 && low >= 0 && high * 16 + low >= 0x20) {
                decoded += static_cast<char>(high * 16 + low);
                // Skips x and the two digits; the loop's own step passes the backslash.
                at += 3;
                continue;
            }
        }
        decoded += text[at];
    }
    return decoded;
}

// A missing file gives an empty string, as an empty file does. A line over the limit is dropped
// whole, so no cut-off name is shown.
std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    if (line.size() > kLongestLine) line.clear();
    return line;
}

// The "E:KEY=VALUE" lines of the udev database entry of a device.
std::map<std::string, std::string> ReadUdevProperties(const SystemPaths& paths, const BlockDevice& device) {
    std::map<std::string, std::string> properties;
    // 0:0 is what a BlockDevice holds when no number was set, so there is no entry to look up.
    if (device.major == 0 && device.minor == 0) return properties;
    std::ifstream in(fs::path(paths.udevDataDir) /
                     ("b" + std::to_string(device.major) + ":" + std::to_string(device.minor)));
    std::string line;
    // The cap counts distinct keys; a repeated key replaces its earlier value.
    while (std::getline(in, line) && properties.size() < 256) {
        if (line.size() > kLongestLine || !line.starts_with("E:")) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The key starts after "E:" and ends at the first equals sign, so a value may hold more of
        // them. In "E:ID_MODEL=Cruzer" the sign is at 10, and the key is the 8 characters from 2.
        properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return properties;
}

// Trimming comes after decoding, since padding written as \x20 is not blank until then.
std::string Property(const std::map<std::string, std::string>& properties, const std::string& key) {
    // The _ENC form keeps blanks (as \x20) where the plain one has underscores.
    if (auto encoded = properties.find(key + "_ENC"); encoded != properties.end())
        return Trimmed(DecodeUdevText(encoded->second));
    if (auto plain = properties.find(key); plain != properties.end()) return Trimmed(plain->second);
    return {};
}

std::string LabelFromLinks(const SystemPaths& paths, const std::string& deviceName) {
    std::error_code error;
    // The error code keeps a missing folder from throwing: the loop then has no entries.
    for (const fs::directory_entry& entry : fs::directory_iterator(paths.byLabelDir, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        // Links are relative, such as "../../sdb1", so the last part of the target is compared
        // with the device's name.
        if (!error && target.filename() == deviceName) return DecodeUdevText(entry.path().filename());
    }
    return {};
}

// The pointer is to the device itself or into the list, so it lasts no longer than they do; null
// means the parent disk is not listed.
const BlockDevice* DriveOf(const BlockDevice& device, const std::vector<BlockDevice>& all) {
    if (device.parentDisk.empty()) return &device;
    auto found =
        std::find_if(all.begin(), all.end(), [&](const BlockDevice& other) { return other.name == device.parentDisk; });
    return found == all.end() ? nullptr : &*found;
}

}  // namespace

std::string FileSystemName(const std::string& type, const std::string& version) {
    if (type == "vfat") return version.starts_with("FAT") ? version : "FAT";
    if (type == "ntfs") return "NTFS";
    if (type == "exfat") return "exFAT";
    return type;
}

std::string DriveSizeText(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at the last unit, so a huge size stays in PB. 7,800,000,000 is divided three times and
    // gives "7.8 GB".
    while (value >= 1000 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0 || value >= 10)
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// A backing file stands in place of vendor, model and drive size. The size is added just when a
// vendor or model is known.
std::string DescribeDisk(const DiskIdentity& identity) {
    std::string drive = identity.backingFile;
    if (drive.empty() && (!identity.vendor.empty() || !identity.model.empty())) {
        // Many models repeat the vendor ("SanDisk" "SanDisk Ultra"); SATA disks say only "ATA".
        if (identity.vendor != "ATA" && !identity.model.starts_with(identity.vendor)) drive = identity.vendor;
        // The blank depends on what is already there, so a model whose vendor was left out does
        // not start with one.
        if (!identity.model.empty()) drive += (drive.empty() ? "" : " ") + identity.model;
        if (identity.driveSize) drive += (drive.empty() ? "" : " ") + DriveSizeText(*identity.driveSize);
    }
    std::string contents = identity.label;
    if (!identity.fileSystem.empty())
        contents += contents.empty() ? identity.fileSystem : " (" + identity.fileSystem + ")";
    if (drive.empty()) return contents;
    return contents.empty() ? drive : drive + " - " + contents;
}

DiskIdentity ReadDiskIdentity(const BlockDevice& device, const std::vector<BlockDevice>& all,
                              const SystemPaths& paths) {
    DiskIdentity identity;
    const auto properties = ReadUdevProperties(paths, device);
    identity.vendor = Property(properties, "ID_VENDOR");
    identity.model = Property(properties, "ID_MODEL");
    identity.label = Property(properties, "ID_FS_LABEL");
    identity.fileSystem = FileSystemName(Property(properties, "ID_FS_TYPE"), Property(properties, "ID_FS_VERSION"));
    if (const BlockDevice* drive = DriveOf(device, all)) {
        // SCSI and USB drives name themselves in sysfs too, without udev.
        const fs::path driveDir = fs::path(paths.sysBlockDir) / drive->name / "device";
        // A virtio disk's "vendor" is its PCI vendor number (0x1af4), which names nothing.
        if (std::string vendor = Trimmed(ReadFirstLine(driveDir / "vendor"));
            identity.vendor.empty() && !vendor.starts_with("0x"))
            identity.vendor = vendor;
        if (identity.model.empty()) identity.model = Trimmed(ReadFirstLine(driveDir / "model"));
        identity.driveSize = drive->sizeBytes;
    }
    // Devices without a "loop" folder give an empty string here. The path is not trimmed, as
    // blanks can belong to a file name.
    identity.backingFile = ReadFirstLine(fs::path(paths.sysBlockDir) / device.name / "loop" / "backing_file");
    if (identity.label.empty()) identity.label = LabelFromLinks(paths, device.name);
    return identity;
}

}  // namespace kestrova
