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

// Bounds a file's data runs by the volume they lie on. No cluster holds two of a file's bytes,
// so a file has at most as many data clusters as the volume has; a run that reaches past the
// volume's last cluster is damage (its bytes there lie nowhere), and so is a run list whose
// clusters outnumber the volume's, which ends there. A hostile record claims runs of 2^32
// clusters: whatever reads or counts them walks at most the volume's clusters.
class VolumeRunBounds {
public:
    explicit VolumeRunBounds(std::uint64_t volumeClusters) : volumeClusters_(volumeClusters), left_(volumeClusters) {}

    // Of the count clusters of a run from its cluster skip on: first those on the volume, then
    // those past its end, together no more than the file may still have (a hole's all count
    // as on it: they hold no cluster).
    struct Admitted {
        std::uint64_t onVolume = 0;
        std::uint64_t pastVolume = 0;
        std::uint64_t Total() const { return onVolume + pastVolume; }
    };
    Admitted Admit(const DataRun& run, std::uint64_t skip, std::uint64_t count);
    // A run reached past the volume, or the runs outnumbered its clusters.
    bool damaged() const { return damaged_; }
    // The runs outnumbered the volume's clusters: none after them is the file's.
    bool exhausted() const { return exhausted_; }

private:
    std::uint64_t volumeClusters_;
    std::uint64_t left_;  // data clusters the file may still have
    bool damaged_ = false;
    bool exhausted_ = false;
};

}  // namespace kestrova
