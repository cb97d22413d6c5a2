// ISO base media (MP4, MOV, M4A, 3GP): an "ftyp" box first; the known top-level boxes are
// walked by their sizes (a size of 1: a 64-bit size follows), and the file ends before the
// first header that is no known top-level box, once a "moov" has been seen. A box whose size
// is 0 runs to the end of a file that no longer says where it ends: it can't be carved.
#include <array>
#include <string_view>

#include "carving/big_endian.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::array<std::string_view, 18> kTopLevelBoxes = {"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                             "uuid", "meta", "pdin", "moof", "mfra", "styp",
                                                             "sidx", "ssix", "prft", "emsg", "pnot", "udta"};
constexpr std::size_t kHeaderSize = 8;
constexpr std::uint32_t kMaxFtypSize = 4096;

bool IsTopLevelBox(ByteView type) {
    const std::string_view name(reinterpret_cast<const char*>(type.data()), type.size());
    for (std::string_view known : kTopLevelBoxes)
        if (name == known) return true;
    return false;
}

// The extension the major brand (the ftyp box's first field) names.
std::string_view BrandExtension(ByteView brand) {
    if (brand.Equals(0, "qt  ", 4)) return "MOV";
    if (brand.Equals(0, "M4A ", 4) || brand.Equals(0, "M4B ", 4)) return "M4A";
    if (brand.Equals(0, "3gp", 3) || brand.Equals(0, "3g2", 3)) return "3GP";
    return "MP4";
}

class IsoMediaCandidate final : public StepCandidate {
public:
    explicit IsoMediaCandidate(std::string_view extension) : extension_(extension) {}
    std::string_view Extension() const override { return extension_; }
    // The stream ended between two boxes (not inside one): the file ended with the last box.
    CarveState Finish() override {
        return seenMovie_ && state_ == State::Header && boxEnd_ != 0 ? EndWith(boxEnd_) : CarveState::Failed;
    }

private:
    enum class State : std::uint8_t { Header, LargeSize, Body };

    Step Begin() override { return Need(kHeaderSize); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Header: {
                const std::uint32_t size = Be32(bytes, 0);
                const ByteView type = bytes.Sub(4, 4);
                if (!IsTopLevelBox(type) || (size != 1 && size < kHeaderSize))
                    return seenMovie_ ? EndAt(boxEnd_) : Fail();
                if (type.Equals(0, "moov", 4)) seenMovie_ = true;
                if (size == 1) {
                    state_ = State::LargeSize;
                    return Need(8);
                }
                state_ = State::Body;
                return Pass(size - kHeaderSize);
            }
            case State::LargeSize: {
                const std::uint64_t size = Be32(bytes, 0) * (std::uint64_t{1} << 32) + Be32(bytes, 4);
                if (size < 2 * kHeaderSize) return Fail();
                state_ = State::Body;
                return Pass(size - 2 * kHeaderSize);
            }
            case State::Body:
                boxEnd_ = position();
                state_ = State::Header;
                return Need(kHeaderSize);
        }
        return Fail();
    }

    std::string_view extension_;
    State state_ = State::Header;
    bool seenMovie_ = false;
    std::uint64_t boxEnd_ = 0;
};

class IsoMediaFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(4, "ftyp", 4)) return nullptr;
        const std::uint32_t size = Be32(sector, 0);
        if (size < 16 || size > kMaxFtypSize || size % 4 != 0) return nullptr;
        return std::make_unique<IsoMediaCandidate>(BrandExtension(sector.Sub(8, 4)));
    }
};

}  // namespace

const CarvedFormat& IsoMediaFormat() {
    static const IsoMediaFormatImpl format;
    return format;
}

}  // namespace kestrova
