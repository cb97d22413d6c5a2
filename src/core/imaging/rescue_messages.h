// The words of the rescue image command.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace kestrova {

// The one box at the end of a rescue that ran through all its passes.
inline std::u16string FormatRescueSaved(const std::string& imageName, std::uint64_t unreadableBytes) {
    // The count is the map's size less its finished bytes, so a rescue without loss ends in "0
    // bytes"; only 1 takes the singular.
    return u"Image file '" + FromUtf8(imageName) + u"' has been saved; " + Widen(std::to_string(unreadableBytes)) +
           (unreadableBytes == 1 ? u" byte" : u" bytes") + u" could not be read.";
}

inline std::u16string FormatMapOtherSize(const std::string& mapName, std::uint64_t mapSize, std::uint64_t volumeSize) {
    // Exact bytes, since disks of 1000000 and 1000512 bytes would both read "1.0 MB".
    return u"The map '" + FromUtf8(mapName) + u"' is of a disk of " + Widen(std::to_string(mapSize)) +
           u" bytes, and this one has " + Widen(std::to_string(volumeSize)) +
           u" bytes. Choose another folder or remove the map.";
}

// Shown when loading the map gives EINVAL; the rescue stops there, leaving the file as it is.
inline std::u16string FormatMapUnreadable(const std::string& mapName) {
    return u"The file '" + FromUtf8(mapName) + u"' is not a rescue map. Choose another folder or remove it.";
}

// A resume doesn't create the image: ranges the map calls finished would stay zeros in a new one.
inline std::u16string FormatRescueImageMissing(const std::string& imageName, const std::string& mapName) {
    return u"The image file '" + FromUtf8(imageName) + u"' is missing, while its map '" + FromUtf8(mapName) +
           u"' is there. Remove the map to start the rescue again.";
}

}  // namespace kestrova
