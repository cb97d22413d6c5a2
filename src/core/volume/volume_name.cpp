/*
 * Turns typed text into a volume name and back. ParseVolumeName splits at the last '#' or '@' and
 * keeps the whole text as a file name whenever the split does not hold, so parsing has no failure
 * result. The factories zero the number that their kind does not use, so the defaulted comparison
 * finds equal names equal.
 */
#include "volume/volume_name.h"

#include <sys/stat.h>

#include <limits>
#include <optional>
#include <string_view>

namespace kestrova {

namespace {

// Partition numbers stay small; nine digits cannot overflow an unsigned.
constexpr std::size_t kMaxPartitionDigits = 9;

// A dangling symbolic link counts as absent, because stat follows links.
bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The number that digits (and nothing else) spell, when it fits in limit.
std::optional<std::uint64_t> ParseDigits(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        const auto value = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, so the number never passes limit or wraps: with limit 25 and
        // number 2, a digit 5 is taken (20 / 10 = 2) and a 6 refused (19 / 10 = 1). limit must be
        // at least 9, or the subtraction itself could wrap.
        if (number > (limit - value) / 10) return std::nullopt;
        number = number * 10 + value;
    }
    return number;
}

}  // namespace

VolumeName VolumeName::WholeFile(std::string file) { return VolumeName{std::move(file), Kind::Whole, 0, 0}; }

VolumeName VolumeName::PartitionOf(std::string file, unsigned number) {
    return VolumeName{std::move(file), Kind::Partition, number, 0};
}

VolumeName VolumeName::OffsetIn(std::string file, std::uint64_t start) {
    return VolumeName{std::move(file), Kind::Offset, 0, start};
}

std::string VolumeName::Text() const {
    switch (kind) {
        case Kind::Partition:
            return file + "#" + std::to_string(partition);
        case Kind::Offset:
            return file + "@" + std::to_string(start);
        case Kind::Whole:
            break;
    }
    return file;
}

std::string VolumeName::ShortText() const {
    VolumeName shorter = *this;
    const std::size_t slash = file.find_last_of('/');
    // A path ending in a slash keeps its folders, as nothing would be left to show.
    if (slash != std::string::npos && slash + 1 < file.size()) shorter.file = file.substr(slash + 1);
    return shorter.Text();
}

VolumeName ParseVolumeName(const std::string& typed) {
    const std::size_t mark = typed.find_last_of("#@");
    // A mark in first place has no file name before it.
    if (mark == std::string::npos || mark == 0 || PathExists(typed)) return VolumeName::WholeFile(typed);
    const std::string_view digits = std::string_view(typed).substr(mark + 1);
    std::string file = typed.substr(0, mark);
    if (typed[mark] == '#') {
        // Leading zeros count too: "a#0000000001" has ten digits and stays a file name.
        if (digits.size() > kMaxPartitionDigits) return VolumeName::WholeFile(typed);
        auto number = ParseDigits(digits, std::numeric_limits<unsigned>::max());
        if (!number) return VolumeName::WholeFile(typed);
        return VolumeName::PartitionOf(std::move(file), static_cast<unsigned>(*number));
    }
    auto start = ParseDigits(digits, std::numeric_limits<std::uint64_t>::max());
    if (!start) return VolumeName::WholeFile(typed);
    return VolumeName::OffsetIn(std::move(file), *start);
}

}  // namespace kestrova
