/*
 * Maps reads of a byte range onto the volume beneath it. The range is cut to the base's size once,
 * at construction; ReadAt and RetryAt then clip each request to that fixed length, add start_ and
 * pass it on.
 */
#include "volume/range_volume.h"

#include <algorithm>

namespace kestrova {

namespace {
std::uint64_t LengthInside(const Volume& base, std::uint64_t start, std::uint64_t length) {
    std::uint64_t baseSize = base.Size();
    if (start >= baseSize) return 0;
    return std::min(length, baseSize - start);
}
}  // namespace

// length_ reads base_, which reads owned_, so the order in which these members are declared
// matters.
RangeVolume::RangeVolume(std::unique_ptr<Volume> base, std::uint64_t start, std::uint64_t length)
    : owned_(std::move(base)), base_(owned_.get()), start_(start), length_(LengthInside(*base_, start, length)) {}

RangeVolume::RangeVolume(Volume& base, std::uint64_t start, std::uint64_t length)
    : base_(&base), start_(start), length_(LengthInside(base, start, length)) {}

Result<std::size_t> RangeVolume::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= length_) return std::size_t{0};
    // With length_ 1000 and offset 900, a 200-byte buffer shrinks to 100.
    if (buffer.size() > length_ - offset) buffer = buffer.first(static_cast<std::size_t>(length_ - offset));
    // start_ + offset cannot wrap: offset < length_ <= base size - start_.
    return base_->ReadAt(start_ + offset, buffer);
}

Result<std::size_t> RangeVolume::RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= length_) return std::size_t{0};
    if (buffer.size() > length_ - offset) buffer = buffer.first(static_cast<std::size_t>(length_ - offset));
    return base_->RetryAt(start_ + offset, buffer);
}

}  // namespace kestrova
