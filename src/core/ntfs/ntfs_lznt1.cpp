#include "ntfs/ntfs_lznt1.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace kestrova {
namespace {

constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkSignatureMask = 0x7000;
constexpr std::uint16_t kChunkSignature = 0x3000;
constexpr std::uint16_t kChunkLengthMask = 0x0FFF;

// The bits of a back-reference that hold its length, once the chunk has produced `position`
// bytes (1..4096): 12 while position <= 16, one fewer for each doubling after that, so the
// displacement field can always reach the chunk's first byte.
unsigned LengthBits(std::size_t position) {
    unsigned displacementBits = 4;
    while (displacementBits < 12 && (std::size_t{1} << displacementBits) < position) ++displacementBits;
    return 16 - displacementBits;
}

struct ChunkDecode {
    std::size_t produced = 0;
    Lznt1Fault fault = Lznt1Fault::None;
    std::size_t faultOffset = 0;  // inside the chunk's data
};

ChunkDecode Fail(Lznt1Fault fault, std::size_t offset) { return ChunkDecode{0, fault, offset}; }

// One compressed chunk's flag groups into `output` (at most 4 KiB, fewer where the unit ends).
ChunkDecode DecodeCompressedChunk(ByteView data, std::span<std::uint8_t> output) {
    std::size_t in = 0, out = 0;
    while (in < data.size()) {
        const std::uint8_t flags = data.Le8(in++);
        for (unsigned token = 0; token < 8 && in < data.size(); ++token) {
            if ((flags & (1u << token)) == 0) {
                if (out >= output.size()) return Fail(Lznt1Fault::OutputOverflow, in);
                output[out++] = data.Le8(in++);
                continue;
            }
            if (!data.Has(in, 2)) return Fail(Lznt1Fault::TruncatedInput, in);
            const std::uint16_t word = data.Le16(in);
            // A back-reference before any output has nothing to copy from.
            if (out == 0) return Fail(Lznt1Fault::ReferenceBeforeStart, in);
            const unsigned lengthBits = LengthBits(out);
            const std::size_t displacement = (std::size_t{word} >> lengthBits) + 1;
            const std::size_t length = (word & ((1u << lengthBits) - 1)) + 3;
            if (displacement > out) return Fail(Lznt1Fault::ReferenceBeforeStart, in);
            if (length > output.size() - out) return Fail(Lznt1Fault::OutputOverflow, in);
            // Byte by byte: a reference may overlap the bytes it is producing.
            for (std::size_t i = 0; i < length; ++i, ++out) output[out] = output[out - displacement];
            in += 2;
        }
    }
    return ChunkDecode{out, Lznt1Fault::None, 0};
}

Lznt1Outcome Finish(std::span<std::uint8_t> output, std::size_t produced, Lznt1Fault fault, std::size_t offset) {
    std::fill(output.begin() + static_cast<std::ptrdiff_t>(produced), output.end(), std::uint8_t{0});
    return Lznt1Outcome{produced, fault, offset};
}

}  // namespace

Error Lznt1Outcome::ToError() const {
    const char* what = "no fault";
    switch (fault) {
        case Lznt1Fault::None:
            break;
        case Lznt1Fault::BadChunkHeader:
            what = "a chunk header without the signature 3";
            break;
        case Lznt1Fault::ReferenceBeforeStart:
            what = "a back-reference before the chunk's start";
            break;
        case Lznt1Fault::OutputOverflow:
            what = "a chunk longer than its output";
            break;
        case Lznt1Fault::TruncatedInput:
            what = "a chunk that runs past the unit's data";
            break;
    }
    return SystemError(EUCLEAN, std::string("LZNT1: ") + what + " at byte " + std::to_string(inputOffset));
}

Lznt1Outcome DecodeLznt1Unit(ByteView input, std::span<std::uint8_t> output) {
    std::size_t in = 0, chunkStart = 0, produced = 0;
    // Each chunk takes at least 3 input bytes and moves the output on by 4 KiB, so both ends
    // of the loop are bounded by the spans' sizes.
    while (chunkStart < output.size() && input.Has(in, 2)) {
        const std::uint16_t header = input.Le16(in);
        if (header == 0) break;
        if ((header & kChunkSignatureMask) != kChunkSignature)
            return Finish(output, produced, Lznt1Fault::BadChunkHeader, in);
        const std::size_t dataLength = static_cast<std::size_t>(header & kChunkLengthMask) + 1u;
        if (!input.Has(in + 2, dataLength)) return Finish(output, produced, Lznt1Fault::TruncatedInput, in);
        const ByteView data = input.Sub(in + 2, dataLength);
        const std::span<std::uint8_t> chunkOutput =
            output.subspan(chunkStart, std::min(kLznt1ChunkOutputSize, output.size() - chunkStart));
        std::size_t chunkProduced = 0;
        if ((header & kChunkCompressed) != 0) {
            const ChunkDecode chunk = DecodeCompressedChunk(data, chunkOutput);
            if (chunk.fault != Lznt1Fault::None)
                return Finish(output, produced, chunk.fault, in + 2 + chunk.faultOffset);
            chunkProduced = chunk.produced;
        } else {
            if (dataLength > chunkOutput.size()) return Finish(output, produced, Lznt1Fault::OutputOverflow, in);
            std::copy(data.data(), data.data() + dataLength, chunkOutput.begin());
            chunkProduced = dataLength;
        }
        // Zeros between this chunk's end and the next chunk's 4 KiB boundary.
        std::fill(chunkOutput.begin() + static_cast<std::ptrdiff_t>(chunkProduced), chunkOutput.end(), std::uint8_t{0});
        produced = chunkStart + chunkProduced;
        chunkStart += chunkOutput.size();
        in += 2 + dataLength;
    }
    return Finish(output, produced, Lznt1Fault::None, 0);
}

}  // namespace kestrova
