// Bounds-checked little-endian reads over a byte span. Decoders check a structure's size once
// with Has() and then read fixed offsets; a read that would leave the span yields 0 instead of
// touching memory outside it, so a missed check can give a wrong value but never an overrun.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}
    ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}  // NOLINT(google-explicit-constructor)
    template <std::size_t N>
    ByteView(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}  // NOLINT(google-explicit-constructor)
    ByteView(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}    // NOLINT(google-explicit-constructor)

    std::size_t size() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<const std::uint8_t> span() const { return bytes_; }

    // True when [offset, offset + length) lies inside the view; written so that it cannot wrap.
    bool Has(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    std::uint8_t Le8(std::size_t offset) const { return Has(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t Le16(std::size_t offset) const { return static_cast<std::uint16_t>(Le(offset, 2)); }
    std::uint32_t Le32(std::size_t offset) const { return static_cast<std::uint32_t>(Le(offset, 4)); }
    std::uint64_t Le64(std::size_t offset) const { return Le(offset, 8); }

    // The sub-view [offset, offset + length), or an empty view when it does not fit.
    ByteView Sub(std::size_t offset, std::size_t length) const {
        return Has(offset, length) ? ByteView(bytes_.subspan(offset, length)) : ByteView();
    }
    // The bytes from offset to the end, or an empty view when offset lies beyond it.
    ByteView From(std::size_t offset) const {
        return offset <= bytes_.size() ? ByteView(bytes_.subspan(offset)) : ByteView();
    }

    bool Equals(std::size_t offset, const char* text, std::size_t length) const {
        if (!Has(offset, length)) return false;
        for (std::size_t i = 0; i < length; ++i)
            if (bytes_[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
        return true;
    }

private:
    std::uint64_t Le(std::size_t offset, std::size_t width) const {
        if (!Has(offset, width)) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes_[offset + i]} << (8 * i);
        return value;
    }

    std::span<const std::uint8_t> bytes_;
};

// Writes a little-endian value into a mutable buffer; used by fix-ups and by tests that craft
// on-disk structures. Out-of-range writes are ignored.
inline void StoreLe(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    if (offset > bytes.size() || width > bytes.size() - offset) return;
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace kestrova
