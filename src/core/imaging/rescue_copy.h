// The passes of a rescue: everything readable is copied into the image, what can't be read is
// narrowed down to the device's sectors, and the map records which is which.
//
//   1. Copying, skipping: large reads from the start to the end; a read that fails marks its
//      block non-trimmed and the copy jumps ahead, further after each consecutive failure, so
//      that the first pass reaches the disk's end before a damaged zone is split.
//   2. Copying, without skipping: what the first pass jumped over, in large reads again.
//   3. Trimming: each failed block is read sector by sector from its first sector forward
//      and from its last backward, each direction up to its first bad sector.
//   4. Scraping: the sectors between the trimmed edges, each read once.
//   5. Retrying (only when asked for): each bad sector read again, once per retry.
//
// The map says at every step what is left, so a rescue started again from a saved map goes
// on where this one stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "base/progress.h"
#include "base/result.h"
#include "volume/rescue_map.h"
#include "volume/volume.h"

namespace kestrova {

// The large reads of the copying passes: bigger blocks read faster from a healthy disk,
// smaller ones give up fewer good bytes to a failed read before trimming.
inline constexpr std::size_t kRescueBlock = 1 << 20;
// The first jump after a failed block, doubled on each consecutive failure up to the longest.
inline constexpr std::uint64_t kFirstSkip = 64 * 1024;
inline constexpr std::uint64_t kLongestSkip = 64ull << 20;

// Where the rescued bytes go: written at their own offsets, in any order.
class RescueImage {
public:
    virtual ~RescueImage() = default;
    virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

struct RescueJob {
    Volume& source;
    std::uint32_t sectorSize;
    RescueImage& image;
    RescueMap& map;
    unsigned retries = 0;
    // Stores the map where it is kept (the image's bytes made durable first). Called at least
    // every saveInterval, at the end of each pass, on Cancel and at the end.
    std::function<Status()> saveMap;
    // Stepped after every read with the bytes done (rescued or found bad) of the map's size: shows
    // the progress and lets the window run; false once the user has cancelled. None: never stops.
    Progress* progress = nullptr;
    std::chrono::steady_clock::duration saveInterval = std::chrono::seconds(3);
};

enum class RescueEnd {
    Finished,   // every pass ran; what is still not finished could not be read
    Cancelled,  // the map holds what was done
    Failed,     // the image or the map could not be written; errorCode says why
};

struct RescueResult {
    RescueEnd end = RescueEnd::Finished;
    int errorCode = 0;
};

RescueResult RunRescue(RescueJob& job);

}  // namespace kestrova
