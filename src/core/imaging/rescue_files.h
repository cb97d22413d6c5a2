// The two files of a rescue: the image, written in place at the offsets of the volume, and
// the map beside it, replaced as a whole each time it is stored. Neither name is followed
// when it is a symbolic link, and an existing image is never emptied on a resume.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "imaging/rescue_copy.h"
#include "imaging/rescue_map.h"

namespace kestrova {

// A map larger than this is not one this program wrote: at about 40 bytes a line it would
// hold over a million areas.
inline constexpr std::size_t kLargestMapFile = 64 << 20;

// "disk_sdb1.map" beside "disk_sdb1.img"; ".map" appended to a name without ".img".
std::string RescueMapFileName(const std::string& imageName);

// The map stored at path, nothing when there is none. A symbolic link at path is ELOOP; a
// file that is not a map is EINVAL with the line that failed in the context.
Result<std::optional<RescueMap>> LoadRescueMap(const std::string& path);
// Writes the map to path + ".new", flushes it to the disk and renames it over path, so that
// a crash leaves the old map or the new one, never a part of one.
Status StoreRescueMap(const std::string& path, const RescueMap& map);

class RescueImageFile final : public RescueImage {
public:
    // Opens the image for writing without following a symbolic link and without emptying it;
    // when create is false the image must already exist (ENOENT otherwise).
    static Result<std::unique_ptr<RescueImageFile>> Open(const std::string& path, bool create);
    ~RescueImageFile() override;
    RescueImageFile(const RescueImageFile&) = delete;
    RescueImageFile& operator=(const RescueImageFile&) = delete;

    // True when this file is the one at path (the volume itself under the image's name).
    bool IsSameFileAs(const std::string& path) const;
    // Sets the image's length: emptied first for a new rescue, so that no stale byte stays
    // where the volume can't be read; only extended on a resume. Added bytes read as zeros.
    Status Prepare(std::uint64_t size, bool fresh);
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    // Makes the written bytes durable before a map that claims them is stored.
    Status Sync();
    Status Close();

private:
    RescueImageFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
    int fd_;
    struct stat info_;
};

}  // namespace kestrova
