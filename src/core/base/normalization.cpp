#include "base/normalization.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace kestrova {

namespace {

struct Decomposition {
    char32_t code;
    char32_t first;
    char32_t second;  // 0: a singleton
};

struct CombiningClass {
    char32_t code;
    std::uint8_t value;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composed;
};

constexpr Decomposition kDecompositions[] = {
#define KESTROVA_DECOMPOSITIONS
#include "base/normalization_table.inc"
#undef KESTROVA_DECOMPOSITIONS
};

constexpr CombiningClass kCombiningClasses[] = {
#define KESTROVA_COMBINING_CLASSES
#include "base/normalization_table.inc"
#undef KESTROVA_COMBINING_CLASSES
};

constexpr Composition kCompositions[] = {
#define KESTROVA_COMPOSITIONS
#include "base/normalization_table.inc"
#undef KESTROVA_COMPOSITIONS
};

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kSyllableBase = 0xAC00, kLeadBase = 0x1100, kVowelBase = 0x1161, kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

std::uint8_t ClassOf(char32_t code) {
    const auto found = std::lower_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), code,
                                        [](const CombiningClass& entry, char32_t value) { return entry.code < value; });
    return found != std::end(kCombiningClasses) && found->code == code ? found->value : 0;
}

void Decompose(char32_t code, std::vector<char32_t>& out) {
    if (code >= kSyllableBase && code < kSyllableBase + kSyllableCount) {
        const char32_t index = code - kSyllableBase;
        out.push_back(kLeadBase + index / (kVowelCount * kTrailCount));
        out.push_back(kVowelBase + index % (kVowelCount * kTrailCount) / kTrailCount);
        if (index % kTrailCount != 0) out.push_back(kTrailBase + index % kTrailCount);
        return;
    }
    const auto found = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), code,
                                        [](const Decomposition& entry, char32_t value) { return entry.code < value; });
    if (found == std::end(kDecompositions) || found->code != code) {
        out.push_back(code);
        return;
    }
    Decompose(found->first, out);
    if (found->second != 0) Decompose(found->second, out);
}

// The code point first and second compose to, or 0.
char32_t Compose(char32_t first, char32_t second) {
    if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
        second < kVowelBase + kVowelCount)
        return kSyllableBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
    if (first >= kSyllableBase && first < kSyllableBase + kSyllableCount &&
        (first - kSyllableBase) % kTrailCount == 0 && second > kTrailBase && second < kTrailBase + kTrailCount)
        return first + (second - kTrailBase);
    const auto found = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), std::pair{first, second},
                                        [](const Composition& entry, const std::pair<char32_t, char32_t>& value) {
                                            return std::pair{entry.first, entry.second} < value;
                                        });
    return found != std::end(kCompositions) && found->first == first && found->second == second ? found->composed : 0;
}

// The marks after each starter in the order of their classes (a stable sort: equal classes
// keep their order).
void OrderMarks(std::vector<char32_t>& codes) {
    for (std::size_t at = 1; at < codes.size(); ++at) {
        const std::uint8_t value = ClassOf(codes[at]);
        if (value == 0) continue;
        for (std::size_t back = at; back > 0; --back) {
            const std::uint8_t before = ClassOf(codes[back - 1]);
            if (before == 0 || before <= value) break;
            std::swap(codes[back - 1], codes[back]);
        }
    }
}

std::vector<char32_t> Composed(const std::vector<char32_t>& codes) {
    std::vector<char32_t> out;
    out.reserve(codes.size());
    std::ptrdiff_t starter = -1;
    int lastClass = 0;
    for (char32_t code : codes) {
        const int value = ClassOf(code);
        // A mark composes with the starter unless a mark of its class or a starter lies between.
        if (starter >= 0 && (out.size() == static_cast<std::size_t>(starter) + 1 || lastClass < value)) {
            if (const char32_t composed = Compose(out[static_cast<std::size_t>(starter)], code)) {
                out[static_cast<std::size_t>(starter)] = composed;
                continue;
            }
        }
        if (value == 0) starter = static_cast<std::ptrdiff_t>(out.size());
        lastClass = value;
        out.push_back(code);
    }
    return out;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool MayNeedComposition(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit >= 0x0300; });
}

void AppendNfc(std::u16string_view text, std::u16string& out) {
    std::vector<char32_t> codes;
    codes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (IsHigh(unit) && at + 1 < text.size() && IsLow(text[at + 1])) {
            Decompose(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00u), codes);
            ++at;
        } else if (IsHigh(unit) || IsLow(unit)) {
            codes.push_back(unit);  // unpaired: no table has it
        } else {
            Decompose(unit, codes);
        }
    }
    OrderMarks(codes);
    for (char32_t code : Composed(codes)) {
        if (code < 0x10000) {
            out += static_cast<char16_t>(code);
        } else {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
}

std::u16string ToNfc(std::u16string_view text) {
    std::u16string out;
    if (!MayNeedComposition(text)) return std::u16string(text);
    AppendNfc(text, out);
    return out;
}

}  // namespace kestrova
