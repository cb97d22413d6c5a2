/*
 * Converts text between UTF-16 and UTF-8, putting U+FFFD where a unit or byte sequence cannot be
 * decoded instead of reporting an error. Each direction first decodes a whole code point, then
 * passes it to an append helper that encodes it in the other form. System error texts take the
 * same route into UTF-16.
 */
#include "base/text.h"

#include <cstring>

namespace kestrova {

namespace {

// The lead byte's high bits tell the length and each later byte carries six bits: U+20AC becomes
// E2 82 AC. The caller must pass a code point no higher than U+10FFFF.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // The 20 bits left are split in two halves: U+1F600 leaves 0xF600, which gives D83D and
        // DE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so such text does not convert
            // back to the same units.
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = lead < 0x80           ? 0
                            : (lead >> 5) == 0x06 ? 1
                            : (lead >> 4) == 0x0E ? 2
                            : (lead >> 3) == 0x1E ? 3
                                                  : 4;  // a stray continuation byte or 0xF8..0xFF
        // Also catches a sequence cut off by the end of the text, which keeps text[i + k] below in
        // range: a three-byte lead with only two bytes left is replaced.
        if (extra == 4 || extra >= text.size() - i) {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        char32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : extra == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
        bool valid = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            // Only the lead byte is skipped, so bytes after it are decoded afresh: E2 28 41 gives
            // U+FFFD, then "(A".
            ++i;
            continue;
        }
        AppendUtf16(out, code);
        i += extra + 1;
    }
    return out;
}

std::u16string Widen(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    // Going through unsigned char stops sign extension: byte 0xE9 gives 0x00E9, not 0xFFE9. Bytes
    // are not decoded, so UTF-8 beyond ASCII needs FromUtf8.
    for (char c : ascii) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string SystemErrorText(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0') return u"Unknown error " + Widen(std::to_string(code));
    return FromUtf8(text);
}

}  // namespace kestrova
