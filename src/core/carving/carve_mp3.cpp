// MP3 (MPEG audio): an ID3v2 tag (its size syncsafe) or a frame header; frames are walked by
// the lengths their headers give, and the file ends after the last frame, with an ID3v1 tag
// ("TAG", 128 bytes) or APE tags on the way. Without an ID3v2 tag, several frames in a row must
// hold before the bytes count as MP3: a lone frame header is four bytes of chance.
#include "carving/big_endian.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kMinFrames = 4;
constexpr std::uint32_t kId3Header = 10;
constexpr std::size_t kId3v1Size = 128;
constexpr std::size_t kApeHeader = 32;

// The length of the frame whose header bytes hold, or 0 when they are no frame header.
std::uint32_t FrameLength(ByteView header) {
    const std::uint32_t bits = Be32(header, 0);
    if ((bits >> 21) != 0x7FF) return 0;
    const std::uint32_t version = bits >> 19 & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const std::uint32_t layer = bits >> 17 & 3;    // 3: layer I, 2: II, 1: III
    const std::uint32_t bitrateIndex = bits >> 12 & 15;
    const std::uint32_t rateIndex = bits >> 10 & 3;
    const std::uint32_t padding = bits >> 9 & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static constexpr std::uint16_t kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
    };
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const std::uint32_t table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const std::uint32_t bitrate = kBitrates[table][bitrateIndex] * 1000u;
    const std::uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    const std::uint32_t perSample = layer == 1 && !mpeg1 ? 72 : 144;
    return perSample * bitrate / rate + padding;
}

bool IsId3Header(ByteView bytes) {
    if (!bytes.Equals(0, "ID3", 3) || bytes.Le8(3) < 2 || bytes.Le8(3) > 4 || bytes.Le8(4) == 0xFF) return false;
    for (std::size_t i = 6; i < 10; ++i)
        if (bytes.Le8(i) >= 0x80) return false;
    return true;
}

std::uint32_t Id3Size(ByteView header) {
    std::uint32_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) size = size << 7 | header.Le8(i);
    const bool footer = (header.Le8(5) & 0x10) != 0;
    return size + (footer ? std::uint32_t{kId3Header} : 0u);
}

class Mp3Candidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return "MP3"; }
    CarveState Finish() override {
        return state_ == State::Header && frames_ >= needed_ ? EndWith(lastEnd_) : CarveState::Failed;
    }

private:
    enum class State : std::uint8_t { Start, Id3Body, Header, Frame, Tag, ApeHeader, Ape };

    Step Begin() override { return Need(kId3Header); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Start:
                if (IsId3Header(bytes)) {
                    needed_ = 1;  // a tag that holds and one frame after it
                    state_ = State::Id3Body;
                    return Pass(Id3Size(bytes));
                }
                // No tag: these are the first frame's bytes; its header comes again below.
                return AtHeader(bytes, /*taken=*/kId3Header);
            case State::Id3Body:
                lastEnd_ = position();
                return ReadHeader();
            case State::Header:
                return AtHeader(bytes, 4);
            case State::Frame:
                ++frames_;
                lastEnd_ = position();
                return ReadHeader();
            case State::Ape:
                lastEnd_ = position();
                return ReadHeader();
            case State::Tag:
                lastEnd_ = position();
                return End();
            case State::ApeHeader: {
                // The tag's size counts its items and its footer, not this header.
                const std::uint32_t size = bytes.Le32(12 - 4);
                state_ = State::Ape;
                return Pass(size);
            }
        }
        return Fail();
    }

    Step ReadHeader() {
        state_ = State::Header;
        return Need(4);
    }

    // bytes start with a frame header, a tag or something else; taken of them have been read.
    Step AtHeader(ByteView bytes, std::size_t taken) {
        const std::uint32_t length = FrameLength(bytes);
        if (length >= taken) {
            state_ = State::Frame;
            return Pass(length - taken);
        }
        if (frames_ < needed_) return Fail();
        if (taken == 4 && bytes.Equals(0, "TAG", 3)) {
            state_ = State::Tag;
            return Pass(kId3v1Size - 4);
        }
        if (taken == 4 && bytes.Equals(0, "APET", 4)) {
            state_ = State::ApeHeader;
            return Need(kApeHeader - 4);
        }
        return EndAt(lastEnd_);
    }

    State state_ = State::Start;
    std::uint32_t frames_ = 0;
    std::uint32_t needed_ = kMinFrames;
    std::uint64_t lastEnd_ = 0;
};

class Mp3FormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!IsId3Header(sector) && FrameLength(sector) < kId3Header) return nullptr;
        return std::make_unique<Mp3Candidate>();
    }
};

}  // namespace

const CarvedFormat& Mp3Format() {
    static const Mp3FormatImpl format;
    return format;
}

}  // namespace kestrova
