#include "disk_source.h"

#include "volume/partition_volume.h"

namespace kestrova::gui {

std::vector<DiskListRow> ListMachineDisks() {
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : ListDisks()) rows.push_back({std::move(disk), false});
    return rows;
}

Result<std::vector<DiskListRow>> ImageFileRows(const std::string& path) {
    auto disk = DiskRowForPath(path);
    if (!disk.ok()) return disk.error();
    // An image of a whole disk holds volumes, not one: each partition gets its own row
    // ("disk.img#1"), the way a device's partitions are listed.
    auto partitions = ListPartitionVolumes(path);
    if (partitions.ok() && !partitions.value().empty()) {
        std::vector<DiskListRow> rows;
        for (const PartitionVolume& partition : partitions.value()) {
            DiskRow row;
            row.path = partition.path;
            row.sizeBytes = partition.size;
            rows.push_back({std::move(row), true});
        }
        return rows;
    }
    return std::vector<DiskListRow>{{std::move(disk).value(), true}};
}

}  // namespace kestrova::gui
