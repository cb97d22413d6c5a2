#include "carving/sqlite_pages.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "carving/big_endian.h"

namespace kestrova {

namespace {

// What led to a page, and so what it must read as.
enum class PageRole : std::uint8_t {
    Schema,     // a page of sqlite_schema's table b-tree (rooted at page 1): its rows name roots
    TableTree,  // a page of a table b-tree (rowid keys)
    IndexTree,  // a page of an index b-tree (and of a table WITHOUT ROWID)
    AnyTree,    // a root the schema names: its own flag says which kind of tree it starts
    Overflow,   // a page of a cell's overflow chain
    FreeTrunk,  // a freelist trunk page
    FreeLeaf,   // a freelist leaf page: its bytes mean nothing
};

enum class PageState : std::uint8_t { Unseen, Queued, Good, Bad };

constexpr std::uint8_t kIndexInterior = 2;
constexpr std::uint8_t kTableInterior = 5;
constexpr std::uint8_t kIndexLeaf = 10;
constexpr std::uint8_t kTableLeaf = 13;
constexpr std::size_t kDatabaseHeaderSize = 100;
constexpr std::uint64_t kLockByteOffset = 0x40000000;

struct Varint {
    std::uint64_t value = 0;
    std::size_t length = 0;  // 0: it runs past the bytes
};

// SQLite's variable-length integer: big-endian groups of seven bits, the ninth byte whole.
Varint ReadVarint(ByteView bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (!bytes.Has(at + i, 1)) return {};
        const std::uint8_t byte = bytes.Le8(at + i);
        if (i == 8) return {value << 8 | byte, 9};
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return {value, i + 1};
    }
    return {};
}

// The bytes a record column of this serial type takes; none for the reserved types.
std::optional<std::uint64_t> SerialTypeSize(std::uint64_t type) {
    static constexpr std::uint8_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10) return kFixed[type];
    if (type < 12) return std::nullopt;
    return (type - 12) / 2;
}

// A cell's payload as it lies in its page: the local part and the overflow pages after it.
struct Payload {
    std::uint64_t size = 0;
    std::size_t at = 0;  // the local part's offset in the page
    std::size_t local = 0;
    std::uint64_t overflowPages = 0;
};

class PageWalk {
public:
    PageWalk(ByteView database, const SqliteLayout& layout)
        : database_(database),
          layout_(layout),
          held_(
              static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.pageCount, database.size() / layout.pageSize))),
          states_(std::size_t{held_} + 1, PageState::Unseen) {}

    std::uint32_t CheckedPages() {
        if (held_ == 0 || layout_.usable < 480) return 0;
        const ByteView header = Page(1);
        (void)Reach(1, PageRole::Schema);
        if (const std::uint32_t trunk = Be32(header, 32); trunk != 0) (void)Reach(trunk, PageRole::FreeTrunk);
        MarkPlacedPages(header);
        while (!queue_.empty()) {
            const Visit visit = queue_.back();
            queue_.pop_back();
            states_[visit.page] = Read(visit) ? PageState::Good : PageState::Bad;
        }
        for (std::uint32_t page = 1; page <= held_; ++page)
            if (states_[page] != PageState::Good) return page - 1;
        return held_;
    }

private:
    struct Visit {
        std::uint32_t page = 0;
        PageRole role = PageRole::FreeLeaf;
        std::uint64_t chainLeft = 0;  // overflow pages left in the chain, this one included
    };

    ByteView Page(std::uint32_t page) const {
        return database_.Sub(std::size_t{page - 1} * layout_.pageSize, layout_.usable);
    }

    // Queues a page that a pointer names; false when the pointer is no page of the database or
    // names one already reached (no page belongs to two places: a loop, or a broken file).
    // A page past the bytes held is named rightly but cannot be read: it stays unchecked.
    bool Reach(std::uint64_t page, PageRole role, std::uint64_t chainLeft = 0) {
        if (page == 0 || page > layout_.pageCount) return false;
        if (page > held_) return true;
        if (states_[page] != PageState::Unseen) return false;
        states_[page] = PageState::Queued;
        queue_.push_back(Visit{static_cast<std::uint32_t>(page), role, chainLeft});
        return true;
    }

    // Pages that lie where the format puts them rather than where a pointer leads: the
    // pointer maps of an auto-vacuum database and the page that holds the lock bytes.
    void MarkPlacedPages(ByteView header) {
        if (Be32(header, 52) != 0) {
            const std::uint32_t step = layout_.usable / 5 + 1;
            for (std::uint64_t page = 2; page <= held_; page += step)
                if (states_[page] == PageState::Unseen) states_[page] = PageState::Good;
        }
        const std::uint64_t lockPage = kLockByteOffset / layout_.pageSize + 1;
        if (lockPage <= held_ && states_[lockPage] == PageState::Unseen) states_[lockPage] = PageState::Good;
    }

    bool Read(const Visit& visit) {
        switch (visit.role) {
            case PageRole::Overflow:
                return ReadOverflow(visit);
            case PageRole::FreeTrunk:
                return ReadTrunk(visit.page);
            case PageRole::FreeLeaf:
                return true;
            default:
                return ReadTree(visit.page, visit.role);
        }
    }

    bool ReadOverflow(const Visit& visit) {
        const std::uint32_t next = Be32(Page(visit.page), 0);
        if (visit.chainLeft <= 1) return next == 0;
        return Reach(next, PageRole::Overflow, visit.chainLeft - 1);
    }

    bool ReadTrunk(std::uint32_t page) {
        const ByteView bytes = Page(page);
        const std::uint32_t leaves = Be32(bytes, 4);
        if (leaves > layout_.usable / 4 - 2) return false;
        for (std::uint32_t i = 0; i < leaves; ++i)
            if (!Reach(Be32(bytes, 8 + std::size_t{i} * 4), PageRole::FreeLeaf)) return false;
        const std::uint32_t next = Be32(bytes, 0);
        return next == 0 || Reach(next, PageRole::FreeTrunk);
    }

    // A b-tree page: its header, its cell pointers, each cell within the page, rowids rising in
    // a table's pages, every fully local payload a well-formed record; then what it points to.
    bool ReadTree(std::uint32_t page, PageRole role) {
        const ByteView bytes = Page(page);
        const std::size_t header = page == 1 ? kDatabaseHeaderSize : 0;
        const std::uint8_t flag = bytes.Le8(header);
        const bool table = flag == kTableInterior || flag == kTableLeaf;
        const bool index = flag == kIndexInterior || flag == kIndexLeaf;
        if (!table && !index) return false;
        if (role == PageRole::AnyTree) role = table ? PageRole::TableTree : PageRole::IndexTree;
        if ((role == PageRole::IndexTree) != index) return false;
        const bool leaf = flag == kTableLeaf || flag == kIndexLeaf;
        const std::size_t cells = Be16(bytes, header + 3);
        const std::size_t pointers = header + (leaf ? 8 : 12);
        const std::uint32_t contentField = Be16(bytes, header + 5);
        const std::size_t content = contentField == 0 ? 65536 : contentField;
        if (pointers + 2 * cells > content || content > bytes.size()) return false;
        std::vector<Visit> children;
        std::int64_t lastRowid = INT64_MIN;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t cell = Be16(bytes, pointers + 2 * i);
            if (cell < content || cell >= bytes.size()) return false;
            if (!ReadCell(bytes, cell, flag, role, lastRowid, children)) return false;
        }
        if (!leaf) children.push_back(Visit{Be32(bytes, header + 8), role, 0});
        for (const Visit& child : children)
            if (!Reach(child.page, child.role, child.chainLeft)) return false;
        return true;
    }

    bool ReadCell(ByteView page, std::size_t cell, std::uint8_t flag, PageRole role, std::int64_t& lastRowid,
                  std::vector<Visit>& children) {
        const bool leaf = flag == kTableLeaf || flag == kIndexLeaf;
        std::size_t at = cell;
        if (!leaf) {
            if (!page.Has(at, 4)) return false;
            children.push_back(Visit{Be32(page, at), role, 0});
            at += 4;
        }
        if (flag == kTableInterior) return RowidRises(page, at, lastRowid).has_value();
        const Varint size = ReadVarint(page, at);
        if (size.length == 0) return false;
        at += size.length;
        if (flag == kTableLeaf) {
            const std::optional<std::size_t> after = RowidRises(page, at, lastRowid);
            if (!after) return false;
            at = *after;
        }
        const std::optional<Payload> payload = LaidOut(page, at, size.value, flag == kTableLeaf);
        if (!payload) return false;
        if (payload->overflowPages > 0)
            children.push_back(
                Visit{Be32(page, payload->at + payload->local), PageRole::Overflow, payload->overflowPages});
        if (payload->local != payload->size) return true;  // the record's header may lie beyond
        const ByteView record = page.Sub(payload->at, payload->local);
        if (!RecordHolds(record)) return false;
        if (role == PageRole::Schema && flag == kTableLeaf) NoteSchemaRoot(record, children);
        return true;
    }

    // The rowid at at, which must be greater than the cell's before it; the offset after it.
    static std::optional<std::size_t> RowidRises(ByteView page, std::size_t at, std::int64_t& lastRowid) {
        const Varint rowid = ReadVarint(page, at);
        if (rowid.length == 0) return std::nullopt;
        const auto value = static_cast<std::int64_t>(rowid.value);
        if (value <= lastRowid) return std::nullopt;
        lastRowid = value;
        return at + rowid.length;
    }

    // The local part of a payload of size bytes at at, as SQLite splits it (the thresholds of
    // its file format), and the overflow pages the rest takes.
    std::optional<Payload> LaidOut(ByteView page, std::size_t at, std::uint64_t size, bool tableLeaf) const {
        const std::uint64_t usable = layout_.usable;
        const std::uint64_t most = tableLeaf ? usable - 35 : (usable - 12) * 64 / 255 - 23;
        const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
        Payload payload{size, at, 0, 0};
        std::uint64_t local = size;
        if (size > most) {
            const std::uint64_t spread = least + (size - least) % (usable - 4);
            local = spread <= most ? spread : least;
            payload.overflowPages = (size - local + usable - 5) / (usable - 4);
            if (payload.overflowPages > layout_.pageCount) return std::nullopt;
            if (!page.Has(at + local, 4)) return std::nullopt;
        }
        if (!page.Has(at, local)) return std::nullopt;
        payload.local = static_cast<std::size_t>(local);
        return payload;
    }

    // A record: its header's size, serial types that fill the header exactly, and columns that
    // fill the rest exactly.
    static bool RecordHolds(ByteView record) {
        const Varint headerSize = ReadVarint(record, 0);
        if (headerSize.length == 0 || headerSize.value < headerSize.length || headerSize.value > record.size())
            return false;
        std::uint64_t body = 0;
        for (std::size_t at = headerSize.length; at < headerSize.value;) {
            const Varint type = ReadVarint(record, at);
            if (type.length == 0) return false;
            const std::optional<std::uint64_t> columnSize = SerialTypeSize(type.value);
            if (!columnSize) return false;
            body += *columnSize;
            at += type.length;
            if (at > headerSize.value) return false;
        }
        return headerSize.value + body == record.size();
    }

    // A row of sqlite_schema (type, name, tbl_name, rootpage, sql): a table's or an index's root
    // page is one more tree to walk.
    static void NoteSchemaRoot(ByteView record, std::vector<Visit>& children) {
        const Varint headerSize = ReadVarint(record, 0);
        std::size_t at = headerSize.length;
        std::uint64_t column = headerSize.value;
        std::string_view type;
        for (int index = 0; index < 4 && at < headerSize.value; ++index) {
            const Varint serial = ReadVarint(record, at);
            at += serial.length;
            const std::uint64_t size = SerialTypeSize(serial.value).value_or(0);
            if (const ByteView text = record.Sub(column, size);
                index == 0 && serial.value >= 13 && serial.value % 2 == 1)
                type = std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
            if (index == 3 && serial.value >= 1 && serial.value <= 4) {
                std::uint64_t root = 0;
                for (std::uint64_t i = 0; i < size; ++i) root = root << 8 | record.Le8(column + i);
                if (root != 0 && (type == "table" || type == "index"))
                    children.push_back(Visit{static_cast<std::uint32_t>(root), PageRole::AnyTree, 0});
            }
            column += size;
        }
    }

    ByteView database_;
    SqliteLayout layout_;
    std::uint32_t held_;
    std::vector<PageState> states_;
    std::vector<Visit> queue_;
};

}  // namespace

std::uint32_t SqliteCheckedPages(ByteView database, const SqliteLayout& layout) {
    if (layout.pageSize == 0 || layout.usable > layout.pageSize) return 0;
    return PageWalk(database, layout).CheckedPages();
}

}  // namespace kestrova
