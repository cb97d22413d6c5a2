// JPEG: SOI followed by an APPn or DQT segment; the markers are walked to EOI, through the
// entropy-coded data after each SOS. A picture whose APP2 holds an MPF index (a camera's second,
// larger preview) goes on with the images that follow its first EOI.
#include <cstring>

#include "carving/big_endian.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kTem = 0x01;

bool IsRestart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

class JpegCandidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return "JPG"; }
    CarveState Finish() override { return imageEnd_ != 0 ? EndWith(imageEnd_) : CarveState::Failed; }

private:
    enum class State : std::uint8_t { Start, Marker, Fill, Length, Segment, App2, SosHeader, Entropy, AfterImage };

    Step Begin() override { return Need(2); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Start:
            case State::AfterImage: {
                const bool image = bytes.Le8(0) == kMarker && bytes.Le8(1) == kSoi;
                // After an EOI another image follows only where an MPF index promised one.
                if (!image) return state_ == State::Start ? Fail() : EndAt(imageEnd_);
                return ReadMarker();
            }
            case State::Marker:
                if (bytes.Le8(0) != kMarker) return Fail();
                return AtMarker(bytes.Le8(1));
            case State::Fill:
                return AtMarker(bytes.Le8(0));
            case State::Length: {
                const std::uint16_t length = Be16(bytes, 0);
                if (length < 2) return Fail();
                if (segment_ == kSos) {
                    state_ = State::SosHeader;
                    return Pass(length - 2u);
                }
                if (segment_ == kApp2) {
                    state_ = State::App2;
                    return Need(length - 2u);
                }
                state_ = State::Segment;
                return Pass(length - 2u);
            }
            case State::Segment:
                return ReadMarker();
            case State::App2:
                if (bytes.Equals(0, "MPF\0", 4)) multiPicture_ = true;
                return ReadMarker();
            case State::SosHeader:
                pendingMarker_ = false;
                state_ = State::Entropy;
                return Scan();
            case State::Entropy:
                return AtMarker(scanMarker_);
        }
        return Fail();
    }

    Step ReadMarker() {
        state_ = State::Marker;
        return Need(2);
    }

    // A marker's code, after its FF.
    Step AtMarker(std::uint8_t code) {
        if (code == kMarker) {
            // Fill bytes (FF FF ...) before a marker: the last FF is the marker's.
            state_ = State::Fill;
            return Need(1);
        }
        if (code == kEoi) {
            imageEnd_ = position();
            if (!multiPicture_) return End();
            state_ = State::AfterImage;
            return Need(2);
        }
        if (code == kSoi || code == 0x00) return Fail();
        if (IsRestart(code) || code == kTem) return ReadMarker();
        segment_ = code;
        state_ = State::Length;
        return Need(2);
    }

    std::optional<std::size_t> ScanFor(ByteView piece) override {
        // Entropy-coded data: FF 00 is a data byte, FF D0-D7 a restart; any other FF xx ends it.
        const std::uint8_t* data = piece.data();
        std::size_t i = 0;
        while (i < piece.size()) {
            if (!pendingMarker_) {
                const void* found = std::memchr(data + i, kMarker, piece.size() - i);
                if (found == nullptr) return std::nullopt;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) + 1;
                pendingMarker_ = true;
                continue;
            }
            const std::uint8_t code = data[i++];
            if (code == kMarker) continue;
            pendingMarker_ = false;
            if (code == 0x00 || IsRestart(code)) continue;
            scanMarker_ = code;
            return i;
        }
        return std::nullopt;
    }

    State state_ = State::Start;
    std::uint8_t segment_ = 0;
    std::uint8_t scanMarker_ = 0;
    bool pendingMarker_ = false;
    bool multiPicture_ = false;
    std::uint64_t imageEnd_ = 0;
};

class JpegFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (sector.Le8(0) != kMarker || sector.Le8(1) != kSoi || sector.Le8(2) != kMarker) return nullptr;
        const std::uint8_t first = sector.Le8(3);
        if (!((first >= 0xE0 && first <= 0xEF) || first == 0xDB)) return nullptr;
        return std::make_unique<JpegCandidate>();
    }
};

}  // namespace

const CarvedFormat& JpegFormat() {
    static const JpegFormatImpl format;
    return format;
}

}  // namespace kestrova
