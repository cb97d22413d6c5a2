// RIFF (WAV, AVI, WebP): "RIFF", its size and its form; the file is the size plus its eight
// header bytes, padded to even. An OpenDML AVI goes on with the "RIFF" "AVIX" chunks that
// follow it directly.
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::size_t kChunkHeader = 12;  // "RIFF", the size, the form

// The extension of a RIFF form Kestrova carves; empty for others.
std::string_view FormExtension(ByteView header) {
    if (header.Equals(8, "WAVE", 4)) return "WAV";
    if (header.Equals(8, "AVI ", 4)) return "AVI";
    if (header.Equals(8, "WEBP", 4)) return "WEBP";
    return {};
}

class RiffCandidate final : public StepCandidate {
public:
    explicit RiffCandidate(std::string_view extension) : extension_(extension) {}
    std::string_view Extension() const override { return extension_; }
    CarveState Finish() override { return end_ != 0 ? EndWith(end_) : CarveState::Failed; }

private:
    Step Begin() override { return Need(kChunkHeader); }

    Step Next(ByteView bytes) override {
        if (bytes.size() == 0) {
            // A chunk passed: only an AVI may go on, with an AVIX chunk.
            end_ = position();
            if (extension_ != "AVI") return End();
            return Need(kChunkHeader);
        }
        const bool first = end_ == 0;
        if (!bytes.Equals(0, "RIFF", 4) || (!first && !bytes.Equals(8, "AVIX", 4))) return EndAt(end_);
        const std::uint64_t size = bytes.Le32(4);
        if (size < 4) return first ? Fail() : EndAt(end_);
        return Pass(size + (size & 1) - 4);
    }

    std::string_view extension_;
    std::uint64_t end_ = 0;
};

class RiffFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, "RIFF", 4)) return nullptr;
        const std::string_view extension = FormExtension(sector);
        if (extension.empty()) return nullptr;
        return std::make_unique<RiffCandidate>(extension);
    }
};

}  // namespace

const CarvedFormat& RiffFormat() {
    static const RiffFormatImpl format;
    return format;
}

}  // namespace kestrova
