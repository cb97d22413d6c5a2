/*
 * Rules out, one check after another, whatever would make a file a volume: its type, a container
 * format, then the content of its head. A file that can't be opened or whose head can't be read is
 * not called plain, so a failure never passes for a finding.
 */
#include "volume/plain_file.h"

#include <sys/stat.h>

#include "volume/boot_sector.h"
#include "volume/disk_file.h"
#include "volume/fd_volume.h"
#include "volume/partition_table.h"
#include "volume/volume_kind.h"

namespace kestrova {

bool IsText(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::uint8_t byte = bytes[at];
        if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F)) continue;
        // The lead byte says how many continuation bytes must follow: 0xE2 asks for 2. Control
        // bytes, 0x7F, stray continuation bytes and 0xF5 upwards get 0 and end the test.
        std::size_t following = byte >= 0xC2 && byte <= 0xDF   ? 1
                                : byte >= 0xE0 && byte <= 0xEF ? 2
                                : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                               : 0;
        if (following == 0) return false;
        for (; following > 0 && at + 1 < bytes.size(); --following)
            if ((bytes[++at] & 0xC0) != 0x80) return false;
    }
    return true;
}

bool IsPlainFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // A VMDK descriptor is text, often shorter than a sector, and names the extents that hold
    // the disk.
    if (ContainerFormatOf(path) != ContainerFormat::None) return false;
    // An empty file is accepted here too, whatever a short one holds.
    if (info.st_size < 512) return true;
    auto volume = FdVolume::Open(path);
    if (!volume.ok()) return false;
    auto head = ReadVolumeHead(**volume);
    if (!head.ok() || !IsText(head.value())) return false;
    if (ClassifyBootSector(head.value()).kind != FileSystemKind::None) return false;
    auto table = ReadPartitionTable(**volume);
    return !(table.ok() && table->scheme != PartitionScheme::None);
}

}  // namespace kestrova
