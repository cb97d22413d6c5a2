#include "rows/row_texts.h"

#include <algorithm>
#include <new>

namespace kestrova {

bool NameArena::Fits(std::size_t nameUnits, std::size_t longNameUnits) {
    if (nameUnits > kBlockUnits || longNameUnits > kBlockUnits) return false;
    return LengthUnits(nameUnits) + nameUnits + LengthUnits(longNameUnits) + longNameUnits <= kBlockUnits;
}

std::uint32_t NameArena::Add(std::u16string_view name, std::u16string_view longName) {
    const std::size_t units = LengthUnits(name.size()) + name.size() + LengthUnits(longName.size()) + longName.size();
    std::size_t offset = used_ % kBlockUnits;
    if (used_ == blocks_.size() * kBlockUnits || kBlockUnits - offset < units) {
        if (used_ < blocks_.size() * kBlockUnits) used_ = blocks_.size() * kBlockUnits;  // the rest stays unused
        if (used_ + kBlockUnits > std::size_t{UINT32_MAX}) throw std::bad_alloc();
        blocks_.reserve(blocks_.size() + 1);
        void* block = AllocateHugePageHinted(kBlockUnits * sizeof(char16_t));
        if (block == nullptr) throw std::bad_alloc();
        blocks_.emplace_back(static_cast<char16_t*>(block));
        offset = 0;
    }
    const auto at = static_cast<std::uint32_t>(used_);
    char16_t* write = blocks_.back().get() + offset;
    write = Put(write, name);
    Put(write, longName);
    used_ += units;
    return at;
}

char16_t* NameArena::Put(char16_t* at, std::u16string_view text) {
    if (text.size() < 0x8000) {
        *at++ = static_cast<char16_t>(text.size());
    } else {
        *at++ = static_cast<char16_t>(0x8000U | (text.size() >> 16));
        *at++ = static_cast<char16_t>(text.size() & 0xFFFFU);
    }
    return std::copy(text.begin(), text.end(), at);
}

std::u16string_view NameArena::Read(const char16_t* at) {
    std::size_t units = *at++;
    if (units >= 0x8000) units = ((units & 0x7FFFU) << 16) | *at++;
    return {at, units};
}

std::u16string_view NameArena::Name(std::uint32_t at) const { return Read(At(at)); }

std::u16string_view NameArena::LongName(std::uint32_t at) const {
    const std::u16string_view name = Name(at);
    return Read(name.data() + name.size());
}

void NameArena::Clear() {
    blocks_.clear();
    used_ = 0;
}

FolderTable::FolderTable() { Clear(); }

std::uint32_t FolderTable::Intern(std::u16string_view path, std::uint64_t parentReference) {
    const Entry& last = entries_[last_];
    if (last.parentReference == parentReference && last.path == path) return last_;
    const auto found = byKey_.find(Key{path, parentReference});
    if (found != byKey_.end()) return last_ = found->second;
    const auto entry = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{std::u16string(path), parentReference});
    const Entry& added = entries_.back();
    byKey_.emplace(Key{added.path, parentReference}, entry);
    return last_ = entry;
}

void FolderTable::Clear() {
    byKey_.clear();
    entries_.clear();
    // Entry 0 is the row without a folder: most rows of a scan that knows none.
    entries_.push_back(Entry{});
    byKey_.emplace(Key{entries_.front().path, 0}, 0);
    last_ = 0;
}

}  // namespace kestrova
