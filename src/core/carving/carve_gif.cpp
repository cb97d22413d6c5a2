// GIF: "GIF87a" or "GIF89a" and its logical screen descriptor; the blocks (images with their
// colour tables and data sub-blocks, extensions) are walked to the trailer byte.
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::size_t kHeaderSize = 13;  // signature, version, logical screen descriptor
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kHasColourTable = 0x80;

std::uint64_t ColourTableBytes(std::uint8_t flags) {
    return (flags & kHasColourTable) != 0 ? 3u * (2u << (flags & 7)) : 0;
}

class GifCandidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return "GIF"; }

private:
    enum class State : std::uint8_t {
        Header,
        BlockIntroducer,
        ImageDescriptor,
        CodeSize,
        ExtensionLabel,
        SubBlockSize
    };

    Step Begin() override { return Need(kHeaderSize); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Header:
                // The global colour table, then (Next with no bytes) the first block.
                state_ = State::BlockIntroducer;
                return Pass(ColourTableBytes(bytes.Le8(10)));
            case State::BlockIntroducer:
                return AtIntroducer(bytes);
            case State::ImageDescriptor:
                // Left, top, width, height, flags; the local colour table follows, then the code size.
                if (bytes.Le16(4) == 0 || bytes.Le16(6) == 0) return Fail();
                state_ = State::CodeSize;
                return Pass(ColourTableBytes(bytes.Le8(8)));
            case State::CodeSize:
                if (bytes.size() == 0) return Need(1);
                if (bytes.Le8(0) > 12) return Fail();
                state_ = State::SubBlockSize;
                return Need(1);
            case State::ExtensionLabel:
                state_ = State::SubBlockSize;
                return Need(1);
            case State::SubBlockSize:
                if (bytes.size() == 0) return Need(1);  // after a sub-block's bytes, the next size
                if (bytes.Le8(0) == 0) {
                    state_ = State::BlockIntroducer;
                    return Need(1);
                }
                return Pass(bytes.Le8(0));
        }
        return Fail();
    }

    Step AtIntroducer(ByteView bytes) {
        if (bytes.size() == 0) return Need(1);  // after the global colour table
        switch (bytes.Le8(0)) {
            case kTrailer:
                return End();
            case kImage:
                state_ = State::ImageDescriptor;
                return Need(9);
            case kExtension:
                state_ = State::ExtensionLabel;
                return Need(1);
            default:
                return Fail();
        }
    }

    State state_ = State::Header;
};

class GifFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, "GIF87a", 6) && !sector.Equals(0, "GIF89a", 6)) return nullptr;
        if (sector.Le16(6) == 0 || sector.Le16(8) == 0) return nullptr;  // the screen's width and height
        return std::make_unique<GifCandidate>();
    }
};

}  // namespace

const CarvedFormat& GifFormat() {
    static const GifFormatImpl format;
    return format;
}

}  // namespace kestrova
