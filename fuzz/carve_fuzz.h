// One carved format's recogniser fed untrusted bytes: the first byte picks the size of the
// reads (so pieces cut sectors and structures anywhere), the rest is the stream. Whatever it
// holds, every file found starts on a sector boundary and ends inside the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "carving/carved_formats.h"
#include "carving/carver.h"

namespace kestrova {

inline int FuzzCarvedFormat(const CarvedFormat& format, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pieceSize = std::size_t{data[0]} * 37 + 1;
    const ByteView stream(data + 1, size - 1);
    const CarvedFormat* const formats[] = {&format};
    std::vector<CarvedFile> found;
    Carver carver(formats, [&found](const CarvedFile& file) { found.push_back(file); });
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        carver.Feed(at, stream.Sub(at, std::min(pieceSize, stream.size() - at)));
    carver.Finish();
    for (const CarvedFile& file : found)
        if (file.start % kCarveSectorSize != 0 || file.length == 0 || file.start + file.length > stream.size())
            __builtin_trap();
    return 0;
}

}  // namespace kestrova
