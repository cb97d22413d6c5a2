// A row's handles that do not shift when a filter or another scan lists other rows with it: its
// id, the row's locator printed ("fat32:1073408", the entry's byte position on the volume), and
// its path (folder and long name joined).
#pragma once

#include <string>
#include <string_view>

#include "rows/row_view.h"

namespace kestrova {

// "ntfs:<record offset>", "ntfs:<record offset>:<stream>" for a named stream,
// "ntfs-prev:<record offset>" for a previous file system's record (whose record numbers the
// current one reuses), "fat32:", "fat16:", "fat12:", "exfat:" and the directory entry's byte
// position, "carved:<byte offset>" for bytes recognised by their contents. Offsets are the
// volume's bytes, in decimal.
std::string RowId(const RowView& file);

// The id's kind: all before the first ':' ("fat32", "ntfs-prev"); "" when it has none.
std::string_view RowIdKind(std::string_view id);

// The folder and the long name (else the listed name) joined: "/DCIM/IMG_0006.JPG"; only the
// name when the folder is not known.
std::u16string RowPath(const RowView& file);

// True when path names the row: its folder and its long name or its listed (short) name,
// without regard to case. A '?' in the row's name or folder (the first letter of a deleted 8.3
// name, which the entry no longer holds) stands for any one character of path.
bool PathNamesRow(std::u16string_view path, const RowView& file);

}  // namespace kestrova
