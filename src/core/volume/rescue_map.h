// The map of a rescue image: which byte ranges of the volume have been copied, which failed
// and how far each failed range has been split. Kept in GNU ddrescue's mapfile format so that
// existing map viewers read it:
//
//   # comment lines start with '#'
//   0x00120000     ?               1          <- current_pos  current_status  current_pass
//   0x00000000  0x00117000  +                 <- pos  size  status, one line per area
//   0x00117000  0x00000200  -
//
// Areas follow each other without gaps from offset 0 to the volume's size. Decoding and
// encoding are pure; the rescue keeps the file up to date.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrova {

// An area's state, as the status character of its line.
enum class AreaStatus : char {
    NonTried = '?',    // not read yet
    NonTrimmed = '*',  // a large read failed here; its edges have not been read sector by sector
    NonScraped = '/',  // its edges are settled; the sectors in between have not been read
    BadSector = '-',   // sectors that failed when read one by one
    Finished = '+',    // copied into the image
};

// What the rescue was doing when the map was written, as the status line's character.
enum class RescuePhase : char {
    Copying = '?',
    Trimming = '*',
    Scraping = '/',
    Retrying = '-',
    Filling = 'F',     // written by other tools only; read and kept
    Generating = 'G',  // written by other tools only; read and kept
    Finished = '+',
};

struct RescueArea {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    AreaStatus status = AreaStatus::NonTried;

    std::uint64_t end() const { return offset + size; }
    bool operator==(const RescueArea&) const = default;
};

class RescueMap {
public:
    // A volume of size bytes, none of them tried.
    explicit RescueMap(std::uint64_t size);

    // Reads a mapfile. Comment and blank lines are skipped; the first other line is the status
    // line, every further one an area. Areas must start at 0, follow each other without gap or
    // overlap and be non-empty; numbers are hexadecimal with 0x or decimal. The map's size is
    // the end of its last area.
    static Result<RescueMap> Parse(std::string_view text);
    // The mapfile text, adjacent areas of one status as one line.
    std::string Format() const;

    std::uint64_t size() const { return size_; }
    // Gives [offset, offset + length) the status; the part beyond the map's end is ignored.
    void Mark(std::uint64_t offset, std::uint64_t length, AreaStatus status);
    // The first area of this status that ends after from, starting at from when it holds it.
    std::optional<RescueArea> FindArea(AreaStatus status, std::uint64_t from) const;
    // Every area in order.
    std::vector<RescueArea> Areas() const;
    // The bytes that have this status.
    std::uint64_t Bytes(AreaStatus status) const;
    // The bytes that failed to read so far, in any state of splitting.
    std::uint64_t FailedBytes() const;

    std::uint64_t currentPosition = 0;
    RescuePhase currentPhase = RescuePhase::Copying;
    unsigned currentPass = 1;

private:
    struct Extent {
        std::uint64_t size;
        AreaStatus status;
    };
    // Makes an area start at offset (splitting the one that holds it); offset < size_.
    void SplitAt(std::uint64_t offset);
    // Joins the area at offset with its neighbours of the same status.
    void MergeAround(std::uint64_t offset);
    std::uint64_t& Total(AreaStatus status);

    std::uint64_t size_;
    // Areas by their offset.
    std::map<std::uint64_t, Extent> areas_;
    // Bytes per status, in the order '?', '*', '/', '-', '+'.
    std::array<std::uint64_t, 5> totals_{};
};

}  // namespace kestrova
