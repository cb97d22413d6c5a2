/*
 * Converts text to UTF-8 for a terminal, copying plain runs whole and writing an escape for each
 * unit that NeedsTerminalEscape picks out.
 */
#include "terminal_text.h"

#include "base/text.h"

namespace kestrova::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string& out, char16_t unit) {
    if (unit == u'\\') {
        out += "\\\\";
        return;
    }
    out += unit < 0x80 ? "\\x" : "\\u00";
    out += kHexDigits[(unit >> 4) & 0xF];
    out += kHexDigits[unit & 0xF];
}

}  // namespace

void AppendTerminalText(std::string& out, std::u16string_view text) {
    std::size_t plainStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!NeedsTerminalEscape(text[i])) continue;
        // No escaped unit is a surrogate, so a run never ends inside a surrogate pair.
        out += ToUtf8(text.substr(plainStart, i - plainStart));
        AppendEscape(out, text[i]);
        plainStart = i + 1;
    }
    out += ToUtf8(text.substr(plainStart));
}

std::string TerminalText(std::u16string_view text) {
    std::string out;
    AppendTerminalText(out, text);
    return out;
}

std::string TerminalTextUtf8(std::string_view text) { return TerminalText(FromUtf8(text)); }

}  // namespace kestrova::cli
