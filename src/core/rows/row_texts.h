// Where compact rows keep their texts: the names in one arena of large blocks that never move, the
// folders once per folder in a table. Views handed out stay valid until Clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/huge_pages.h"

namespace kestrova {

// A row's name and long name, one after the other, each after its length (one unit below
// 0x8000, else two).
class NameArena {
public:
    // Whether a name and long name of these lengths fit one block (every real name does).
    static bool Fits(std::size_t nameUnits, std::size_t longNameUnits);
    // Where the pair was put; Fits must hold.
    std::uint32_t Add(std::u16string_view name, std::u16string_view longName);
    std::u16string_view Name(std::uint32_t at) const;
    std::u16string_view LongName(std::uint32_t at) const;
    void Clear();
    std::size_t BytesHeld() const { return blocks_.size() * kBlockUnits * sizeof(char16_t); }

    static constexpr std::size_t kBlockUnits = std::size_t{1} << 20;  // 2 MiB of text

private:
    static std::size_t LengthUnits(std::size_t units) { return units < 0x8000 ? 1 : 2; }
    const char16_t* At(std::uint32_t at) const { return blocks_[at / kBlockUnits].get() + at % kBlockUnits; }
    static std::u16string_view Read(const char16_t* at);
    char16_t* Put(char16_t* at, std::u16string_view text);

    // Each block in huge-page-hinted memory, as the rows' chunks are: names filled one 4 KiB page
    // at a time cost a page fault per 100 rows.
    std::vector<std::unique_ptr<char16_t[], FreeDeleter>> blocks_;
    std::size_t used_ = 0;  // units taken, over all blocks (a pair never spans two)
};

// Each folder path and NTFS parent reference pair once: the rows of one folder share its entry.
class FolderTable {
public:
    FolderTable();
    std::uint32_t Intern(std::u16string_view path, std::uint64_t parentReference);
    std::u16string_view Path(std::uint32_t entry) const { return entries_[entry].path; }
    std::uint64_t ParentReference(std::uint32_t entry) const { return entries_[entry].parentReference; }
    std::size_t size() const { return entries_.size(); }
    void Clear();

private:
    struct Entry {
        std::u16string path;
        std::uint64_t parentReference = 0;
    };
    struct Key {
        std::u16string_view path;
        std::uint64_t parentReference;
        bool operator==(const Key& other) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::u16string_view>()(key.path) ^ (key.parentReference * 0x9E3779B97F4A7C15ULL);
        }
    };

    std::deque<Entry> entries_;  // a deque: the map's keys view the entries' paths
    std::unordered_map<Key, std::uint32_t, KeyHash> byKey_;
    std::uint32_t last_ = 0;  // rows come folder by folder: the last entry is asked first
};

}  // namespace kestrova
