// Where the disk list's rows come from: the core's listing of the machine's block devices, and
// the rows of an image file the user opens.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "disk_list_model.h"

namespace kestrova::gui {

// Every block device with a size, in name order, with its sizes and type.
std::vector<DiskListRow> ListMachineDisks();
// The rows of an image file the user opens: the file itself, or one per partition when it
// begins with a partition table; the error of the failed call when it cannot be read.
Result<std::vector<DiskListRow>> ImageFileRows(const std::string& path);
// The table entries of loop devices that have no partition devices, as rows after each.
void AddTableRowsOfLoopDevices(std::vector<DiskListRow>& rows);

}  // namespace kestrova::gui
