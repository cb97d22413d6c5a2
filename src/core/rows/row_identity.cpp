/*
 * Gives a row an id and a path in text form, and tells whether a typed path names a given row. The
 * id is a kind, a colon and a position, with a stream's name after a second colon where there is
 * one; RowIdKind takes the kind off again. Path matching folds the case of both sides and compares
 * folder and name separately.
 */
#include "rows/row_identity.h"

#include "base/case_folding.h"
#include "base/text.h"

namespace kestrova {

namespace {

// These strings become the first part of ids, so changing one changes the id of every such row,
// and none may contain a colon, where RowIdKind cuts.
const char* KindPrefix(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::Ntfs:
            return "ntfs";
        case FileSystemKind::Fat32:
            return "fat32";
        case FileSystemKind::Fat16:
            return "fat16";
        case FileSystemKind::Fat12:
            return "fat12";
        case FileSystemKind::ExFat:
            return "exfat";
        case FileSystemKind::Ext4:
            return "ext4";
        case FileSystemKind::Ext3:
            return "ext3";
        case FileSystemKind::Ext2:
            return "ext2";
        case FileSystemKind::None:
            return "none";
    }
    return "unknown";
}

// "/DCIM" and "IMG.JPG" as "/DCIM/IMG.JPG"; "/" and "A" as "/A".
std::u16string Joined(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    // An empty folder adds no slash, so the path is then the name alone.
    if (!path.empty() && path.back() != u'/') path += u'/';
    path += name;
    return path;
}

// name (the row's, folded) against wanted (folded): equal, a '?' of name matching any unit (a
// deleted folder's 8.3 name has lost its first letter too).
bool NameMatches(std::u16string_view name, std::u16string_view wanted) {
    // A '?' stands for exactly one unit, so "?mg.jpg" matches "img.jpg" but not "mg.jpg". Equal
    // lengths also keep the index into wanted in range.
    if (name.size() != wanted.size()) return false;
    for (std::size_t at = 0; at < name.size(); ++at)
        if (name[at] != u'?' && name[at] != wanted[at]) return false;
    return true;
}

}  // namespace

std::string RowId(const RowView& file) {
    const RowLocator locator = file.Locator();
    // Built by appending: GCC 12 warns falsely on a literal prefixed to a temporary string.
    std::string id;
    // A carved row is known by where its data starts, as in "carved:4096"; its file system and
    // entryPosition stay out of the id.
    if (const auto* carved = locator.As<CarvedExtentLocator>()) {
        id.append("carved:").append(std::to_string(carved->start));
        return id;
    }
    // The separate prefix keeps a previous record's id apart from that of an "ntfs" row with the
    // same entryPosition.
    id.append(locator.As<PreviousRecordLocator>() != nullptr ? "ntfs-prev" : KindPrefix(file.fileSystem));
    id.append(":").append(std::to_string(file.entryPosition));
    if (const auto* stream = locator.As<NamedStreamLocator>()) id.append(":").append(ToUtf8(stream->stream));
    if (const auto* previous = locator.As<PreviousRecordLocator>(); previous && !previous->stream.empty())
        id.append(":").append(ToUtf8(previous->stream));
    return id;
}

std::string_view RowIdKind(std::string_view id) {
    // The first colon is the one to cut at, since a stream adds another: "ntfs:5120:notes" gives
    // "ntfs". The result points into id and is valid only as long as its characters are.
    const std::size_t colon = id.find(':');
    return colon == std::string_view::npos ? std::string_view() : id.substr(0, colon);
}

std::u16string RowPath(const RowView& file) {
    const std::u16string_view name = file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
    return Joined(file.folder, name);
}

bool PathNamesRow(std::u16string_view path, const RowView& file) {
    const std::u16string folded = FoldCase(path);
    const std::u16string_view whole(folded);
    const std::size_t slash = whole.rfind(u'/');
    const std::u16string_view wantedName = slash == std::u16string_view::npos ? whole : whole.substr(slash + 1);
    std::u16string_view wantedFolder =
        slash == std::u16string_view::npos ? std::u16string_view() : whole.substr(0, slash);
    // For "/A" nothing stands before the slash, but a row in the root has "/" as its folder.
    if (slash == 0) wantedFolder = u"/";
    const std::u16string rowFolder = FoldCase(file.folder);
    std::u16string_view folder(rowFolder);
    // Lets a row folder "/DCIM/" match the wanted "/DCIM"; the size test keeps the root's only
    // slash.
    if (folder.size() > 1 && folder.back() == u'/') folder.remove_suffix(1);
    if (!NameMatches(folder, wantedFolder)) return false;
    // Either name will do, so a row can be named by its listed name as well as by its long one.
    return NameMatches(FoldCase(file.name.view()), wantedName) ||
           (!file.longName.empty() && NameMatches(FoldCase(file.longName), wantedName));
}

}  // namespace kestrova
