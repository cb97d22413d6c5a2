// The map file of a rescue image: read by the rescue to resume it, and by scans and restores of
// the image to know which of its bytes are zeros standing for sectors the disk could not give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "volume/rescue_map.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {

// A map larger than this is not one this program wrote: at about 40 bytes a line it would
// hold over a million areas.
inline constexpr std::size_t kLargestMapFile = 64 << 20;

// "disk_sdb1.map" beside "disk_sdb1.img"; ".map" appended to a name without ".img".
std::string RescueMapFileName(const std::string& imageName);

// The map stored at path, nothing when there is none. A symbolic link at path is ELOOP, any
// other kind of file than a regular one EINVAL (a FIFO is never waited on); a file that is not
// a map is EINVAL with the line that failed in the context.
Result<std::optional<RescueMap>> LoadRescueMap(const std::string& path);

// A rescue map found beside the image that a volume path names.
struct ImageRescueMap {
    std::string path;             // the map file
    UnreadableRanges unreadable;  // every area not finished, in the volume's own offsets
};

// Why a map that lies beside an image can't be used.
struct RescueMapProblem {
    enum class Code : std::uint8_t {
        CantRead,     // errorCode: the map could not be opened or read
        NotAMap,      // its text is not a mapfile (context: the line that failed)
        SizeDiffers,  // it describes mapSize bytes, the image holds imageSize
    };
    Code code = Code::CantRead;
    std::string path;
    int errorCode = 0;
    std::string context;
    std::uint64_t mapSize = 0;
    std::uint64_t imageSize = 0;
};

// The map of the image that volumePath names, when one lies beside it: for "x.img" the file
// "x.map" (the name a rescue gives it) or else "x.img.map"; for any other name that name with
// ".map" appended. For "disk.img#2" it is disk.img's map, its areas taken from partition 2's
// start on; for "disk.img@1048576" the same map, from byte 1048576 on. Only image files have maps: a device path is
// never looked beside. Nothing when no map lies there. A map that can't be read or parsed, or that describes another
// size than the image's, is a problem: where it lies its areas can't say which bytes the disk gave.
Result<std::optional<ImageRescueMap>, RescueMapProblem> FindImageRescueMap(const std::string& volumePath);

}  // namespace kestrova
