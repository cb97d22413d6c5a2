// Which pages of an SQLite database its own structure reaches, from the bytes of the database
// (its first pages; a tail it claims may be missing). A page counts when something the file
// names leads to it and it reads as what led there: page 1's b-tree (the schema), the b-tree of
// every table and index the schema names (children and right-most pointers), the overflow
// chains of their cells, the freelist's trunk chain and its leaves, and in an auto-vacuum
// database its pointer-map pages. Each page is visited once, so hostile pointers cannot loop.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

struct SqliteLayout {
    std::uint32_t pageSize = 0;   // 512 to 65536
    std::uint32_t usable = 0;     // pageSize less the reserved bytes at each page's end
    std::uint32_t pageCount = 0;  // the header's claim
};

// How many pages from page 1 on are each reached and read as what reached them (0 when page 1
// does not): the database checks as far as those pages' bytes.
std::uint32_t SqliteCheckedPages(ByteView database, const SqliteLayout& layout);

}  // namespace kestrova
