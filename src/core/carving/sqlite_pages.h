// Which pages of an SQLite database its own structure reaches, as its bytes pass in order. A
// page counts when something the file names leads to it and it reads as what led there: page
// 1's b-tree (the schema), the b-tree of every table and index the schema names (children and
// right-most pointers), the overflow chains of their cells, the freelist's trunk chain and its
// leaves, and in an auto-vacuum database its pointer-map pages. Pointers lead backwards as well
// as forwards, so each page is summarised as it passes (what it points to if it is a b-tree page,
// an overflow page or a freelist trunk) and the walk runs over the summaries at the end; each
// page is visited once, so hostile pointers cannot loop.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace kestrova {

struct SqliteLayout {
    std::uint32_t pageSize = 0;   // 512 to 65536
    std::uint32_t usable = 0;     // pageSize less the reserved bytes at each page's end
    std::uint32_t pageCount = 0;  // the header's claim
};

class SqlitePages {
public:
    // The most pages summarised, and the most pointers kept; pages past them stay unchecked.
    static constexpr std::size_t kMaxPages = std::size_t{1} << 22;
    static constexpr std::size_t kMaxPointers = std::size_t{1} << 22;

    // Page role, as a pointer names it.
    enum class Role : std::uint8_t { Schema, TableTree, IndexTree, AnyTree, Child, Overflow, FreeTrunk, FreeLeaf };
    struct Pointer {
        std::uint32_t page = 0;
        Role role = Role::Child;      // Child: the same tree as the page's; AnyTree: a root a schema row names
        std::uint32_t chainLeft = 0;  // for Overflow: the chain's pages from this one on
    };

    explicit SqlitePages(const SqliteLayout& layout);
    // The database's next bytes, in order from its first.
    void Add(ByteView piece);
    // How many pages from page 1 on are each reached and read as what reached them (0 when page
    // 1 does not): the database checks as far as those pages' bytes.
    std::uint32_t CheckedPages();

private:
    struct Summary {
        std::uint32_t first = 0;        // the first four bytes: the next page of a chain or a trunk
        std::uint32_t pointersEnd = 0;  // its pointers as a b-tree page end here in pointers_
        std::uint32_t leavesEnd = 0;    // its leaves as a freelist trunk end here in leaves_
        std::uint8_t flag = 0;          // its b-tree flag when it reads as a b-tree page, else 0
        bool trunk = false;             // whether its leaf count fits a trunk
    };

    void Summarise(ByteView page);

    class Walk;

    SqliteLayout layout_;
    std::vector<std::uint8_t> partial_;  // the page being passed
    std::vector<Summary> summaries_;     // page n at index n - 1
    std::vector<Pointer> pointers_;
    std::vector<std::uint32_t> leaves_;
    bool full_ = false;  // a cap was met: later pages are not summarised
    // From the database header on page 1.
    bool autoVacuum_ = false;  // it names a largest root page: pointer-map pages lie among the others
    std::uint32_t freelistHead_ = 0;
    std::uint32_t freelistCount_ = 0;
};

}  // namespace kestrova
