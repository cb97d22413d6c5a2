// The window's command for lost partitions: the search of recovery/volumes_on_disk.h over the
// disk that holds the selected volume, with the progress dialog and Cancel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recovery/session.h"
#include "recovery/volumes_on_disk.h"
#include "volume/lost_volume_search.h"
#include "volume/partition_table.h"
#include "volume/volume.h"

namespace kestrova {

// File > "Search for lost partitions...": the thorough search of the whole-disk image or device
// that holds the selected volume (the file of "disk.img#2" or "disk.img@START"), with the
// progress dialog (its bar the share of the disk read) and Cancel; what was found before a
// Cancel is kept in found, and diskPath names the disk searched. By itself the window runs only
// the quick search, and only on image files.
CommandOutcome OnSearchLostPartitions(RecoverySession& session, const std::optional<std::string>& selectedDisk,
                                      LostVolumes& found, std::string& diskPath);

}  // namespace kestrova
