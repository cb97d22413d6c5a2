// Data runs: the run list of a non-resident attribute, decoded run by run.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace kestrova {

// The field's bytes as a little-endian two's-complement number: the top bit of the last byte
// is the sign. A field of 0 bytes is 0; callers never pass more than 8.
std::int64_t ReadRunField(ByteView field);

struct DataRun {
    std::int64_t firstCluster = 0;  // the running position after this run's offset field
    std::uint32_t length = 0;       // clusters
    bool sparse = false;            // no offset field: a hole that reads as zeros
};

// Yields the runs of a run list in order. Each run is a header byte h (0 ends the list), a
// length field of h & 0x0F bytes and an offset field of h >> 4 bytes, the offset counted from
// the previous run's first cluster. The decoding stops, and damaged() says so, at a field
// wider than 8 bytes, a negative length or one above 32 bits, a first cluster that would
// overflow, and a run that reaches beyond the bytes given (the attribute's end).
class RunListDecoder {
public:
    explicit RunListDecoder(ByteView runList) : runList_(runList) {}

    std::optional<DataRun> Next();
    bool damaged() const { return damaged_; }

private:
    std::optional<DataRun> Stop(bool damaged);

    ByteView runList_;
    std::size_t position_ = 0;
    std::int64_t runningCluster_ = 0;
    bool done_ = false;
    bool damaged_ = false;
};

}  // namespace kestrova
