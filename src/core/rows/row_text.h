// The text of a row's name. Names up to kInlineUnits UTF-16 units, nearly all real ones, are
// held inside the row itself, so listing a million rows makes no memory allocation (and on a
// virtual machine no page fault) per name; a longer name goes to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

class RowText {
public:
    static constexpr std::size_t kInlineUnits = 26;  // the whole object is 64 bytes

    RowText() noexcept = default;
    RowText(std::u16string_view text) { Assign(text); }                          // NOLINT(google-explicit-constructor)
    RowText(const std::u16string& text) : RowText(std::u16string_view(text)) {}  // NOLINT(google-explicit-constructor)
    RowText(const char16_t* text) : RowText(std::u16string_view(text)) {}        // NOLINT(google-explicit-constructor)
    RowText(const RowText& other) : RowText(other.view()) {}
    RowText(RowText&& other) noexcept { TakeFrom(other); }
    RowText& operator=(const RowText& other) {
        if (this != &other) Assign(other.view());
        return *this;
    }
    RowText& operator=(RowText&& other) noexcept {
        if (this != &other) TakeFrom(other);
        return *this;
    }
    RowText& operator=(std::u16string_view text) {
        Assign(text);
        return *this;
    }
    RowText& operator=(const std::u16string& text) { return *this = std::u16string_view(text); }
    RowText& operator=(const char16_t* text) { return *this = std::u16string_view(text); }
    ~RowText() = default;

    const char16_t* data() const { return heap_ ? heap_.get() : inline_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::u16string_view view() const { return {data(), size_}; }
    operator std::u16string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
    std::u16string str() const { return std::u16string(view()); }

    friend bool operator==(const RowText& a, std::u16string_view b) { return a.view() == b; }

private:
    // text may lie inside this object's own bytes.
    void Assign(std::u16string_view text);
    void TakeFrom(RowText& other) noexcept;

    std::unique_ptr<char16_t[]> heap_;  // the text when it is longer than kInlineUnits
    char16_t inline_[kInlineUnits] = {};
    std::uint32_t size_ = 0;
};

}  // namespace kestrova
