// Names as a terminal may show them. A deleted file's name comes from the disk and may hold
// any character: an ESC sequence in it would retitle or repaint the user's terminal, and a
// newline would split a row. Text meant for a terminal shows such characters as escapes:
// C0 controls (U+0000-U+001F) and DEL as \xHH, C1 controls (U+0080-U+009F) as \u00HH, and the
// backslash itself as \\, so that every shown name reads back to exactly one name.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::cli {

// True for a character that is shown as an escape.
constexpr bool NeedsTerminalEscape(char16_t unit) {
    return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F) || unit == u'\\';
}

// text as UTF-8 with those escapes, appended to out.
void AppendTerminalText(std::string& out, std::u16string_view text);
std::string TerminalText(std::u16string_view text);
// The same for text that is already UTF-8 (a path given on the command line, a system text).
std::string TerminalTextUtf8(std::string_view text);

}  // namespace kestrova::cli
