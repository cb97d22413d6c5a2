#include "carving/sqlite_pages.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "carving/big_endian.h"

namespace kestrova {

namespace {

using Role = SqlitePages::Role;
using Pointer = SqlitePages::Pointer;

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

bool IsLeaf(std::uint8_t flag) { return flag == kTableLeaf || flag == kIndexLeaf; }
bool IsTable(std::uint8_t flag) { return flag == kTableInterior || flag == kTableLeaf; }

// One page read as a b-tree page, by itself: its header, its cell pointers, each cell within the
// page, rowids rising in a table's pages, every fully local payload a well-formed record. What
// it points to (children, overflow chains, the roots its rows would name were it the schema's)
// is added to pointers; its flag is returned, or 0 when it is no b-tree page.
class TreePage {
public:
    TreePage(ByteView page, bool first, const SqliteLayout& layout, std::vector<Pointer>& pointers)
        : page_(page), header_(first ? kDatabaseHeaderSize : 0), layout_(layout), pointers_(pointers) {}

    std::uint8_t Read() {
        const std::size_t mark = pointers_.size();
        const std::uint8_t flag = page_.Le8(header_);
        if (!ReadAs(flag)) {
            pointers_.resize(mark);
            return 0;
        }
        return flag;
    }

private:
    bool ReadAs(std::uint8_t flag) {
        if (flag != kTableLeaf && flag != kTableInterior && flag != kIndexLeaf && flag != kIndexInterior) return false;
        const std::size_t cells = Be16(page_, header_ + 3);
        const std::size_t pointers = header_ + (IsLeaf(flag) ? 8 : 12);
        const std::uint32_t contentField = Be16(page_, header_ + 5);
        const std::size_t content = contentField == 0 ? 65536 : contentField;
        if (pointers + 2 * cells > content || content > page_.size()) return false;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t cell = Be16(page_, pointers + 2 * i);
            if (cell < content || cell >= page_.size() || !ReadCell(cell, flag)) return false;
        }
        if (!IsLeaf(flag)) pointers_.push_back(Pointer{Be32(page_, header_ + 8), Role::Child, 0});
        return true;
    }

    bool ReadCell(std::size_t cell, std::uint8_t flag) {
        std::size_t at = cell;
        if (!IsLeaf(flag)) {
            if (!page_.Has(at, 4)) return false;
            pointers_.push_back(Pointer{Be32(page_, at), Role::Child, 0});
            at += 4;
        }
        if (flag == kTableInterior) return RowidRises(at).has_value();
        const Varint size = ReadVarint(page_, at);
        if (size.length == 0) return false;
        at += size.length;
        if (flag == kTableLeaf) {
            const std::optional<std::size_t> after = RowidRises(at);
            if (!after) return false;
            at = *after;
        }
        const std::optional<Payload> payload = LaidOut(at, size.value, flag == kTableLeaf);
        if (!payload) return false;
        if (payload->overflowPages > 0)
            pointers_.push_back(Pointer{Be32(page_, payload->at + payload->local), Role::Overflow,
                                        static_cast<std::uint32_t>(payload->overflowPages)});
        if (payload->local != payload->size) return true;  // the record's header may lie beyond
        const ByteView record = page_.Sub(payload->at, payload->local);
        if (!RecordHolds(record)) return false;
        if (flag == kTableLeaf) NoteSchemaRoot(record);
        return true;
    }

    // The rowid at at, which must be greater than the cell's before it; the offset after it.
    std::optional<std::size_t> RowidRises(std::size_t at) {
        const Varint rowid = ReadVarint(page_, at);
        if (rowid.length == 0) return std::nullopt;
        const auto value = static_cast<std::int64_t>(rowid.value);
        if (value <= lastRowid_) return std::nullopt;
        lastRowid_ = value;
        return at + rowid.length;
    }

    // The local part of a payload of size bytes at at, as SQLite splits it (the thresholds of
    // its file format), and the overflow pages the rest takes.
    std::optional<Payload> LaidOut(std::size_t at, std::uint64_t size, bool tableLeaf) const {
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
            if (!page_.Has(at + local, 4)) return std::nullopt;
        }
        if (!page_.Has(at, local)) return std::nullopt;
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

    // A row of sqlite_schema (type, name, tbl_name, rootpage, sql) names a table's or an index's
    // root page: one more tree to walk, if this page turns out to be the schema's.
    void NoteSchemaRoot(ByteView record) {
        const Varint headerSize = ReadVarint(record, 0);
        std::size_t at = headerSize.length;
        std::uint64_t column = headerSize.value;
        std::string_view type;
        for (int index = 0; index < 4 && at < headerSize.value; ++index) {
            const Varint serial = ReadVarint(record, at);
            at += serial.length;
            const std::uint64_t size = SerialTypeSize(serial.value).value_or(0);
            const ByteView text = record.Sub(column, size);
            if (index == 0 && serial.value >= 13 && serial.value % 2 == 1)
                type = std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
            if (index == 3 && serial.value >= 1 && serial.value <= 4 && (type == "table" || type == "index")) {
                std::uint32_t root = 0;
                for (std::uint64_t i = 0; i < size; ++i) root = root << 8 | record.Le8(column + i);
                if (root != 0) pointers_.push_back(Pointer{root, Role::AnyTree, 0});
            }
            column += size;
        }
    }

    ByteView page_;
    std::size_t header_;
    const SqliteLayout& layout_;
    std::vector<Pointer>& pointers_;
    std::int64_t lastRowid_ = INT64_MIN;
};

}  // namespace

SqlitePages::SqlitePages(const SqliteLayout& layout) : layout_(layout) {}

void SqlitePages::Add(ByteView piece) {
    std::size_t at = 0;
    while (at < piece.size() && !full_) {
        const std::size_t take = std::min(piece.size() - at, std::size_t{layout_.pageSize} - partial_.size());
        // A page whole in the piece is read where it lies.
        if (partial_.empty() && take == layout_.pageSize) {
            Summarise(piece.Sub(at, take));
        } else {
            partial_.insert(partial_.end(), piece.data() + at, piece.data() + at + take);
            if (partial_.size() == layout_.pageSize) {
                Summarise(ByteView(partial_));
                partial_.clear();
            }
        }
        at += take;
    }
}

void SqlitePages::Summarise(ByteView whole) {
    if (summaries_.size() >= kMaxPages || summaries_.size() >= layout_.pageCount) {
        full_ = true;
        return;
    }
    const ByteView page = whole.Sub(0, layout_.usable);
    Summary summary;
    summary.first = Be32(page, 0);
    if (summaries_.empty()) {
        autoVacuum_ = Be32(page, 52) != 0;
        freelistHead_ = Be32(page, 32);
        freelistCount_ = Be32(page, 36);
    }
    summary.flag = TreePage(page, summaries_.empty(), layout_, pointers_).Read();
    const std::uint32_t leaves = Be32(page, 4);
    if (leaves <= layout_.usable / 4 - 2) {
        summary.trunk = true;
        for (std::uint32_t i = 0; i < leaves; ++i) leaves_.push_back(Be32(page, 8 + std::size_t{i} * 4));
    }
    if (pointers_.size() > kMaxPointers || leaves_.size() > kMaxPointers) {
        full_ = true;
        return;
    }
    summary.pointersEnd = static_cast<std::uint32_t>(pointers_.size());
    summary.leavesEnd = static_cast<std::uint32_t>(leaves_.size());
    summaries_.push_back(summary);
}

// The walk over the summaries, from page 1 and the freelist's first trunk.
class SqlitePages::Walk {
public:
    explicit Walk(const SqlitePages& pages)
        : pages_(pages),
          held_(static_cast<std::uint32_t>(pages.summaries_.size())),
          states_(std::size_t{held_} + 1, PageState::Unseen) {}

    std::uint32_t CheckedPages() {
        if (held_ == 0) return 0;
        (void)Reach(1, Role::Schema, 0);
        if (pages_.freelistHead_ != 0) (void)Reach(pages_.freelistHead_, Role::FreeTrunk, 0);
        MarkPlacedPages(pages_.autoVacuum_);
        while (!queue_.empty()) {
            const Pointer visit = queue_.back();
            queue_.pop_back();
            states_[visit.page] = Read(visit) ? PageState::Good : PageState::Bad;
        }
        // The header counts the freelist's pages: a chain that reaches another number is not it.
        if (freeReached_ != pages_.freelistCount_)
            for (const std::uint32_t page : freePages_) states_[page] = PageState::Bad;
        for (std::uint32_t page = 1; page <= held_; ++page)
            if (states_[page] != PageState::Good) return page - 1;
        return held_;
    }

private:
    const Summary& Of(std::uint32_t page) const { return pages_.summaries_[page - 1]; }
    const Summary* Before(std::uint32_t page) const { return page > 1 ? &pages_.summaries_[page - 2] : nullptr; }

    // Queues a page that a pointer names; false when the pointer is no page of the database or
    // names one already reached (no page belongs to two places: a loop, or a broken file).
    // A page past those summarised is named rightly but cannot be read: it stays unchecked.
    bool Reach(std::uint32_t page, Role role, std::uint32_t chainLeft) {
        if (page == 0 || page > pages_.layout_.pageCount) return false;
        const bool free = role == Role::FreeTrunk || role == Role::FreeLeaf;
        if (page <= held_ && states_[page] != PageState::Unseen) return false;
        freeReached_ += free ? 1 : 0;
        if (page > held_) return true;
        if (free) freePages_.push_back(page);
        states_[page] = PageState::Queued;
        queue_.push_back(Pointer{page, role, chainLeft});
        return true;
    }

    // Pages that lie where the format puts them rather than where a pointer leads: the
    // pointer maps of an auto-vacuum database and the page that holds the lock bytes.
    void MarkPlacedPages(bool autoVacuum) {
        if (autoVacuum) {
            const std::uint32_t step = pages_.layout_.usable / 5 + 1;
            for (std::uint64_t page = 2; page <= held_; page += step)
                if (states_[page] == PageState::Unseen) states_[page] = PageState::Good;
        }
        const std::uint64_t lockPage = kLockByteOffset / pages_.layout_.pageSize + 1;
        if (lockPage <= held_ && states_[lockPage] == PageState::Unseen) states_[lockPage] = PageState::Good;
    }

    bool Read(const Pointer& visit) {
        const Summary& page = Of(visit.page);
        switch (visit.role) {
            case Role::Overflow:
                if (visit.chainLeft <= 1) return page.first == 0;
                return Reach(page.first, Role::Overflow, visit.chainLeft - 1);
            case Role::FreeTrunk:
                return ReadTrunk(visit.page);
            case Role::FreeLeaf:
                return true;
            default:
                return ReadTree(visit.page, visit.role);
        }
    }

    bool ReadTrunk(std::uint32_t page) {
        const Summary& trunk = Of(page);
        if (!trunk.trunk) return false;
        const Summary* before = Before(page);
        for (std::uint32_t i = before ? before->leavesEnd : 0; i < trunk.leavesEnd; ++i)
            if (!Reach(pages_.leaves_[i], Role::FreeLeaf, 0)) return false;
        return trunk.first == 0 || Reach(trunk.first, Role::FreeTrunk, 0);
    }

    // A page the tree's parent (or the schema) names: it reads as a b-tree page of that tree's
    // kind, and what it points to is reached in turn; the roots its rows name count only in the
    // schema's own tree.
    bool ReadTree(std::uint32_t page, Role role) {
        const Summary& tree = Of(page);
        if (tree.flag == 0) return false;
        const bool table = IsTable(tree.flag);
        if (role == Role::AnyTree) role = table ? Role::TableTree : Role::IndexTree;
        if ((role == Role::IndexTree) == table) return false;
        const Summary* before = Before(page);
        for (std::uint32_t i = before ? before->pointersEnd : 0; i < tree.pointersEnd; ++i) {
            const Pointer& pointer = pages_.pointers_[i];
            if (pointer.role == Role::AnyTree && role != Role::Schema) continue;
            const Role next = pointer.role == Role::Child ? role : pointer.role;
            if (!Reach(pointer.page, next, pointer.chainLeft)) return false;
        }
        return true;
    }

    const SqlitePages& pages_;
    std::uint32_t held_;
    std::vector<PageState> states_;
    std::vector<Pointer> queue_;
    std::uint64_t freeReached_ = 0;  // the freelist's pages reached, past those summarised too
    std::vector<std::uint32_t> freePages_;
};

std::uint32_t SqlitePages::CheckedPages() { return Walk(*this).CheckedPages(); }

}  // namespace kestrova
