#include "rows/row_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kestrova {

void RowText::Assign(std::u16string_view text) {
    // A row's name is at most 255 units on both file systems; anything past 4 G units is cut
    // rather than wrapped.
    const std::size_t size = std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max());
    if (size <= kInlineUnits) {
        // memmove: text may be this object's own inline bytes; the heap is let go only after.
        if (size != 0) std::memmove(inline_, text.data(), size * sizeof(char16_t));
        heap_.reset();
    } else {
        auto heap = std::make_unique_for_overwrite<char16_t[]>(size);
        std::memcpy(heap.get(), text.data(), size * sizeof(char16_t));
        heap_ = std::move(heap);
    }
    size_ = static_cast<std::uint32_t>(size);
}

void RowText::TakeFrom(RowText& other) noexcept {
    heap_ = std::move(other.heap_);
    if (!heap_) std::memcpy(inline_, other.inline_, other.size_ * sizeof(char16_t));
    size_ = other.size_;
    other.size_ = 0;
}

}  // namespace kestrova
