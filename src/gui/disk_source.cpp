#include "disk_source.h"

#include <sys/stat.h>

#include <span>

#include "disks/udisks_devices.h"
#include "volume/boot_sector.h"
#include "volume/container_volume.h"
#include "volume/container_words.h"
#include "volume/disk_file.h"
#include "volume/fd_volume.h"
#include "volume/partition_table.h"
#include "volume/volume_kind.h"
#include "volume/volume_name.h"

namespace kestrova::gui {

std::vector<DiskListRow> ListMachineDisks() {
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : kestrova::ListMachineDisks()) rows.push_back({std::move(disk), false});
    return rows;
}

namespace {

// Text: printable ASCII, tabs and line ends, and well-formed UTF-8 (a sequence cut at the end
// of the bytes counts). Every boot sector, partition table and raw image has zeros and other
// control bytes in its first sectors.
bool IsText(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::uint8_t byte = bytes[at];
        if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F)) continue;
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

// A regular file too short for a boot sector, or a text file without a boot sector or
// partition table Kestrova knows, is no image of a volume: listed, it would only be a disk of
// 0 MB that every command refuses in its own way.
bool IsPlainFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_size < 512) return true;
    // A VMDK descriptor is text, and names the extents that hold the disk.
    if (ContainerFormatOf(path) != ContainerFormat::None) return false;
    auto volume = FdVolume::Open(path);
    if (!volume.ok()) return false;
    auto head = ReadVolumeHead(**volume);
    if (!head.ok() || !IsText(head.value())) return false;
    if (ClassifyBootSector(head.value()).kind != FileSystemKind::None) return false;
    auto table = ReadPartitionTable(**volume);
    return !(table.ok() && table->scheme != PartitionScheme::None);
}

}  // namespace

Result<std::vector<DiskListRow>> ImageFileRows(const std::string& path) {
    if (ParseVolumeName(path).kind == VolumeName::Kind::Whole && IsPlainFile(path))
        return SystemError(kNotAVolumeCode, path + " holds no volume");
    // An image of a whole disk also holds volumes of its own: each partition gets a row
    // ("disk.img#1") after the image's row, the way a device's partitions are listed.
    auto disks = DiskRowsForPath(path);
    if (!disks.ok()) return disks.error();
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : disks.value()) rows.push_back({std::move(disk), true});
    // The image's own row carries what an E01 keeps of its acquisition.
    if (!rows.empty() && ParseVolumeName(path).kind == VolumeName::Kind::Whole)
        if (std::optional<ImageCaseData> data = ReadImageCaseData(path)) rows.front().caseData = CaseDataText(*data);
    return rows;
}

}  // namespace kestrova::gui
