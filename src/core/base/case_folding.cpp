#include "base/case_folding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kestrova {

namespace {

struct Folding {
    char32_t from;
    char32_t to;
};

constexpr Folding kFoldings[] = {
#include "base/case_folding_table.inc"
};

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendCodePoint(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out += static_cast<char16_t>(codePoint);
        return;
    }
    const char32_t offset = codePoint - 0x10000;
    out += static_cast<char16_t>(0xD800 + (offset >> 10));
    out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

}  // namespace

char32_t FoldCodePoint(char32_t codePoint) {
    // ASCII is nearly every name's every unit: no search for it.
    if (codePoint < 0x80) return codePoint >= U'A' && codePoint <= U'Z' ? codePoint + (U'a' - U'A') : codePoint;
    const auto found = std::lower_bound(std::begin(kFoldings), std::end(kFoldings), codePoint,
                                        [](const Folding& folding, char32_t value) { return folding.from < value; });
    return found != std::end(kFoldings) && found->from == codePoint ? found->to : codePoint;
}

void AppendFolded(std::u16string_view text, std::u16string& out) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (IsHighSurrogate(unit) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
            const char32_t codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                       (static_cast<char32_t>(text[at + 1]) - 0xDC00);
            AppendCodePoint(FoldCodePoint(codePoint), out);
            ++at;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            out += unit;
        } else {
            AppendCodePoint(FoldCodePoint(unit), out);
        }
    }
}

std::u16string FoldCase(std::u16string_view text) {
    std::u16string folded;
    folded.reserve(text.size());
    AppendFolded(text, folded);
    return folded;
}

bool ContainsFolded(std::u16string_view text, std::u16string_view foldedNeedle, std::u16string& scratch) {
    if (foldedNeedle.empty()) return true;
    if (text.size() < foldedNeedle.size()) return false;
    scratch.clear();
    AppendFolded(text, scratch);
    return scratch.find(foldedNeedle) != std::u16string::npos;
}

}  // namespace kestrova
