// inline_data: a small file's bytes, or a small folder's entries, kept in the inode itself: the
// first 60 in i_block, the rest in the value of the inode's own "system.data" attribute (in the
// space after i_extra_isize). A folder's i_block starts with its parent's inode number.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

// The value of the system.data attribute among the attributes kept in the inode's bytes (one
// inode's worth); empty when there is none, or when the attribute space does not hold together.
ByteView Ext4InlineDataTail(ByteView inode);

// Where the entries of an inline folder lie in its inode's bytes: [offset, offset + size).
struct Ext4InlineArea {
    std::size_t offset = 0;
    std::size_t size = 0;
};
// The two areas of an inline folder's entries: i_block after the parent's number, then the
// system.data value (size 0 when there is none).
void Ext4InlineFolderAreas(ByteView inode, Ext4InlineArea (&areas)[2]);

}  // namespace kestrova
