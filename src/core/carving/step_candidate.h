// A candidate written as a walk over its file's structure: each step asks for the next bytes
// (a header of a known length, a stretch passed by in pieces, or bytes up to a marker), and the
// base turns the pieces the carver feeds into those steps. Only a Need's bytes are held.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "carving/carve_format.h"

namespace kestrova {

class StepCandidate : public CarveCandidate {
public:
    // The most bytes one Need may ask for: a header longer than this is not a header.
    static constexpr std::uint64_t kMaxNeed = std::uint64_t{1} << 20;

    struct Step {
        enum class Kind : std::uint8_t { Need, Pass, Scan, End, Fail };
        Kind kind = Kind::Fail;
        std::uint64_t count = 0;
    };
    // The next count bytes, whole, to Next.
    static Step Need(std::uint64_t count) { return {Step::Kind::Need, count}; }
    // The next count bytes, in pieces to Passing, then Next with no bytes.
    static Step Pass(std::uint64_t count) { return {Step::Kind::Pass, count}; }
    // Bytes in pieces to ScanFor until it says where it stops, then Next with no bytes.
    static Step Scan() { return {Step::Kind::Scan, 0}; }
    // The file ends here (after every byte taken so far), or at length when less.
    static Step End() { return {Step::Kind::End, UINT64_MAX}; }
    static Step EndAt(std::uint64_t length) { return {Step::Kind::End, length}; }
    static Step Fail() { return {Step::Kind::Fail, 0}; }

    CarveState Feed(ByteView bytes) final;
    std::uint64_t Length() const final { return length_; }

protected:
    // The first step, before any byte.
    virtual Step Begin() = 0;
    // The bytes a Need asked for (empty after a Pass or a Scan); the view lasts for this call.
    virtual Step Next(ByteView bytes) = 0;
    virtual void Passing(ByteView piece) { (void)piece; }
    // How many bytes of piece the scan takes before it stops (the stop included); none: all.
    virtual std::optional<std::size_t> ScanFor(ByteView piece) {
        (void)piece;
        return 0;
    }
    // Bytes taken so far: the file offset of the next byte.
    std::uint64_t position() const { return position_; }
    // Ends the candidate at length (no more than position()).
    CarveState EndWith(std::uint64_t length);

private:
    bool begun_ = false;
    Step step_;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
    std::vector<std::uint8_t> held_;
};

}  // namespace kestrova
