// What the user types as a volume ("disk.img", "disk.img#2", "disk.img@1048576"), then the name
// opened as every command opens it: through the partition table of the file it names, and with
// the rescue map beside that file. The input is the typed name, a line end, the map's text, a
// NUL, then the bytes of disk.img; the files live in a folder of their own, next to two files
// whose names hold a mark ("odd#2", "odd@512"), and a name without a folder names a file there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "volume/partition_volume.h"
#include "volume/rescue_map_file.h"
#include "volume/volume_name.h"

namespace {

using kestrova::VolumeName;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

char folder[] = "/tmp/kestrova-fuzz-names-XXXXXX";
constexpr const char* kFiles[] = {"disk.img", "disk.map", "odd#2", "odd@512"};

std::string InFolder(std::string_view name) { return std::string(folder) + "/" + std::string(name); }

void WriteFile(std::string_view name, std::string_view bytes) {
    const int fd = ::open(InFolder(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        Require(written > 0);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

// The name splits only at its last mark, and its text reads back as the same name unless a
// file of exactly that text exists (which is then the file itself).
void RequireSoundName(const std::string& typed, const VolumeName& name) {
    if (name.kind == VolumeName::Kind::Whole) {
        Require(name.file == typed);
    } else {
        Require(!name.file.empty() && typed.starts_with(name.file));
        Require(typed[name.file.size()] == (name.kind == VolumeName::Kind::Partition ? '#' : '@'));
    }
    const std::string text = name.Text();
    if (!PathExists(text)) Require(kestrova::ParseVolumeName(text) == name);
    (void)name.ShortText();
}

// The bytes the name locates lie inside its file, and so do the map's unreadable ranges of them.
void RequireInsideFile(const std::string& typed, const VolumeName& name) {
    struct stat info {};
    if (::stat(name.file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    auto location = kestrova::LocateVolume(name);
    if (location.ok()) {
        Require(location->start <= fileSize);
        if (location->size) Require(*location->size <= fileSize - location->start);
    }
    (void)kestrova::NoSuchVolumeWords(typed);
    auto map = kestrova::FindImageRescueMap(typed);
    if (location.ok() && map.ok() && map.value()) {
        const std::uint64_t length = location->size.value_or(fileSize - location->start);
        for (const kestrova::OffsetRange& range : map.value()->unreadable.ranges())
            Require(range.start < range.end && range.end <= length);
    }
    auto volume = kestrova::OpenVolume(name);
    if (volume.ok()) {
        std::uint8_t sector[512];
        (void)(*volume)->ReadAt(0, sector);
    }
    (void)kestrova::ListPartitionVolumes(name.file);
}

void RemoveFolder() {
    for (const char* file : kFiles) ::unlink(InFolder(file).c_str());
    ::rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Require(::mkdtemp(folder) != nullptr);
    std::atexit(RemoveFolder);
    WriteFile("odd#2", "not a disk");
    WriteFile("odd@512", "not a disk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string typed(input.substr(0, lineEnd));
    const std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view mapText = rest.substr(0, nul);
    const std::string_view disk = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    WriteFile("disk.img", disk);
    if (mapText.empty())
        ::unlink(InFolder("disk.map").c_str());
    else
        WriteFile("disk.map", mapText);

    const VolumeName name = kestrova::ParseVolumeName(typed);
    RequireSoundName(typed, name);
    // Only the files of the folder are opened: a typed "/dev/sda#1" is a name, not a disk to read.
    if (typed.find('/') == std::string::npos && typed.find('\0') == std::string::npos) {
        const std::string placed = InFolder(typed);
        RequireInsideFile(placed, kestrova::ParseVolumeName(placed));
    }
    return 0;
}
