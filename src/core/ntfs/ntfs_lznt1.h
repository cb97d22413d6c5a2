// LZNT1, the compression of NTFS files with the compressed flag (attribute flags 0x0001).
// A compressed unit's data clusters hold a sequence of chunks, each standing for up to 4 KiB
// of output:
//   2-byte little-endian header: bit 15 set for a compressed chunk, bits 14..12 the signature
//   3, bits 11..0 the chunk's length with its header, minus 3 (so the data after the header is
//   that value + 1 bytes). A header of 0 ends the unit.
//   An uncompressed chunk's data is its output, copied (4096 bytes; only the last chunk of the
//   data may be shorter).
//   A compressed chunk's data is flag groups: one flag byte, then up to 8 tokens, bit 0 first.
//   A clear bit is one literal byte; a set bit a 2-byte little-endian back-reference into the
//   chunk's own output. Its split into displacement and length depends on how many bytes the
//   chunk has produced so far (p): the displacement takes as many bits as p - 1 needs, at least
//   4 and at most 12; the length the remaining bits. Displacement = high part + 1, length = low
//   part + 3. The copy may overlap its own output (a displacement of 1 repeats one byte).
// Chunk k's output starts at 4096 * k in the unit; a chunk that produces less leaves zeros to
// its 4 KiB end, and everything after the last chunk is zeros too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace kestrova {

constexpr std::size_t kLznt1ChunkOutputSize = 4096;

enum class Lznt1Fault : std::uint8_t {
    None,
    BadChunkHeader,        // signature bits not 3
    ReferenceBeforeStart,  // a back-reference reaching before the chunk's first output byte
    OutputOverflow,        // a chunk producing more than 4 KiB, or more than the unit holds
    TruncatedInput,        // a chunk, token or header that runs past the unit's data
};

struct Lznt1Outcome {
    std::size_t produced = 0;  // bytes of output up to the end of the last chunk decoded
    Lznt1Fault fault = Lznt1Fault::None;
    std::size_t inputOffset = 0;  // where in the unit's data the fault lies

    bool ok() const { return fault == Lznt1Fault::None; }
    // The fault as an error value (EUCLEAN: the data is damaged), its context naming the fault
    // and the offset.
    Error ToError() const;
};

// Decodes the compressed unit `input` (its data clusters, in order) into `output`, which has the
// unit's size (clusters per unit times the cluster size). The whole of `output` is written:
// decoded bytes, then zeros. Decoding stops at a header of 0, at fewer than 2 bytes left where a
// header would start, or once `output` is full. Works in place, allocates nothing, reads and
// writes only inside the two spans.
Lznt1Outcome DecodeLznt1Unit(ByteView input, std::span<std::uint8_t> output);

}  // namespace kestrova
