// What the carver asks of a recogniser: a format says whether a file of its kind may start at a
// sector, and a candidate then follows that file's structure as its bytes stream by, in order,
// never reading back. A format is one file: its recogniser and one line in carved_formats.def.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/bytes.h"

namespace kestrova {

// The carver looks for a file's start at every boundary of this many bytes.
constexpr std::size_t kCarveSectorSize = 512;

enum class CarveState : std::uint8_t {
    More,    // the file goes on: feed the next bytes
    Ended,   // the file is whole: Length() says how long it is
    Failed,  // the bytes are not (or no longer) a file of this kind
};

// One possible file, from its first byte on.
class CarveCandidate {
public:
    virtual ~CarveCandidate() = default;
    // The file's next bytes, in order from its first byte. After Ended or Failed it is not fed
    // again; Ended may come with bytes of the last piece left over (they follow the file).
    virtual CarveState Feed(ByteView bytes) = 0;
    // The stream ended (the last free byte, a claimed unit, Cancel) before the candidate did:
    // Ended when what was fed already holds a whole file.
    virtual CarveState Finish() { return CarveState::Failed; }
    // The file's size in bytes, once Ended.
    virtual std::uint64_t Length() const = 0;
    // Whether checksums stored in the file cover all of its data, and every one held.
    virtual bool Verified() const { return false; }
    // Bytes at the end of the file that its structure claims but that did not check (a page
    // count whose pages are not all reached); 0 when the whole length checks.
    virtual std::uint64_t Unchecked() const { return 0; }
    // Whether an end that the file's own structure proves has already passed (where the file
    // would end if the stream stopped now): such a candidate is not given up to make room.
    virtual bool HasProvenEnd() const { return false; }
    // The file's extension in upper case ("JPG"; a ZIP learns "DOCX" from its entries).
    virtual std::string_view Extension() const = 0;
};

class CarvedFormat {
public:
    virtual ~CarvedFormat() = default;
    // A candidate when a file of this format may start at the first byte of sector (its bytes:
    // kCarveSectorSize of them, fewer at the end of the stream); none otherwise. Cheap: it is
    // asked at every sector of the free space.
    virtual std::unique_ptr<CarveCandidate> Start(ByteView sector) const = 0;
};

}  // namespace kestrova
