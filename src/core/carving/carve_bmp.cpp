// BMP: "BM" and a header that holds together: a known DIB header size, one plane, a known bit
// depth and compression, pixel data that starts after the headers and fits in the file size
// the header gives, which is the file's size.
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kMaxSize = std::uint32_t{1} << 30;

bool KnownDibHeader(std::uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

bool KnownBitDepth(std::uint16_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The bytes of the pixel rows when uncompressed (rows padded to 4 bytes); 0 when the header
// does not say (compressed data).
std::uint64_t UncompressedPixelBytes(ByteView header) {
    const std::uint32_t dib = header.Le32(14);
    std::uint64_t width = 0, height = 0;
    std::uint16_t bits = 0;
    if (dib == 12) {
        width = header.Le16(18);
        height = header.Le16(20);
        bits = header.Le16(24);
    } else {
        const auto signedWidth = static_cast<std::int32_t>(header.Le32(18));
        const auto signedHeight = static_cast<std::int32_t>(header.Le32(22));
        if (signedWidth <= 0 || signedHeight == 0) return UINT64_MAX;
        width = static_cast<std::uint64_t>(signedWidth);
        height = signedHeight < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(signedHeight))
                                  : static_cast<std::uint64_t>(signedHeight);
        bits = header.Le16(28);
        const std::uint32_t compression = header.Le32(30);
        if (compression != 0 && compression != 3 && compression != 6) return 0;  // RLE, JPEG, PNG: no fixed size
    }
    if (width > 0x10000 || height > 0x10000) return UINT64_MAX;
    return (width * bits + 31) / 32 * 4 * height;
}

class BmpCandidate final : public StepCandidate {
public:
    explicit BmpCandidate(std::uint32_t size) : size_(size) {}
    std::string_view Extension() const override { return "BMP"; }

private:
    Step Begin() override { return Pass(size_); }
    Step Next(ByteView) override { return End(); }

    std::uint32_t size_;
};

class BmpFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, "BM", 2) || sector.Le32(6) != 0) return nullptr;  // the reserved words are zero
        const std::uint32_t size = sector.Le32(2);
        const std::uint32_t pixels = sector.Le32(10);
        const std::uint32_t dib = sector.Le32(14);
        if (!KnownDibHeader(dib) || size > kMaxSize || pixels < kFileHeaderSize + dib || pixels >= size) return nullptr;
        const bool core = dib == 12;
        const std::uint16_t planes = sector.Le16(core ? 22 : 26);
        const std::uint16_t bits = sector.Le16(core ? 24 : 28);
        if (planes != 1 || !KnownBitDepth(bits)) return nullptr;
        if (!core && sector.Le32(30) > 6) return nullptr;
        const std::uint64_t pixelBytes = UncompressedPixelBytes(sector);
        if (pixelBytes == UINT64_MAX || pixelBytes > size - pixels) return nullptr;
        return std::make_unique<BmpCandidate>(size);
    }
};

}  // namespace

const CarvedFormat& BmpFormat() {
    static const BmpFormatImpl format;
    return format;
}

}  // namespace kestrova
