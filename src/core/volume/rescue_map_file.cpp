/*
 * Finds and reads the map beside a rescue image and turns it into the ranges that hold no disk
 * data. Loading by path and searching beside an image share one bounded read, in which a missing
 * file is an empty result and not an error. The search goes on to parse the text, compare the
 * map's size with the image's and cut the unfinished areas to the part of the image that the
 * volume path names.
 */
#include "volume/rescue_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "volume/fd_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {

namespace {

constexpr std::string_view kImageExtension = ".img";

// Reads a whole small file; EFBIG beyond limit.
Result<std::string> ReadWholeFile(int fd, std::size_t limit) {
    std::string text;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        auto read = ReadAllAt(fd, text.size(), chunk);
        if (!read.ok()) return read.error();
        if (read.value() == 0) return text;
        // The text held so far never exceeds limit, so the subtraction can't wrap. A file of
        // exactly limit bytes still passes.
        if (read.value() > limit - text.size()) return SystemError(EFBIG, "the map is larger than any rescue map");
        text.append(reinterpret_cast<const char*>(chunk.data()), read.value());
    }
}

// The text of the map at path, nothing when there is none.
Result<std::optional<std::string>> ReadMapText(const std::string& path) {
    // O_NONBLOCK: a FIFO under the map's name must not hold the open until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return SystemError(errno, "open " + path);
    }
    struct stat info {};
    // Each outcome lands in text, so the one close below serves them all. The type is asked of the
    // open descriptor, not the path, so it is that of the very file being read.
    Result<std::string> text = ::fstat(fd, &info) != 0 ? Result<std::string>(SystemError(errno, "fstat " + path))
                               : !S_ISREG(info.st_mode)
                                   ? Result<std::string>(SystemError(EINVAL, path + " is not a regular file"))
                                   : ReadWholeFile(fd, kLargestMapFile);
    ::close(fd);
    if (!text.ok()) return text.error();
    return std::optional<std::string>(std::move(text).value());
}

// The names a map of this image may have, the rescue's own first.
std::vector<std::string> MapNamesBeside(const std::string& imagePath) {
    std::vector<std::string> names{RescueMapFileName(imagePath)};
    if (imagePath.ends_with(kImageExtension)) names.push_back(imagePath + ".map");
    return names;
}

// The unfinished areas: bytes the rescue has not read, or could not.
UnreadableRanges UnfinishedAreas(const RescueMap& map) {
    std::vector<OffsetRange> ranges;
    for (const RescueArea& area : map.Areas())
        if (area.status != AreaStatus::Finished) ranges.push_back({area.offset, area.end()});
    return UnreadableRanges(std::move(ranges));
}

}  // namespace

std::string RescueMapFileName(const std::string& imageName) {
    if (imageName.ends_with(kImageExtension))
        return imageName.substr(0, imageName.size() - kImageExtension.size()) + ".map";
    return imageName + ".map";
}

Result<std::optional<RescueMap>> LoadRescueMap(const std::string& path) {
    auto text = ReadMapText(path);
    if (!text.ok()) return text.error();
    if (!*text) return std::optional<RescueMap>();
    auto map = RescueMap::Parse(**text);
    if (!map.ok()) return map.error();
    return std::optional<RescueMap>(std::move(map).value());
}

Result<std::optional<ImageRescueMap>, RescueMapProblem> FindImageRescueMap(const std::string& volumePath) {
    const VolumeName volume = ParseVolumeName(volumePath);
    const std::string& image = volume.file;
    struct stat info {};
    // stat follows symbolic links, yet the names below are built from the path as given: for an
    // image reached through a link, the map is sought beside the link.
    if (::stat(image.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::optional<ImageRescueMap>();
    for (const std::string& name : MapNamesBeside(image)) {
        auto text = ReadMapText(name);
        if (!text.ok())
            return RescueMapProblem{RescueMapProblem::Code::CantRead, name, text.error().code, text.error().context};
        // Only a missing map leads on to the next name. One that exists but can't be used ends the
        // search with its problem, so the second name never stands in for it.
        if (!*text) continue;
        auto loaded = RescueMap::Parse(**text);
        if (!loaded.ok())
            return RescueMapProblem{RescueMapProblem::Code::NotAMap, name, loaded.error().code, loaded.error().context};
        const RescueMap& map = loaded.value();
        const auto imageSize = static_cast<std::uint64_t>(info.st_size);
        // A map covers the whole image, so it is held against the file's size even when the path
        // names just one partition.
        if (map.size() != imageSize)
            return RescueMapProblem{RescueMapProblem::Code::SizeDiffers, name, 0, {}, map.size(), imageSize};
        auto location = LocateVolume(volume);
        if (!location.ok())
            return RescueMapProblem{RescueMapProblem::Code::CantRead, name, location.error().code,
                                    location.error().context};
        const std::uint64_t start = location->start;
        // Without a size of its own the volume runs to the image's end. The min keeps a start
        // beyond that end from wrapping: start 1048576 in an image of 1000000 bytes gives length
        // 0.
        const std::uint64_t length = location->size.value_or(imageSize - std::min(start, imageSize));
        // For "disk.img@1048576" an unfinished area at image offset 1049088 comes out at 512.
        return std::optional<ImageRescueMap>(ImageRescueMap{name, UnfinishedAreas(map).Part(start, length)});
    }
    return std::optional<ImageRescueMap>();
}

}  // namespace kestrova
