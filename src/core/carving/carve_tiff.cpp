// TIFF: "II*" or "MM*" and the first IFD's offset. The IFDs are read as the stream reaches them
// (the first one, the next ones, SubIFDs, EXIF and GPS), and with them the arrays of strip and
// tile offsets and byte counts; the file ends at the farthest byte any of them references: a
// strip, a tile, the JPEG thumbnail, a value, an IFD's end. What a TIFF references before the
// position already read lies inside the file and needs no read.
#include <algorithm>
#include <map>
#include <vector>

#include "carving/big_endian.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kThumbnailOffset = 513;
constexpr std::uint16_t kThumbnailLength = 514;
constexpr std::uint16_t kExifIfd = 34665;
constexpr std::uint16_t kGpsIfd = 34853;
constexpr std::size_t kEntrySize = 12;
constexpr std::uint16_t kMaxEntries = 4096;
constexpr std::size_t kMaxReads = 1024;  // IFDs and arrays waiting to be read

std::uint64_t TypeSize(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

class TiffCandidate final : public StepCandidate {
public:
    explicit TiffCandidate(bool bigEndian) : bigEndian_(bigEndian) {}
    std::string_view Extension() const override { return "TIF"; }

private:
    // A structure to read where the stream reaches it: an IFD, one array of an IFD's strips or
    // tiles (its offsets or its byte counts), or a list of SubIFD offsets.
    struct Read {
        enum class Kind : std::uint8_t { Ifd, Offsets, Counts, IfdList } kind = Kind::Ifd;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;  // arrays: bytes
        std::uint16_t type = 0;    // arrays: SHORT or LONG
        std::uint32_t ifd = 0;     // arrays: the IFD they belong to
    };
    enum class State : std::uint8_t { Header, Gap, IfdCount, IfdEntries, Array, Tail };

    std::uint16_t U16(ByteView bytes, std::size_t at) const { return bigEndian_ ? Be16(bytes, at) : bytes.Le16(at); }
    std::uint32_t U32(ByteView bytes, std::size_t at) const { return bigEndian_ ? Be32(bytes, at) : bytes.Le32(at); }

    Step Begin() override { return Need(8); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Header:
                Want(Read{Read::Kind::Ifd, U32(bytes, 4)});
                return NextRead();
            case State::Gap:
                return AtRead();
            case State::IfdCount: {
                const std::uint16_t count = U16(bytes, 0);
                if (count == 0 || count > kMaxEntries) return Fail();
                state_ = State::IfdEntries;
                return Need(count * kEntrySize + 4);
            }
            case State::IfdEntries:
                ReadIfd(bytes);
                return NextRead();
            case State::Array:
                if (current_.kind == Read::Kind::IfdList)
                    ReadIfdList(bytes);
                else
                    ReadArray(bytes);
                return NextRead();
            case State::Tail:
                return EndAt(farthest_);
        }
        return Fail();
    }

    void Want(const Read& read) {
        Reach(read.offset + std::max<std::uint64_t>(read.length, 2));
        // A reference behind the stream lies inside the file already read; too many waiting
        // reads are no TIFF.
        if (read.offset < position() || reads_.size() >= kMaxReads) {
            tooMany_ = reads_.size() >= kMaxReads;
            return;
        }
        reads_.push_back(read);
    }

    void Reach(std::uint64_t end) { farthest_ = std::max(farthest_, end); }

    // Passes to the nearest read waiting, or to the farthest byte referenced once none waits.
    Step NextRead() {
        if (tooMany_) return Fail();
        if (reads_.empty()) {
            if (farthest_ <= position()) return EndAt(farthest_);
            state_ = State::Tail;
            return Pass(farthest_ - position());
        }
        auto nearest = std::min_element(reads_.begin(), reads_.end(),
                                        [](const Read& a, const Read& b) { return a.offset < b.offset; });
        current_ = *nearest;
        reads_.erase(nearest);
        if (current_.offset < position()) return NextRead();  // two references to one place
        state_ = State::Gap;
        return Pass(current_.offset - position());
    }

    Step AtRead() {
        if (current_.kind == Read::Kind::Ifd) {
            state_ = State::IfdCount;
            return Need(2);
        }
        state_ = State::Array;
        return Need(current_.length);
    }

    void ReadIfd(ByteView entries) {
        const std::uint32_t ifd = nextIfdNumber_++;
        const std::size_t count = (entries.size() - 4) / kEntrySize;
        Reach(position());
        for (std::size_t i = 0; i < count; ++i) ReadEntry(ifd, entries.Sub(i * kEntrySize, kEntrySize));
        const std::uint32_t next = U32(entries, count * kEntrySize);
        if (next != 0) Want(Read{Read::Kind::Ifd, next});
    }

    void ReadEntry(std::uint32_t ifd, ByteView entry) {
        const std::uint16_t tag = U16(entry, 0);
        const std::uint16_t type = U16(entry, 2);
        const std::uint32_t count = U32(entry, 4);
        const std::uint64_t size = TypeSize(type) * count;
        const bool inline_ = size <= 4;
        const std::uint32_t value = type == 3 && count == 1 ? U16(entry, 8) : U32(entry, 8);
        if (!inline_) Reach(std::uint64_t{value} + size);
        switch (tag) {
            case kStripOffsets:
            case kTileOffsets:
            case kStripByteCounts:
            case kTileByteCounts: {
                const bool offsets = tag == kStripOffsets || tag == kTileOffsets;
                if (type != 3 && type != 4) return;
                if (inline_) {
                    Array& array = arrays_[ifd];
                    for (std::uint32_t k = 0; k < count; ++k)
                        (offsets ? array.offsets : array.counts)
                            .push_back(type == 3 ? U16(entry, 8 + 2 * k) : U32(entry, 8));
                    Settle(ifd);
                } else {
                    Want(Read{offsets ? Read::Kind::Offsets : Read::Kind::Counts, value, size, type, ifd});
                }
                return;
            }
            case kSubIfds:
                // One SubIFD's offset is the value itself; several are a list of LONG or IFD
                // offsets elsewhere, each SubIFD read where the stream reaches it.
                if (inline_ && count == 1)
                    Want(Read{Read::Kind::Ifd, value});
                else if (!inline_ && (type == 4 || type == 13))
                    Want(Read{Read::Kind::IfdList, value, size});
                return;
            case kExifIfd:
            case kGpsIfd:
                Want(Read{Read::Kind::Ifd, value});
                return;
            case kThumbnailOffset:
                thumbnail_[ifd].first = value;
                if (thumbnail_[ifd].second != 0) Reach(std::uint64_t{value} + thumbnail_[ifd].second);
                return;
            case kThumbnailLength:
                thumbnail_[ifd].second = value;
                Reach(std::uint64_t{thumbnail_[ifd].first} + value);
                return;
            default:
                return;
        }
    }

    void ReadArray(ByteView bytes) {
        Array& array = arrays_[current_.ifd];
        std::vector<std::uint32_t>& values = current_.kind == Read::Kind::Offsets ? array.offsets : array.counts;
        const std::size_t width = current_.type == 3 ? 2 : 4;
        for (std::size_t at = 0; at + width <= bytes.size(); at += width)
            values.push_back(width == 2 ? U16(bytes, at) : U32(bytes, at));
        Settle(current_.ifd);
    }

    void ReadIfdList(ByteView bytes) {
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) Want(Read{Read::Kind::Ifd, U32(bytes, at)});
    }

    // Once both arrays of an IFD are known, its strips or tiles reach as far as they end.
    void Settle(std::uint32_t ifd) {
        const Array& array = arrays_[ifd];
        if (array.offsets.empty() || array.offsets.size() != array.counts.size()) return;
        for (std::size_t i = 0; i < array.offsets.size(); ++i) Reach(std::uint64_t{array.offsets[i]} + array.counts[i]);
    }

    struct Array {
        std::vector<std::uint32_t> offsets;
        std::vector<std::uint32_t> counts;
    };

    bool bigEndian_;
    State state_ = State::Header;
    std::vector<Read> reads_;
    Read current_;
    std::map<std::uint32_t, Array> arrays_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> thumbnail_;
    std::uint32_t nextIfdNumber_ = 0;
    std::uint64_t farthest_ = 8;
    bool tooMany_ = false;
};

class TiffFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        const bool little = sector.Equals(0, "II*\0", 4);
        const bool big = sector.Equals(0, "MM\0*", 4);
        if (!little && !big) return nullptr;
        const std::uint32_t first = big ? Be32(sector, 4) : sector.Le32(4);
        if (first < 8) return nullptr;
        return std::make_unique<TiffCandidate>(big);
    }
};

}  // namespace

const CarvedFormat& TiffFormat() {
    static const TiffFormatImpl format;
    return format;
}

}  // namespace kestrova
