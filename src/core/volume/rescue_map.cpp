/*
 * Keeps a gapless run of byte ranges with a status each, and beside it the byte count of each
 * status. Mark changes a built map: it cuts areas at both ends of the range, replaces what lies
 * between and joins equal neighbours, so adjacent areas differ in status once it returns. SplitAt
 * and MergeAround only move borders and leave totals_ alone, whose sum stays size_. Parse builds
 * the same structure from mapfile text, one area at a time, and Format writes it out again.
 */
#include "volume/rescue_map.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace kestrova {

namespace {

// The positions are those of totals_. A new status needs a case here and a wider totals_, or its
// bytes would be counted as NonTried.
std::size_t StatusIndex(AreaStatus status) {
    switch (status) {
        case AreaStatus::NonTried:
            return 0;
        case AreaStatus::NonTrimmed:
            return 1;
        case AreaStatus::NonScraped:
            return 2;
        case AreaStatus::BadSector:
            return 3;
        case AreaStatus::Finished:
            return 4;
    }
    return 0;
}

// The enum's values are the characters themselves, so a cast compares them. The list has to name
// each status: one left out would be written by Format but refused by Parse.
std::optional<AreaStatus> AreaStatusOf(std::string_view token) {
    if (token.size() != 1) return std::nullopt;
    for (AreaStatus status : {AreaStatus::NonTried, AreaStatus::NonTrimmed, AreaStatus::NonScraped,
                              AreaStatus::BadSector, AreaStatus::Finished})
        if (static_cast<char>(status) == token[0]) return status;
    return std::nullopt;
}

std::optional<RescuePhase> PhaseOf(std::string_view token) {
    if (token.size() != 1) return std::nullopt;
    for (RescuePhase phase : {RescuePhase::Copying, RescuePhase::Trimming, RescuePhase::Scraping, RescuePhase::Retrying,
                              RescuePhase::Filling, RescuePhase::Generating, RescuePhase::Finished})
        if (static_cast<char>(phase) == token[0]) return phase;
    return std::nullopt;
}

// "0x1F00" or "7936"; nothing for anything else, an overflow included.
std::optional<std::uint64_t> ParseNumber(std::string_view token) {
    unsigned base = 10;
    // A bare "0x" is too short for this test, goes on as decimal and fails at the x. A leading
    // zero does not mean octal: "010" is ten.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        token.remove_prefix(2);
    }
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Tests value * base + digit before computing it. In decimal, 1844674407370955161 may
        // still take a final 5, which gives UINT64_MAX, but not a 6.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

Error BadLine(std::size_t lineNumber, const std::string& why) {
    return SystemError(EINVAL, "map line " + std::to_string(lineNumber) + ": " + why);
}

}  // namespace

RescueMap::RescueMap(std::uint64_t size) : size_(size) {
    // Size 0 leaves areas_ empty. Otherwise there is an area at key 0, which SplitAt and FindArea
    // rely on when they step back from upper_bound.
    if (size_ > 0) {
        areas_[0] = {size_, AreaStatus::NonTried};
        Total(AreaStatus::NonTried) = size_;
    }
}

std::uint64_t& RescueMap::Total(AreaStatus status) { return totals_[StatusIndex(status)]; }

std::uint64_t RescueMap::Bytes(AreaStatus status) const { return totals_[StatusIndex(status)]; }

std::uint64_t RescueMap::FailedBytes() const {
    return Bytes(AreaStatus::NonTrimmed) + Bytes(AreaStatus::NonScraped) + Bytes(AreaStatus::BadSector);
}

void RescueMap::SplitAt(std::uint64_t offset) {
    auto holder = std::prev(areas_.upper_bound(offset));
    if (holder->first == offset) return;
    const std::uint64_t before = offset - holder->first;
    // The right part is written first because it needs the holder's old size; inserting into a
    // std::map leaves holder valid.
    areas_[offset] = {holder->second.size - before, holder->second.status};
    holder->second.size = before;
}

void RescueMap::MergeAround(std::uint64_t offset) {
    auto area = areas_.find(offset);
    if (area == areas_.end()) return;
    // The next area is absorbed first, because joining with the previous one erases area and
    // invalidates its iterator.
    auto next = std::next(area);
    if (next != areas_.end() && next->second.status == area->second.status) {
        area->second.size += next->second.size;
        areas_.erase(next);
    }
    if (area != areas_.begin()) {
        auto previous = std::prev(area);
        if (previous->second.status == area->second.status) {
            previous->second.size += area->second.size;
            areas_.erase(area);
        }
    }
}

void RescueMap::Mark(std::uint64_t offset, std::uint64_t length, AreaStatus status) {
    if (offset >= size_ || length == 0) return;
    if (length > size_ - offset) length = size_ - offset;
    const std::uint64_t end = offset + length;
    SplitAt(offset);
    // At end == size_ there is nothing to cut, and a split there would add an area of zero bytes.
    if (end < size_) SplitAt(end);
    auto area = areas_.find(offset);
    // After the cuts, the areas from offset up to end lie wholly inside the range. On a fresh map
    // of 1000 bytes, Mark(200, 300, Finished) leaves 0-199 and 500-999 NonTried and 200-499
    // Finished, with totals of 700 and 300.
    while (area != areas_.end() && area->first < end) {
        Total(area->second.status) -= area->second.size;
        area = areas_.erase(area);
    }
    areas_[offset] = {length, status};
    Total(status) += length;
    MergeAround(offset);
}

std::optional<RescueArea> RescueMap::FindArea(AreaStatus status, std::uint64_t from) const {
    if (from >= size_) return std::nullopt;
    // Starts at the area that holds from. A BadSector area of 4096 bytes at 4096, asked for from
    // 5000, comes back as 3192 bytes at 5000.
    for (auto area = std::prev(areas_.upper_bound(from)); area != areas_.end(); ++area) {
        if (area->second.status != status) continue;
        const std::uint64_t end = area->first + area->second.size;
        const std::uint64_t start = area->first < from ? from : area->first;
        return RescueArea{start, end - start, status};
    }
    return std::nullopt;
}

std::vector<RescueArea> RescueMap::Areas() const {
    std::vector<RescueArea> list;
    list.reserve(areas_.size());
    for (const auto& [offset, extent] : areas_) list.push_back({offset, extent.size, extent.status});
    return list;
}

std::string RescueMap::Format() const {
    std::string text =
        "# Rescue map written by Kestrova File Recovery, in GNU ddrescue's mapfile format.\n"
        "# current_pos  current_status  current_pass\n";
    char line[80];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %u\n", currentPosition,
                  static_cast<char>(currentPhase), currentPass);
    text += line;
    text += "#      pos        size  status\n";
    for (const auto& [offset, extent] : areas_) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", offset, extent.size,
                      static_cast<char>(extent.status));
        text += line;
    }
    return text;
}

Result<RescueMap> RescueMap::Parse(std::string_view text) {
    RescueMap map(0);
    bool statusSeen = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Comment and blank lines count too, so an error names the line's place in the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> words = Words(line);
        if (words.empty() || words[0].front() == '#') continue;
        if (!statusSeen) {
            // The pass number came later to the format; a status line without it is pass 1.
            if (words.size() != 2 && words.size() != 3) return BadLine(lineNumber, "a status line has 2 or 3 fields");
            auto position = ParseNumber(words[0]);
            auto phase = PhaseOf(words[1]);
            auto pass = words.size() == 3 ? ParseNumber(words[2]) : std::optional<std::uint64_t>(1);
            if (!position || !phase || !pass || *pass > UINT32_MAX) return BadLine(lineNumber, "bad status line");
            map.currentPosition = *position;
            map.currentPhase = *phase;
            map.currentPass = static_cast<unsigned>(*pass);
            statusSeen = true;
            continue;
        }
        if (words.size() != 3) return BadLine(lineNumber, "an area line has 3 fields");
        auto offset = ParseNumber(words[0]);
        auto size = ParseNumber(words[1]);
        auto status = AreaStatusOf(words[2]);
        if (!offset || !size || !status) return BadLine(lineNumber, "bad area line");
        // Gaps and overlaps would leave bytes with no state or two; an empty area would be a
        // key that the next area overwrites.
        if (*offset != map.size_) return BadLine(lineNumber, "the area does not start where the last one ended");
        if (*size == 0) return BadLine(lineNumber, "an empty area");
        if (*size > UINT64_MAX - *offset) return BadLine(lineNumber, "the area ends beyond 2^64");
        map.areas_[*offset] = {*size, *status};
        map.Total(*status) += *size;
        // size_ is the end of the areas read so far, and so the offset the next line must have: 0
        // at first, 0x117000 after an area of that size.
        map.size_ = *offset + *size;
        // A mapfile may spread one status over several adjacent lines; joining them gives the form
        // that Mark keeps.
        map.MergeAround(*offset);
    }
    // A status line with no areas after it is accepted and gives a map of size 0.
    if (!statusSeen) return SystemError(EINVAL, "the map has no status line");
    return map;
}

}  // namespace kestrova
