// The carver: the free space of a deep scan streams through it once, in order, and each format
// of the registry is asked at every sector whether a file may start there. Candidates follow
// their files as the bytes pass; a file found inside another open candidate (a thumbnail inside
// a picture, a picture inside a document) waits until the outer one ends, and is dropped when
// the outer one holds it. A recogniser counts the offsets its structure names from its own
// start (a PDF's cross-references, a ZIP's directory), so an outer candidate ends only where its
// own structure reaches and does not take in the files after a fragment of it. A start met while
// every slot is taken gives up the oldest candidate with no proven end: a run of false starts
// (a header in every sector) then costs each sector at most kMaxOpen + 1 candidates (those open
// and the one starting there), and real files after it still find a slot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/carve_format.h"

namespace kestrova {

// A file recognised by its structure: length bytes from start on the volume.
struct CarvedFile {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::string extension;  // upper case, "JPG"
    bool verified = false;  // checksums in the file cover all its data and held
    // Bytes at its end that its structure claims but that did not check (0: all of it checks).
    std::uint64_t unchecked = 0;
};

class Carver {
public:
    // At most this many candidates are open at once; a start found while all are open takes the
    // place of the oldest that has no proven end, or is passed by when every one has.
    static constexpr std::size_t kMaxOpen = 8;

    using Found = std::function<void(const CarvedFile&)>;
    Carver(std::span<const CarvedFormat* const> formats, Found found);
    ~Carver();
    Carver(const Carver&) = delete;
    Carver& operator=(const Carver&) = delete;

    // The next bytes of the stream, from volume offset on. Bytes that do not follow the last
    // ones (a claimed unit lay between) break the stream: open candidates are finished first.
    void Feed(std::uint64_t offset, ByteView bytes);
    // The stream has ended: open candidates are finished, and every file found is told.
    void Finish();
    // Every candidate that started before this offset has ended, and every file found before it
    // has been told: a carve that goes on later from here finds nothing twice and misses nothing.
    std::uint64_t ClosedBefore() const;
    // The bytes given to candidates so far, each candidate's counted: the carver's work.
    std::uint64_t candidateBytes() const { return candidateBytes_; }

private:
    struct Open {
        std::uint64_t start = 0;
        std::unique_ptr<CarveCandidate> candidate;
    };

    void FeedSector(std::uint64_t offset, ByteView sector);
    void FeedOpen(std::size_t index, ByteView bytes);
    // Room for one more candidate: false when all kMaxOpen have a proven end.
    bool MakeRoom();
    void Close(std::size_t index, CarveState state);
    // Files found that no open candidate started before are told, in the order of their starts.
    void Release();

    std::vector<const CarvedFormat*> formats_;
    Found found_;
    std::vector<Open> open_;
    std::vector<CarvedFile> waiting_;  // ended, but an earlier candidate is still open
    std::uint64_t next_ = 0;           // the offset the stream goes on at
    bool streaming_ = false;
    std::uint64_t candidateBytes_ = 0;
};

// The formats of the registry, in the order they are asked.
std::span<const CarvedFormat* const> CarvedFormats();

}  // namespace kestrova
