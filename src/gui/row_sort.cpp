#include "row_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

namespace kestrova::gui {

namespace {

// The Long name column names every row: the long name where the scan found one, else the
// listed name.
std::u16string_view LongNameOrName(const RowView& file) {
    return file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
}

// The time's fields in their order of significance, valid first, in 43 bits; nullopt for a time
// whose fields are past those bits (a row's own odd time), which is then sorted by comparison.
std::optional<std::uint64_t> TimeKey(const RowTime& time) {
    constexpr int kYearBias = 32768;
    if (time.second > 63 || time.minute > 63 || time.hour > 31 || time.day > 31 || time.month > 15) return std::nullopt;
    if (time.year < -kYearBias || time.year >= kYearBias) return std::nullopt;
    const auto year = static_cast<std::uint64_t>(time.year + kYearBias);
    return std::uint64_t{time.second} | (std::uint64_t{time.minute} << 6) | (std::uint64_t{time.hour} << 12) |
           (std::uint64_t{time.day} << 17) | (std::uint64_t{time.month} << 22) | (year << 26) |
           (std::uint64_t{time.valid ? 1U : 0U} << 42);
}

bool TimeLess(const RowTime& a, const RowTime& b) {
    return std::tie(a.valid, a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.valid, b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// Each folder table entry's place among the entries' paths; paths that compare equal share one.
std::vector<std::uint64_t> FolderRanks(const FoundFileIndex& index) {
    std::vector<std::uint32_t> entries(index.FolderEntries());
    std::iota(entries.begin(), entries.end(), std::uint32_t{0});
    std::stable_sort(entries.begin(), entries.end(), [&](std::uint32_t a, std::uint32_t b) {
        return NameLess(index.FolderPath(a), index.FolderPath(b));
    });
    std::vector<std::uint64_t> ranks(entries.size());
    std::uint64_t rank = 0;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        if (at > 0 && NameLess(index.FolderPath(entries[at - 1]), index.FolderPath(entries[at]))) ++rank;
        ranks[entries[at]] = rank;
    }
    return ranks;
}

// Sorts (key, row) pairs by key, equal keys in their order: least significant 16 bits first,
// passing over the digits every key shares.
void RadixSort(std::vector<std::pair<std::uint64_t, std::size_t>>& pairs) {
    constexpr std::size_t kDigitBits = 16, kDigits = 4;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
    for (auto& count : counts) count.fill(0);
    for (const auto& pair : pairs)
        for (std::size_t digit = 0; digit < kDigits; ++digit)
            ++counts[digit][(pair.first >> (digit * kDigitBits)) & (kBuckets - 1)];
    std::vector<std::pair<std::uint64_t, std::size_t>> other(pairs.size());
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
        auto& count = counts[digit];
        if (std::find(count.begin(), count.end(), pairs.size()) != count.end()) continue;
        std::size_t start = 0;
        for (std::size_t& bucket : count) start += std::exchange(bucket, start);
        for (const auto& pair : pairs) other[count[(pair.first >> (digit * kDigitBits)) & (kBuckets - 1)]++] = pair;
        pairs.swap(other);
    }
}

// One number per row whose order is the key's order, or nullopt where a row's key doesn't fit one.
std::optional<std::vector<std::pair<std::uint64_t, std::size_t>>> NumberKeys(const FoundFileIndex& index,
                                                                             std::size_t rows, SortKey key) {
    std::vector<std::pair<std::uint64_t, std::size_t>> pairs(rows);
    const std::vector<std::uint64_t> folderRanks =
        key == SortKey::Folder ? FolderRanks(index) : std::vector<std::uint64_t>{};
    for (std::size_t row = 0; row < rows; ++row) {
        std::uint64_t number = 0;
        if (key == SortKey::Folder) {
            number = folderRanks[index.FolderEntry(row)];
        } else {
            const RowView file = index[row];
            if (key == SortKey::Size) number = file.size;
            if (key == SortKey::Condition) number = static_cast<std::uint64_t>(file.conditionPercent + 128);
            if (key == SortKey::Time) {
                const std::optional<std::uint64_t> time = TimeKey(file.time);
                if (!time) return std::nullopt;
                number = *time;
            }
        }
        pairs[row] = {number, row};
    }
    return pairs;
}

AscendingRows FromPairs(const std::vector<std::pair<std::uint64_t, std::size_t>>& pairs) {
    AscendingRows sorted;
    sorted.rows.resize(pairs.size());
    sorted.startsRun.resize(pairs.size());
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        sorted.rows[at] = pairs[at].second;
        sorted.startsRun[at] = at == 0 || pairs[at].first != pairs[at - 1].first;
    }
    return sorted;
}

// Sorts by comparison, equal rows in scan order; the runs follow from the order.
template <typename Less>
AscendingRows SortByComparison(std::size_t rows, Less less) {
    AscendingRows sorted;
    sorted.rows.resize(rows);
    std::iota(sorted.rows.begin(), sorted.rows.end(), std::size_t{0});
    std::stable_sort(sorted.rows.begin(), sorted.rows.end(), less);
    sorted.startsRun.resize(rows);
    for (std::size_t at = 0; at < rows; ++at)
        sorted.startsRun[at] = at == 0 || less(sorted.rows[at - 1], sorted.rows[at]);
    return sorted;
}

char16_t Folded(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit; }

// A row's name in 16 bytes: a million of them, and their copy while they are sorted, are the
// sort's memory.
struct NameRef {
    const char16_t* text = nullptr;
    std::uint32_t size = 0;
    std::uint32_t row = 0;
    std::u16string_view name() const { return {text, size}; }
};

// Whether a's name sorts before b's, both names alike in their first `from` units.
bool NameLessFrom(const NameRef& a, const NameRef& b, std::size_t from) {
    return NameLess(a.name().substr(from), b.name().substr(from));
}

// A byte of the folded name as a bucket: 0 where the name has ended (the shorter name first),
// else the byte + 1; the high byte of a unit, then its low byte.
std::size_t BucketOf(const NameRef& ref, std::size_t byteDepth) {
    const std::size_t unit = byteDepth / 2;
    if (unit >= ref.size) return 0;
    const auto folded = static_cast<unsigned>(Folded(ref.text[unit]));
    return 1 + ((byteDepth % 2 == 0 ? folded >> 8 : folded) & 0xFFU);
}

// Names share long beginnings ("IMG_0", "file-1"): the rows go to buckets by one byte of their
// names at a time, keeping their order in each, so that a comparison never reads the bytes its
// bucket shares; small buckets are sorted by comparison from there.
void SortNamesFrom(NameRef* first, NameRef* last, std::size_t byteDepth, std::vector<NameRef>& scratch) {
    // Past this depth (names alike in their first 32 units) the bucket is compared instead: the
    // buckets' counts stay a few pages of stack however long the names are.
    constexpr std::size_t kDeepest = 64;
    constexpr std::ptrdiff_t kCompared = 48;
    constexpr std::size_t kBuckets = 257;
    if (last - first < 2) return;
    const auto count = static_cast<std::size_t>(last - first);
    std::array<std::size_t, kBuckets + 1> starts{};
    for (;; ++byteDepth) {
        if (last - first <= kCompared || byteDepth >= kDeepest) {
            const std::size_t from = byteDepth / 2;
            std::stable_sort(first, last,
                             [from](const NameRef& a, const NameRef& b) { return NameLessFrom(a, b, from); });
            return;
        }
        starts.fill(0);
        for (NameRef* ref = first; ref != last; ++ref) ++starts[BucketOf(*ref, byteDepth) + 1];
        // A byte every name here shares moves none of them.
        const std::size_t shared = BucketOf(*first, byteDepth);
        if (shared == 0 || starts[shared + 1] != count) break;
    }
    for (std::size_t bucket = 1; bucket <= kBuckets; ++bucket) starts[bucket] += starts[bucket - 1];
    scratch.resize(std::max(scratch.size(), count));
    std::array<std::size_t, kBuckets + 1> next = starts;
    for (NameRef* ref = first; ref != last; ++ref) scratch[next[BucketOf(*ref, byteDepth)]++] = *ref;
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(count), first);
    // Bucket 0 holds names that have ended: equal, already in scan order.
    for (std::size_t bucket = 1; bucket < kBuckets; ++bucket)
        SortNamesFrom(first + starts[bucket], first + starts[bucket + 1], byteDepth + 1, scratch);
}

// Whether two names sort as equals: compared from their ends, where names next to each other in
// the order mostly differ.
bool SameFoldedName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = a.size(); at > 0; --at)
        if (Folded(a[at - 1]) != Folded(b[at - 1])) return false;
    return true;
}

// The rows by a name column, equal names in scan order.
AscendingRows SortByName(const FoundFileIndex& index, std::size_t rows, SortKey column) {
    std::vector<NameRef> refs(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const RowView file = index[row];
        const std::u16string_view name = column == SortKey::Name ? file.name.view() : LongNameOrName(file);
        refs[row] = {name.data(), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(row)};
    }
    std::vector<NameRef> scratch;
    SortNamesFrom(refs.data(), refs.data() + refs.size(), 0, scratch);
    AscendingRows sorted;
    sorted.rows.resize(rows);
    sorted.startsRun.resize(rows);
    for (std::size_t at = 0; at < rows; ++at) {
        sorted.rows[at] = refs[at].row;
        sorted.startsRun[at] = at == 0 || !SameFoldedName(refs[at - 1].name(), refs[at].name());
    }
    return sorted;
}

}  // namespace

bool NameLess(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

AscendingRows SortAscending(const FoundFileIndex& index, std::size_t rows, SortKey key) {
    if (key == SortKey::Name || key == SortKey::LongName) return SortByName(index, rows, key);
    if (auto pairs = NumberKeys(index, rows, key)) {
        RadixSort(*pairs);
        return FromPairs(*pairs);
    }
    std::vector<RowTime> times(rows);
    for (std::size_t row = 0; row < rows; ++row) times[row] = index[row].time;
    return SortByComparison(rows, [&](std::size_t a, std::size_t b) { return TimeLess(times[a], times[b]); });
}

std::vector<std::size_t> Descending(const AscendingRows& ascending) {
    std::vector<std::size_t> rows;
    rows.reserve(ascending.rows.size());
    std::size_t end = ascending.rows.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && !ascending.startsRun[start]) --start;
        rows.insert(rows.end(), ascending.rows.begin() + static_cast<std::ptrdiff_t>(start),
                    ascending.rows.begin() + static_cast<std::ptrdiff_t>(end));
        end = start;
    }
    return rows;
}

}  // namespace kestrova::gui
