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
#include "volume/rescue_map.h"
#include "volume/rescue_map_file.h"

namespace kestrova {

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
