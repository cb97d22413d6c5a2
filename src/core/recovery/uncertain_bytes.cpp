/*
 * Counts the bytes of a row's file that may belong to another file and words that count for the
 * user, both steps depending on the row's locator type.
 */
#include "recovery/uncertain_bytes.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace kestrova {

std::uint64_t UncertainBytes(const FoundFile& file) {
    // Tested before the locators, so a row at 100% or with a negative condition gives 0 whatever
    // count its locator holds.
    if (file.conditionPercent < 0 || file.conditionPercent >= 100) return 0;
    if (const auto* assigned = file.Locator().As<AssignedClustersLocator>()) return assigned->uncertainBytes;
    if (const auto* carved = file.Locator().As<CarvedExtentLocator>()) return std::min(carved->unchecked, file.size);
    // Below 100% for a reason the restore tells in its own words.
    if (file.shortfall != RestoreShortfall::None || !file.Unreadable().empty()) return 0;
    // The fraction is dropped, so the uncertain share rounds up: 10 bytes at 33% keep 3 and leave
    // 7.
    const auto kept = static_cast<std::uint64_t>(static_cast<double>(file.size) * file.conditionPercent / 100.0);
    return file.size - std::min(kept, file.size);
}

std::u16string UncertainBytesText(const FoundFile& file, std::uint64_t uncertain) {
    // A count of 0 is worded like any other.
    if (file.Locator().As<CarvedExtentLocator>() != nullptr)
        return Widen(std::to_string(uncertain) + " of " + std::to_string(file.size) +
                     " bytes at the end of the file are not reached by its own structure; they may not be "
                     "this file's.");
    return UncertainBytesText(uncertain, file.size);
}

std::u16string UncertainBytesText(std::uint64_t uncertain, std::uint64_t total) {
    return Widen(std::to_string(uncertain) + " of " + std::to_string(total) +
                 " bytes of the file lie in clusters that other files use now; they may not be this file's.");
}

}  // namespace kestrova
