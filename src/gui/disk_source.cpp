#include "disk_source.h"

#include "disks/udisks_devices.h"
#include "volume/container_volume.h"
#include "volume/container_words.h"
#include "volume/disk_file.h"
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

}  // namespace kestrova::gui
