/*
 * Turns the text of mountinfo into entries of device numbers, mount point and source.
 * ReadMountTable loads the whole file and hands it to ParseMountInfo, which takes one line at a
 * time, splits it at blanks and decodes the octal escapes afterwards. A line that lacks a needed
 * part is dropped without stopping the rest, so only a file that can't be opened is an error.
 */
#include "disks/mount_table.h"

#include <fstream>
#include <sstream>

namespace kestrova {

namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// A run of blanks counts as one separator, so no field is empty. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

bool ParseNumber(std::string_view text, std::uint32_t& value) {
    // Nine digits reach 999,999,999 at most, which fits 32 bits, so the loop can't overflow.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

// "254:0" into its two numbers.
bool ParseDeviceNumbers(std::string_view text, std::uint32_t& major, std::uint32_t& minor) {
    // "254:0:1" fails, since the part after the first colon is not all digits. The major number
    // may be set by then, so a caller must drop both on false.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return ParseNumber(text.substr(0, colon), major) && ParseNumber(text.substr(colon + 1), minor);
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            decoded.push_back(static_cast<char>(value & 0xFF));
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

// A line: id, parent id, major:minor, root, mount point, options, optional fields ending
// with "-", then the file-system type, the source and the super options.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string_view> fields = SplitFields(text.substr(at, end - at));
        at = end + 1;
        if (fields.size() < 7) continue;
        MountEntry entry;
        if (!ParseDeviceNumbers(fields[2], entry.major, entry.minor)) continue;
        // Decoding has to follow the split, or a blank in a folder's name would break the field in
        // two.
        entry.mountPoint = DecodeMountField(fields[4]);
        // The number of optional fields varies, so the "-" is searched for from index 6. With one
        // optional field it is at 7 and the source at 9.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // This also catches a line without "-", where separator has run to fields.size().
        if (separator + 2 >= fields.size()) continue;
        entry.source = DecodeMountField(fields[separator + 2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::vector<MountEntry>> ReadMountTable(const std::string& mountInfoPath) {
    std::ifstream in(mountInfoPath);
    // A failed stream need not set errno, so ENOENT stands in for 0.
    if (!in) return SystemError(errno != 0 ? errno : ENOENT, "open " + mountInfoPath);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

}  // namespace kestrova
