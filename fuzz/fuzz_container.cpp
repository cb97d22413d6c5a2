// A disk-image container as every command opens it: recognised by its signature (a fixed VHD
// by its footer), its qcow2 header read by Kestrova before the library is called, then opened
// through its library and read at its start, its middle, its end and an offset the input picks.
// The input is one byte that picks that offset, a byte that picks the file's name (.E01, .vhd,
// .vmdk, .qcow2, .img: libewf finds segments by their names), then the file's bytes.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "volume/container_format.h"
#include "volume/disk_file.h"
#include "volume/partition_table.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

char folder[] = "/tmp/kestrova-fuzz-container-XXXXXX";
constexpr std::array<const char*, 5> kNames = {"disk.E01", "disk.vhd", "disk.vmdk", "disk.qcow2", "disk.img"};

std::string InFolder(const char* name) { return std::string(folder) + "/" + name; }

void WriteFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        Require(written > 0);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

void RemoveFolder() {
    for (const char* name : kNames) ::unlink(InFolder(name).c_str());
    ::rmdir(folder);
}

// Every read stays inside the disk and says how much it read within the buffer.
void ReadAround(kestrova::Volume& disk, std::uint8_t pick) {
    std::array<std::uint8_t, 4096> buffer{};
    const std::uint64_t size = disk.Size();
    for (const std::uint64_t offset :
         {std::uint64_t{0}, size / 2, size > buffer.size() ? size - buffer.size() : 0, size / 256 * pick, size}) {
        auto got = disk.ReadAt(offset, buffer);
        if (!got.ok()) continue;
        Require(*got <= buffer.size());
        Require(offset >= size ? *got == 0 : *got <= size - offset);
    }
    (void)kestrova::ReadPartitionTable(disk);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Require(::mkdtemp(folder) != nullptr);
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    const char* name = kNames[data[1] % kNames.size()];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const kestrova::ByteView head(data + 2, std::min<std::size_t>(size - 2, kestrova::kContainerProbeSize));
    (void)kestrova::CheckQcowHeader(head);

    const std::string path = InFolder(name);
    WriteFile(path, bytes);
    auto disk = kestrova::OpenDiskFile(path);
    if (disk.ok()) ReadAround(**disk, pick);
    ::unlink(path.c_str());
    return 0;
}
