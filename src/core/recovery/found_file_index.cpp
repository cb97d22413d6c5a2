/*
 * Keeps the found rows in little memory by splitting each one up. A row is a CompactRow in a fixed
 * chunk, its names lie in a shared arena, its folder is an interned number, and what doesn't fit
 * goes to a WideRow in a side table. Store takes a row apart and operator[] puts it together
 * again, so a change to where a field lives must be made in both. Add, Set and UpdateEach write
 * through Store, except that UpdateEach sets a changed folder directly.
 */
#include "recovery/found_file_index.h"

#include <cstdlib>
#include <new>

#include "base/huge_pages.h"

namespace kestrova {

namespace {

// Returns raw memory in which Add constructs the rows one by one. Clear releases it with
// std::free, so the allocation must be one that std::free accepts.
CompactRow* AllocateChunk() {
    void* memory = AllocateHugePageHinted(FoundFileIndex::kChunkBytes);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<CompactRow*>(memory);
}

// entryPosition - position, when it fits the compact row's 32 bits.
std::optional<std::int32_t> PositionBack(std::int64_t entryPosition, std::int64_t position) {
    std::int64_t back = 0;
    // The builtin reports a difference too large for 64 bits, which the range test below could not
    // detect.
    if (__builtin_sub_overflow(entryPosition, position, &back)) return std::nullopt;
    if (back < INT32_MIN || back > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(back);
}

bool HasExtras(const RowView& file) { return !file.Unreadable().empty() || !file.Locator().IsEntry(); }

bool SameTime(const LocalTime& a, const LocalTime& b) {
    return a.valid == b.valid && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// Whether after differs from before in its folder at most. The extras are compared by their
// presence only: a copy's extras equal the row's unless an update set some.
bool AllButFolderAlike(const RowView& before, const RowView& after) {
    // A row in the side table is viewed with its extras set, so it fails the null test here and
    // takes the full path through Set.
    return before.name.view() == after.name.view() && before.longName == after.longName && before.size == after.size &&
           before.position == after.position && before.entryPosition == after.entryPosition &&
           before.unixTime == after.unixTime && before.parentReference == after.parentReference &&
           SameTime(before.time, after.time) && before.fileSystem == after.fileSystem &&
           before.hasUnixTime == after.hasUnixTime && before.conditionPercent == after.conditionPercent &&
           before.shortfall == after.shortfall && before.extras == nullptr && !HasExtras(after);
}

}  // namespace

void FoundFileIndex::Add(const RowView& file) {
    const std::size_t slot = size_ % kRowsPerChunk;
    // The second test matters after an Add that failed once its chunk was allocated: size_ did not
    // grow, so the next Add finds the chunk there and uses it.
    if (slot == 0 && size_ / kRowsPerChunk == chunks_.size()) {
        chunks_.reserve(chunks_.size() + 1);  // a failure here leaves no chunk unowned
        chunks_.push_back(AllocateChunk());
    }
    CompactRow* compact = new (chunks_[size_ / kRowsPerChunk] + slot) CompactRow();
    Store(*compact, file, false);
    // Counted only once Store has succeeded, so a row that failed halfway is not listed.
    ++size_;
}

void FoundFileIndex::Store(CompactRow& compact, const RowView& file, bool hadText) {
    const std::optional<std::int32_t> back = PositionBack(file.entryPosition, file.position);
    const std::optional<std::uint64_t> time = PackRowTime(file.time, file.hasUnixTime);
    const bool kindsFit = KindsFit(file.fileSystem, file.shortfall);
    const bool textFits = NameArena::Fits(file.name.size(), file.longName.size());
    const bool needWide = !back || !time || !kindsFit || !textFits || HasExtras(file);

    // The link is the side entry's index plus one: the first entry is stored as 1.
    WideRow* wide = compact.wide == CompactRow::kNoWide ? nullptr : &wide_[compact.wide - 1];
    // Compared before anything is overwritten. Unchanged names keep their place in the arena
    // instead of being added again at each update.
    const bool textKept = hadText && SameText(compact, wide, file);
    if (needWide && !wide) {
        wide_.emplace_back();
        wide = &wide_.back();
        compact.wide = static_cast<std::uint32_t>(wide_.size());
    }
    // Names equal to the old ones may still lie in the side entry rather than the arena, and then
    // they don't count as kept there.
    StoreText(compact, wide, file, textKept && !(wide && wide->ownText), textFits);
    if (wide) {
        StoreWide(*wide, file);
        if (!needWide) compact.wide = CompactRow::kNoWide;  // the entry stays unused until Clear
    }
    compact.size = file.size;
    compact.entryPosition = file.entryPosition;
    compact.unixTime = file.unixTime;
    // The zeros used here and below for values that don't fit are placeholders: such a row has a
    // side entry, and operator[] reads these fields from that.
    compact.positionBack = back.value_or(0);
    compact.folder = folders_.Intern(file.folder, file.parentReference);
    const std::uint64_t bits = time.value_or(0);
    compact.timeLow = static_cast<std::uint32_t>(bits);
    // Only 48 bits of the packed time are kept, 32 low and 16 high, so PackRowTime must not use
    // more.
    compact.timeHigh = static_cast<std::uint16_t>(bits >> 32);
    compact.conditionPercent = file.conditionPercent;
    compact.kinds = kindsFit ? PackKinds(file.fileSystem, file.shortfall) : 0;
}

bool FoundFileIndex::SameText(const CompactRow& compact, const WideRow* wide, const RowView& file) const {
    if (wide && wide->ownText) return wide->name == file.name.view() && wide->longName == file.longName;
    return names_.Name(compact.text) == file.name.view() && names_.LongName(compact.text) == file.longName;
}

void FoundFileIndex::StoreText(CompactRow& compact, WideRow* wide, const RowView& file, bool inArena, bool fits) {
    if (!fits) {  // then wide is there
        wide->ownText = true;
        wide->name = file.name.view();
        wide->longName = file.longName;
        return;
    }
    // Before the side table lets go of the names: file's may be those.
    if (!inArena) compact.text = names_.Add(file.name.view(), file.longName);
    if (wide) {
        wide->ownText = false;
        wide->name.clear();
        wide->longName.clear();
    }
}

void FoundFileIndex::StoreWide(WideRow& wide, const RowView& file) {
    wide.position = file.position;
    wide.time = file.time;
    wide.hasUnixTime = file.hasUnixTime;
    wide.fileSystem = file.fileSystem;
    wide.shortfall = file.shortfall;
    // A view of this same row already points at these extras, so there is nothing to copy. A row
    // without extras resets them, so that old ones don't linger.
    if (file.extras != &wide.extras) wide.extras = file.extras ? *file.extras : RowExtras();
}

// The view borrows from the index instead of copying: extras, and names held in a side entry,
// point into the row's own storage. Use it before that row is changed or the index cleared.
RowView FoundFileIndex::operator[](std::size_t row) const {
    const CompactRow& compact = At(row);
    RowView view;
    view.size = compact.size;
    view.entryPosition = compact.entryPosition;
    view.unixTime = compact.unixTime;
    view.folder = folders_.Path(compact.folder);
    view.parentReference = folders_.ParentReference(compact.folder);
    view.conditionPercent = compact.conditionPercent;
    if (compact.wide == CompactRow::kNoWide) {
        // The high part is widened before the shift, as shifting a 32-bit int by 32 is undefined.
        const std::uint64_t bits = compact.timeLow | (std::uint64_t{compact.timeHigh} << 32);
        view.name = names_.Name(compact.text);
        view.longName = names_.LongName(compact.text);
        // Undoes PositionBack: an entry at 1000064 stored with 64 gives position 1000000.
        view.position = compact.entryPosition - compact.positionBack;
        view.time = UnpackRowTime(bits);
        view.hasUnixTime = UnpackHasUnixTime(bits);
        view.fileSystem = UnpackFileSystem(compact.kinds);
        view.shortfall = UnpackShortfall(compact.kinds);
        return view;
    }
    const WideRow& wide = wide_[compact.wide - 1];
    view.name = wide.ownText ? std::u16string_view(wide.name) : names_.Name(compact.text);
    view.longName = wide.ownText ? std::u16string_view(wide.longName) : names_.LongName(compact.text);
    view.position = wide.position;
    view.time = wide.time;
    view.hasUnixTime = wide.hasUnixTime;
    view.fileSystem = wide.fileSystem;
    view.shortfall = wide.shortfall;
    view.extras = &wide.extras;
    return view;
}

void FoundFileIndex::Set(std::size_t row, const FoundFile& file) { Store(At(row), RowView(file), true); }

void FoundFileIndex::UpdateEach(const std::function<void(FoundFile&)>& update) {
    // One object serves all rows so its strings can reuse their memory. CopyInto must therefore
    // set every field, or a value would carry over from the row before.
    FoundFile file;
    for (std::size_t row = 0; row < size_; ++row) {
        const RowView before = (*this)[row];
        before.CopyInto(file);
        update(file);
        // Most updates name the folder alone (NTFS at the end of its scan): the rest stays.
        if (AllButFolderAlike(before, RowView(file)))
            At(row).folder = folders_.Intern(file.folder, file.parentReference);
        else
            Set(row, file);
    }
}

FoundFileIndex& FoundFileIndex::operator=(const FoundFileIndex& other) {
    // Without this test, Clear would empty the very rows about to be copied.
    if (this == &other) return *this;
    Clear();
    // Rows are added afresh because the numbers in a compact row refer to its own index's names,
    // folders and side table.
    for (std::size_t row = 0; row < other.size(); ++row) Add(other[row]);
    return *this;
}

void FoundFileIndex::Clear() {
    // No destructor runs for the rows, so CompactRow must not come to own anything that needs one.
    for (CompactRow* chunk : chunks_) std::free(chunk);
    chunks_.clear();
    size_ = 0;
    names_.Clear();
    folders_.Clear();
    wide_.clear();
}

}  // namespace kestrova
