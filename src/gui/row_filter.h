// What the filter bar and the folder tree let through: a row's type (by its name's extension,
// which a carved row's name carries for its recognised type), size, modification date,
// condition, a text in its names or folder, and the folder chosen in the tree. Applied on top of
// Find file, whose rows the scan has already narrowed.
#pragma once

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

#include "rows/found_file.h"

namespace kestrova::gui {

enum class FileType { All, Pictures, Documents, Video, Audio, Archives, Other };

// The type of a row: its long name's (else its listed name's) extension, case-insensitive.
FileType FileTypeOf(const FoundFile& file);
// "Pictures", "Documents", ... as the filter bar lists them.
QString FileTypeName(FileType type);

struct RowFilter {
    FileType type = FileType::All;
    std::optional<std::uint64_t> minSize;  // bytes, inclusive
    std::optional<std::uint64_t> maxSize;
    std::optional<QDate> modifiedFrom;  // local dates, inclusive; rows without a time fail both
    std::optional<QDate> modifiedTo;
    int minCondition = 0;  // percent; above 0, rows of unknown condition fail
    QString text;          // in the name, long name or folder, case-insensitive
    // The tree's folder, in the rows' own form ("/DCIM", "<unknown>/a"): it and its subfolders.
    std::optional<QString> folder;

    bool IsEmpty() const;
    bool Accepts(const FoundFile& file) const;
    // The bar's part of the status line ("Pictures, 1 KB to 5 MB, ..."); the folder apart.
    QString Summary() const;
};

// True when folder is inside (or is) the tree's folder chosen.
bool FolderWithin(std::u16string_view folder, const QString& chosen);

}  // namespace kestrova::gui
