/*
 * Turns the row options of a command line into a scan request and a row filter. AddTo binds the
 * options to the struct's fields, CLI11 fills these while parsing, and Filter, Scan and Select
 * read them afterwards. Sizes, dates and type words stay plain text until Filter parses them, so a
 * malformed one is reported there and not while the option is read. The text of --find goes into
 * the filter applied to the finished rows, that of --find-exact into the scan itself.
 */
#include "row_selection.h"

#include <cctype>
#include <cstdio>

#include "base/text.h"

namespace kestrova::cli {

namespace {

struct TypeWord {
    const char* word;
    FileType type;
};

// The words are matched as typed, in lower case. ParseType's message and the help of --type repeat
// this list, so a new word belongs in all three.
constexpr TypeWord kTypeWords[] = {{"pictures", FileType::Pictures}, {"documents", FileType::Documents},
                                   {"video", FileType::Video},       {"audio", FileType::Audio},
                                   {"archives", FileType::Archives}, {"other", FileType::Other}};

FileType ParseType(const std::string& word) {
    for (const TypeWord& known : kTypeWords)
        if (word == known.word) return known.type;
    throw CLI::ValidationError("--type",
                               "'" + word + "' is none of pictures, documents, video, audio, archives, other");
}

// "700", "64K", "1M", "2GiB": bytes, the suffixes in steps of 1024 as the sizes are printed.
std::uint64_t ParseSize(const std::string& option, const std::string& text) {
    std::size_t at = 0;
    std::uint64_t value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        // Tested before the multiplication, which would wrap round silently. After
        // 1844674407370955161 a digit 5 still fits, giving exactly UINT64_MAX, while a 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) throw CLI::ValidationError(option, "'" + text + "' is too large");
        value = value * 10 + digit;
        ++at;
    }
    // Refuses text that doesn't begin with a digit, such as "K" or "-5". "1.5G" gets past here,
    // but its suffix ".5G" matches none below.
    if (at == 0) throw CLI::ValidationError(option, "takes a size such as 700, 64K, 5M or 2G");
    std::string suffix = text.substr(at);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int shift = 0;
    if (suffix == "" || suffix == "B")
        shift = 0;
    else if (suffix == "K" || suffix == "KB" || suffix == "KIB")
        shift = 10;
    else if (suffix == "M" || suffix == "MB" || suffix == "MIB")
        shift = 20;
    else if (suffix == "G" || suffix == "GB" || suffix == "GIB")
        shift = 30;
    else
        throw CLI::ValidationError(option, "takes a size such as 700, 64K, 5M or 2G");
    // Bits shifted out would be lost without an error. For G the largest value is 17179869183;
    // "2G" becomes 2 << 30 = 2147483648.
    if (shift > 0 && value > (UINT64_MAX >> shift)) throw CLI::ValidationError(option, "'" + text + "' is too large");
    return value << shift;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "2026-01-31": a day of the local calendar.
CalendarDate ParseDate(const std::string& option, const std::string& text) {
    int year = 0, month = 0, day = 0;
    char extra = 0;
    // The %c is there to catch leftovers: "2026-01-3x" has ten characters, but fills four fields
    // instead of three and is refused.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &extra) != 3)
        throw CLI::ValidationError(option, "takes a date as YYYY-MM-DD");
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes kDays. 2024-02-29 passes with 28 + 1 days;
    // 2026-02-29 does not.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0))
        throw CLI::ValidationError(option, "'" + text + "' is no day of the calendar");
    return {year, month, day};
}

}  // namespace

// CLI11 keeps references to the fields, so this object must stay alive and in place until parsing
// is over. verb opens the help of each option but --deep: "list only" gives "list only rows of at
// most this size".
void RowSelection::AddTo(CLI::App& command, const std::string& verb) {
    auto* loose = command.add_option("--find", find,
                                     verb +
                                         " rows whose name, short name or folder contains TEXT, without regard to "
                                         "case");
    auto* exact = command.add_option("--find-exact", findExact,
                                     verb +
                                         " rows whose name contains TEXT exactly as typed (on FAT the 8.3 name, "
                                         "upper-cased, with ? for its first letter), as the window's Find does");
    exact->excludes(loose);
    command.add_flag(
        "--deep", deep,
        "deep scan: also read the free space once, listing the files of orphaned folders (FAT, exFAT, ext) "
        "under /(orphaned folder N), the records of a previous NTFS file system under /(previous file "
        "system), and files recognised by their contents under /(carved); a volume no reader reads is "
        "read whole for these, a whole disk only outside its volumes");
    command.add_option("--type", types,
                       verb +
                           " rows of this type: pictures, documents, video, audio, archives, other "
                           "(by the name's extension; repeatable)");
    command.add_option("--min-size", minSize, verb + " rows of at least this size: 700, 64K, 5M, 2G (1024-based)");
    command.add_option("--max-size", maxSize, verb + " rows of at most this size");
    command.add_option("--since", since, verb + " rows modified on or after this local date (YYYY-MM-DD)");
    command.add_option("--until", until, verb + " rows modified on or before this local date (YYYY-MM-DD)");
    command.add_option("--min-condition", minCondition, verb + " rows whose condition is at least N percent")
        ->check(CLI::Range(0, 100));
}

// An option left empty keeps RowFilter's own default. The first malformed value throws, so no
// partly filled filter is returned.
RowFilter RowSelection::Filter() const {
    RowFilter filter;
    for (const std::string& word : types) filter.types.push_back(ParseType(word));
    if (!minSize.empty()) filter.minSize = ParseSize("--min-size", minSize);
    if (!maxSize.empty()) filter.maxSize = ParseSize("--max-size", maxSize);
    if (!since.empty()) filter.modifiedFrom = ParseDate("--since", since);
    if (!until.empty()) filter.modifiedTo = ParseDate("--until", until);
    filter.minCondition = minCondition;
    filter.SetText(FromUtf8(find));
    return filter;
}

ScanOptions RowSelection::Scan() const {
    ScanOptions scan;
    scan.depth = deep ? ScanDepth::Deep : ScanDepth::Normal;
    scan.filter = FromUtf8(findExact);
    return scan;
}

// The filter is built anew on each call, so a malformed option throws from here too.
std::vector<std::size_t> RowSelection::Select(const FoundFileIndex& rows) const { return SelectRows(rows, Filter()); }

}  // namespace kestrova::cli
