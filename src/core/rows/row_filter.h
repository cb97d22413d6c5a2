// What a filter lets through of the listed rows: a row's type (by its name's extension, which a
// carved row's name carries for its recognised type), size, modification date, condition, a
// text in its names or folder, and a folder with its subfolders. The window's filter bar and
// folder tree and the command line's selection options are this one model, so that the same
// filter lets the same rows through in both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/row_view.h"

namespace kestrova {

enum class FileType { All, Pictures, Documents, Video, Audio, Archives, Other };

// The type of a row: its long name's (else its listed name's) extension, case-insensitive.
FileType FileTypeOf(const RowView& file);
// "Pictures", "Documents", ... as the filter bar lists them.
const char* FileTypeName(FileType type);

// A day of the local calendar, as the rows' local times give it.
struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const CalendarDate&) const = default;
};

class RowFilter {
public:
    // Several types let each of them through; none lets every type through.
    std::vector<FileType> types;
    std::optional<std::uint64_t> minSize;  // bytes, inclusive
    std::optional<std::uint64_t> maxSize;
    std::optional<CalendarDate> modifiedFrom;  // local dates, inclusive; rows without a time fail both
    std::optional<CalendarDate> modifiedTo;
    int minCondition = 0;  // percent; above 0, rows of unknown condition fail
    // The tree's folder, in the rows' own form ("/DCIM", "<unknown>/a"): it and its subfolders.
    std::optional<std::u16string> folder;

    // The text looked for in the name, long name or folder, without regard to case, both
    // composed (NFC) first.
    void SetText(std::u16string_view text);
    const std::u16string& text() const { return text_; }

    bool IsEmpty() const;
    bool Accepts(const RowView& file) const;

private:
    bool TextAccepts(const RowView& file) const;
    bool TextContains(std::u16string_view text) const;

    std::u16string text_;
    std::u16string foldedText_;
    mutable std::u16string scratch_;   // the row's name folded, reused from row to row
    mutable std::u16string composed_;  // and composed, where it needs it
};

// True when folder is inside (or is) the folder chosen.
bool FolderWithin(std::u16string_view folder, std::u16string_view chosen);

// The indices of the rows (of count rows, row(i) giving each) that filter lets through, in
// list order: the rows a command numbers 1, 2, ... as the filtered list shows them.
template <class Rows>
std::vector<std::size_t> SelectRows(const Rows& rows, const RowFilter& filter) {
    std::vector<std::size_t> selected;
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (filter.Accepts(rows[row])) selected.push_back(row);
    return selected;
}

}  // namespace kestrova
