#include "disk_source.h"

namespace kestrova::gui {

std::vector<DiskListRow> ListMachineDisks() {
    std::vector<DiskListRow> rows;
    for (DiskRow& disk : ListDisks()) rows.push_back({std::move(disk), false});
    return rows;
}

Result<std::vector<DiskListRow>> ImageFileRows(const std::string& path) {
    auto disk = DiskRowForPath(path);
    if (!disk.ok()) return disk.error();
    return std::vector<DiskListRow> {{std::move(disk).value(), true}};
}

}  // namespace kestrova::gui
