#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/format_text.h"
#include "base/text.h"
#include "recovery/found_file_export.h"
#include "terminal_text.h"

namespace kestrova::cli {

std::string JsonString(std::u16string_view text) { return JsonQuoted(text); }

namespace {

// The size and time texts hold digits, blanks and ASCII signs only.
void AppendAscii(std::string& out, std::u16string_view text) {
    char ascii[64];
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t count = std::min(text.size() - done, sizeof ascii);
        for (std::size_t i = 0; i < count; ++i) ascii[i] = static_cast<char>(text[done + i]);
        out.append(ascii, count);
        done += count;
    }
}

// Most names are printable ASCII, which is its own UTF-8; any other name goes through the
// converter, which shows control characters as escapes.
void AppendName(std::string& out, std::u16string_view name) {
    for (char16_t c : name) {
        if (c >= 0x80 || NeedsTerminalEscape(c)) {
            AppendTerminalText(out, name);
            return;
        }
    }
    AppendAscii(out, name);
}

bool SameTime(const RowTime& a, const RowTime& b) {
    return a.valid == b.valid && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// The time text of the row before, kept: rows found together mostly share their time.
void AppendTimeText(std::string& out, const RowTime& time) {
    thread_local RowTime lastTime;
    thread_local std::string lastText;
    if (!SameTime(time, lastTime)) {
        lastText.clear();
        AppendAscii(lastText, FormatTimeText(time));
        lastTime = time;
    }
    out += lastText;
}

// The size as the window's list shows it, with the units' binary names: the list's "KB" is
// 1024 bytes, which a terminal user reads beside tools that say KiB. Larger sizes go on to GiB.
void AppendSizeText(std::string& out, std::uint64_t size) {
    struct Unit {
        std::uint64_t bytes;
        const char* name;
    };
    constexpr Unit kUnits[] = {{1ULL << 30, " GiB"}, {1ULL << 20, " MiB"}, {1ULL << 10, " KiB"}, {1, " "}};
    for (const Unit& unit : kUnits) {
        if (size < unit.bytes && unit.bytes > 1) continue;
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, size / unit.bytes).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        out += unit.name;
        return;
    }
}

}  // namespace

void AppendRowLine(std::string& line, const RowView& file, std::size_t rowNumber) {
    char number[24];
    char* end = std::to_chars(number, number + sizeof number, rowNumber).ptr;
    *end++ = '\t';
    line.append(number, end);
    AppendName(line, file.name);
    line += '\t';
    AppendSizeText(line, file.size);
    line += '\t';
    AppendTimeText(line, file.time);
    line += '\t';
    AppendName(line, file.folder);
    line += '\t';
    AppendName(line, file.longName);
    line += '\t';
    AppendName(line, FormatConditionText(file.conditionPercent));
}

std::string RowLine(const RowView& file, std::size_t rowNumber) {
    std::string line;
    AppendRowLine(line, file, rowNumber);
    return line;
}

}  // namespace kestrova::cli
