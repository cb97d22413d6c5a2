// PNG: the eight-byte signature and an IHDR chunk; chunks are walked to IEND, and each chunk's
// CRC must hold, so a whole PNG is verified by its own checksums.
#include "carving/big_endian.h"
#include "base/crc32.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
// The array also holds a terminating zero, nine bytes in all, so comparisons use this size rather
// than sizeof.
constexpr std::size_t kSignatureSize = 8;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// Reads four bytes, so the caller must pass at least that many.
bool IsChunkType(ByteView type) {
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t c = type.Le8(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

class PngCandidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return "PNG"; }
    bool Verified() const override { return true; }  // it ends only after every CRC held

private:
    enum class State : std::uint8_t { Signature, ChunkHead, ChunkData, ChunkCrc };

    Step Begin() override { return Need(kSignatureSize); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Signature:
                if (!bytes.Equals(0, kSignature, kSignatureSize)) return Fail();
                state_ = State::ChunkHead;
                return Need(8);
            case State::ChunkHead: {
                // The head is a big-endian length, then the type: 00 00 00 0D and "IHDR" announce
                // 13 data bytes.
                const std::uint32_t length = Be32(bytes, 0);
                const ByteView type = bytes.Sub(4, 4);
                if (length > kMaxChunkLength || !IsChunkType(type)) return Fail();
                // Only the first chunk is held to a fixed type; later ones need just four ASCII
                // letters.
                if (firstChunk_ && !type.Equals(0, "IHDR", 4)) return Fail();
                firstChunk_ = false;
                last_ = type.Equals(0, "IEND", 4);
                // The checksum covers type and data but not the length, so it restarts here and
                // takes the type before any data passes.
                crc_ = Crc32();
                crc_.Add(type);
                state_ = State::ChunkData;
                return Pass(length);
            }
            case State::ChunkData:
                state_ = State::ChunkCrc;
                return Need(4);
            case State::ChunkCrc:
                // Compared before last_ is looked at, so an IEND with a wrong CRC fails the
                // candidate instead of ending it.
                if (Be32(bytes, 0) != crc_.value()) return Fail();
                if (last_) return End();
                state_ = State::ChunkHead;
                return Need(8);
        }
        return Fail();
    }

    // Feeds chunk data to the checksum piecewise, so a long chunk need not be held whole.
    void Passing(ByteView piece) override { crc_.Add(piece); }

    State state_ = State::Signature;
    Crc32 crc_;
    bool firstChunk_ = true;
    bool last_ = false;
};

class PngFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        // Offset 12 skips the eight signature bytes and the four-byte length of the first chunk.
        if (!sector.Equals(0, kSignature, kSignatureSize) || !sector.Equals(12, "IHDR", 4)) return nullptr;
        return std::make_unique<PngCandidate>();
    }
};

}  // namespace

const CarvedFormat& PngFormat() {
    static const PngFormatImpl format;
    return format;
}

}  // namespace kestrova
