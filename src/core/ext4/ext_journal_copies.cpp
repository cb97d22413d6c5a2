/*
 * Builds an index from block number to journal offsets on the first call to Copies and caches it,
 * unless Keep has filled the cache already.
 */
#include "ext4/ext_journal_copies.h"

#include <algorithm>
#include <map>
#include <memory>

namespace kestrova {

ExtBlockCopies ExtLoggedCopies(const std::vector<Ext4LoggedBlock>& logged) {
    auto byBlock = std::make_shared<std::map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint64_t>>>>();
    for (const Ext4LoggedBlock& copy : logged) (*byBlock)[copy.fsBlock].push_back({copy.sequence, copy.copyOffset});
    // The sort is stable, so copies with the same sequence keep the order logged gave them.
    for (auto& [block, copies] : *byBlock)
        std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The lambda shares ownership of the map, so it works after this call returns.
    return [byBlock](std::uint64_t block) {
        std::vector<std::uint64_t> offsets;
        const auto found = byBlock->find(block);
        if (found != byBlock->end())
            for (const auto& copy : found->second) offsets.push_back(copy.second);
        return offsets;
    };
}

const ExtBlockCopies& ExtJournalCopies::Copies() {
    if (copies_) return *copies_;
    // Set before any read, so a failed attempt is remembered too and not repeated for every file.
    copies_.emplace();
    if (geometry_.journalInode == 0) return *copies_;
    auto groups = ReadExt4GroupBitmaps(volume_, geometry_);
    if (groups.ok()) *copies_ = ExtLoggedCopies(ReadExt4JournalOf(volume_, geometry_, *groups).copies);
    return *copies_;
}

}  // namespace kestrova
