/*
 * Reads block devices from a sysfs folder into records, then matches paths and mount entries
 * against them. ReadBlockDevices sorts the entry names and fills one record for each;
 * FindBlockDevice and MountIsOn compare device numbers first and fall back to names under /dev. An
 * attribute that cannot be read leaves its field at the default, and the device is still listed.
 */
#include "disks/block_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

// Takes decimal digits only. The limit of 19 digits keeps the largest value, 10^19 - 1, within 64
// bits, so the multiplication cannot wrap.
std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Splits "8:17" into 8 and 17. Both are stored only when both parse, so a device has either a full
// pair or 0:0.
void ReadDeviceNumbers(const fs::path& dir, BlockDevice& device) {
    std::string dev = ReadFirstLine(dir / "dev");
    std::size_t colon = dev.find(':');
    if (colon == std::string::npos) return;
    auto major = ParseUnsigned(dev.substr(0, colon));
    auto minor = ParseUnsigned(dev.substr(colon + 1));
    if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX) return;
    device.major = static_cast<std::uint32_t>(*major);
    device.minor = static_cast<std::uint32_t>(*minor);
}

std::vector<std::string> FolderNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty range, so a device without a "slaves" folder
    // simply has no names.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end(), NaturalNameLess);
    return names;
}

BlockDevice ReadBlockDevice(const fs::path& sysBlockDir, const std::string& name) {
    fs::path dir = sysBlockDir / name;
    BlockDevice device;
    device.name = name;
    // 512-byte units: 2^55 of them would overflow the byte count, and no device is that big.
    auto units = ParseUnsigned(ReadFirstLine(dir / "size"));
    // 2^54 units of 512 bytes are 2^63, so an accepted size stays below that; anything else leaves
    // 0.
    if (units && *units < (std::uint64_t{1} << 54)) device.sizeBytes = *units * 512;
    ReadDeviceNumbers(dir, device);
    std::error_code error;
    fs::path diskDir = dir;
    // Entries of /sys/class/block are links, so the path must be resolved first: its unresolved
    // parent would be the listing folder rather than the disk.
    if (fs::exists(dir / "partition", error)) {
        // A partition's folder sits inside its disk's folder: .../block/sdb/sdb1.
        diskDir = fs::canonical(dir, error).parent_path();
        if (!error) device.parentDisk = diskDir.filename();
    }
    device.removable = ReadFirstLine(diskDir / "removable") == "1";
    device.mapperName = ReadFirstLine(dir / "dm" / "name");
    device.slaves = FolderNames(dir / "slaves");
    return device;
}

}  // namespace

bool NaturalNameLess(const std::string& left, const std::string& right) {
    std::size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < left.size() && left[iEnd] == '0') ++iEnd;
            while (jEnd < right.size() && right[jEnd] == '0') ++jEnd;
            std::size_t iDigits = iEnd, jDigits = jEnd;
            while (iDigits < left.size() && isDigit(left[iDigits])) ++iDigits;
            while (jDigits < right.size() && isDigit(right[jDigits])) ++jDigits;
            // With leading zeros skipped, the longer run is the larger number and runs of equal
            // length compare as text, so digits are never converted and cannot overflow. "sda2"
            // against "sda10" is one digit against two, which puts sda2 first.
            std::string_view a(left.data() + iEnd, iDigits - iEnd), b(right.data() + jEnd, jDigits - jEnd);
            if (a.size() != b.size()) return a.size() < b.size();
            if (a != b) return a < b;
            i = iDigits;
            j = jDigits;
        } else {
            if (left[i] != right[j]) return left[i] < right[j];
            ++i;
            ++j;
        }
    }
    // One name has run out, so the shorter remainder goes first: "sda" before "sda1".
    if ((left.size() - i) != (right.size() - j)) return left.size() - i < right.size() - j;
    // Names that differ only in leading zeros, such as "loop01" and "loop1", get a fixed order
    // here; only identical names tie.
    return left < right;
}

std::vector<BlockDevice> ReadBlockDevices(const std::string& sysBlockDir) {
    std::vector<BlockDevice> devices;
    for (const std::string& name : FolderNames(sysBlockDir)) devices.push_back(ReadBlockDevice(sysBlockDir, name));
    return devices;
}

const BlockDevice* FindBlockDevice(const std::vector<BlockDevice>& devices, const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a device node finds the device too. A path that exists but
    // is no block device ends the search without trying names.
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISBLK(info.st_mode)) return nullptr;
        for (const BlockDevice& device : devices)
            if (device.major == major(info.st_rdev) && device.minor == minor(info.st_rdev)) return &device;
    }
    // Reached when the path cannot be examined here or when no listed device has its numbers.
    for (const BlockDevice& device : devices) {
        if (path == "/dev/" + device.name) return &device;
        if (!device.mapperName.empty() && path == "/dev/mapper/" + device.mapperName) return &device;
    }
    return nullptr;
}

// Major 0 is kept out of the number comparison because a device whose numbers could not be read
// also holds 0:0.
bool MountIsOn(const MountEntry& mount, const BlockDevice& device) {
    // btrfs and a few others report an anonymous device number; their source still names
    // the device.
    if (mount.major != 0 && mount.major == device.major && mount.minor == device.minor) return true;
    if (mount.source == "/dev/" + device.name) return true;
    return !device.mapperName.empty() && mount.source == "/dev/mapper/" + device.mapperName;
}

}  // namespace kestrova
