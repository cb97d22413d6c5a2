#include "disk_source.h"

#include "disks/udisks_devices.h"
#include "volume/container_volume.h"
#include "volume/container_words.h"
#include "volume/disk_file.h"
#include "volume/partition_volume.h"
#include "volume/volume_name.h"

namespace kestrova::gui {

std::vector<DiskListRow> ListMachineDisks() {
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : kestrova::ListMachineDisks()) rows.push_back({std::move(disk), false});
    return rows;
}

Result<std::vector<DiskListRow>> ImageFileRows(const std::string& path) {
    // A file that is only a file is refused there (volume/plain_file.h). An image of a whole
    // disk also holds volumes of its own: each partition gets a row ("disk.img#1") after the
    // image's row, the way a device's partitions are listed.
    auto disks = DiskRowsForPath(path);
    if (!disks.ok()) return disks.error();
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : disks.value()) rows.push_back({std::move(disk), true});
    // The image's own row carries what an E01 keeps of its acquisition.
    if (!rows.empty() && ParseVolumeName(path).kind == VolumeName::Kind::Whole)
        if (std::optional<ImageCaseData> data = ReadImageCaseData(path)) rows.front().caseData = CaseDataText(*data);
    return rows;
}

void AddTableRowsOfLoopDevices(std::vector<DiskListRow>& rows) {
    // A loop device attached without partitions has a table the kernel made no devices for:
    // its entries are listed as an image's are ("/dev/loop1#1"), so that the row the refusal
    // names is there. Only loop devices: their table is a file's, and reading it strains no disk.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const std::string path = rows[index].disk.path;
        if (!path.starts_with("/dev/loop") || path.find_first_of("#@") != std::string::npos) continue;
        const bool hasPartitionDevices = index + 1 < rows.size() && rows[index + 1].disk.path.starts_with(path + 'p');
        if (hasPartitionDevices) continue;
        auto partitions = ListPartitionVolumes(path);
        if (!partitions.ok()) continue;
        std::size_t at = index + 1;
        for (const PartitionVolume& partition : partitions.value()) {
            DiskListRow row;
            row.disk.path = partition.path;
            row.disk.sizeBytes = partition.size;
            row.disk.type = rows[index].disk.type;
            row.disk.description = partition.fileSystem;
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at++), std::move(row));
        }
        index = at - 1;
    }
}

}  // namespace kestrova::gui
