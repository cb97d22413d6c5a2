// A row as its readers see it: every field of a FoundFile, with the texts as views. The found-file
// index hands these out for rows it keeps compact, and a FoundFile converts to one, so the code
// that only reads a row (filters, writers, the window's columns) takes either without a copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rows/found_file.h"

namespace kestrova {

// A row's listed name as a view, with the few members of RowText that readers of a row use.
class RowNameView {
public:
    RowNameView() = default;
    RowNameView(std::u16string_view text) : text_(text) {}  // NOLINT(google-explicit-constructor)
    const char16_t* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    std::u16string_view view() const { return text_; }
    operator std::u16string_view() const { return text_; }  // NOLINT(google-explicit-constructor)
    std::u16string str() const { return std::u16string(text_); }
    friend bool operator==(const RowNameView& a, std::u16string_view b) { return a.text_ == b; }

private:
    std::u16string_view text_;
};

// Valid while the row it views is: a FoundFile, or a row of the index until the index is cleared.
struct RowView {
    RowView() = default;
    RowView(const FoundFile& file)  // NOLINT(google-explicit-constructor)
        : name(file.name.view()),
          longName(file.longName),
          folder(file.folder),
          size(file.size),
          position(file.position),
          entryPosition(file.entryPosition),
          unixTime(file.unixTime),
          parentReference(file.parentReference),
          extras(&file.extras),
          time(file.time),
          fileSystem(file.fileSystem),
          hasUnixTime(file.hasUnixTime),
          conditionPercent(file.conditionPercent),
          shortfall(file.shortfall) {}

    RowNameView name;
    std::u16string_view longName;
    std::u16string_view folder;
    std::uint64_t size = 0;
    std::int64_t position = 0;
    std::int64_t entryPosition = 0;
    std::int64_t unixTime = 0;
    std::uint64_t parentReference = 0;
    const RowExtras* extras = nullptr;  // nullptr: none
    RowTime time;
    FileSystemKind fileSystem = FileSystemKind::Ntfs;
    bool hasUnixTime = false;
    std::int8_t conditionPercent = -1;
    RestoreShortfall shortfall = RestoreShortfall::None;

    const std::vector<OffsetRange>& Unreadable() const {
        static const std::vector<OffsetRange> kNone;
        return extras ? extras->unreadable() : kNone;
    }
    RowLocator Locator() const { return extras ? extras->locator() : RowLocator(); }

    // The row as a FoundFile of its own, which outlives the index (a thread's copy, a restore's).
    FoundFile Copy() const;
    // The same into file, whose strings keep their room: a pass over every row reuses one.
    void CopyInto(FoundFile& file) const;
    explicit operator FoundFile() const { return Copy(); }
};

inline FoundFile RowView::Copy() const {
    FoundFile file;
    CopyInto(file);
    return file;
}

inline void RowView::CopyInto(FoundFile& file) const {
    file.name = name.view();
    file.longName = longName;
    file.folder = folder;
    file.size = size;
    file.position = position;
    file.entryPosition = entryPosition;
    file.unixTime = unixTime;
    file.parentReference = parentReference;
    file.extras = extras ? *extras : RowExtras();
    file.time = time;
    file.fileSystem = fileSystem;
    file.hasUnixTime = hasUnixTime;
    file.conditionPercent = conditionPercent;
    file.shortfall = shortfall;
}

}  // namespace kestrova
