// SQLite: the header string; the database claims its page size (offset 16, big-endian; 1 stands
// for 65536) times its page count (offset 28), which the header keeps only while the number at
// offset 92 equals the change counter at offset 24 (without it the size is not known). The
// claim is then checked: each page is summarised as it passes and the pages are walked from
// page 1 at the end (sqlite_pages.h). Pages from the first that does not check on are an
// unchecked tail: the file keeps its claimed size, and its row says how much of it checks.

#include "carving/big_endian.h"
#include "carving/sqlite_pages.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr char kHeader[] = "SQLite format 3";  // and its terminating zero
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 40;

class SqliteCandidate final : public StepCandidate {
public:
    explicit SqliteCandidate(const SqliteLayout& layout) : layout_(layout), pages_(layout) {}
    std::string_view Extension() const override { return "SQLITE"; }
    std::uint64_t Unchecked() const override { return unchecked_; }

private:
    std::uint64_t Size() const { return std::uint64_t{layout_.pageSize} * layout_.pageCount; }

    Step Begin() override { return Pass(Size()); }

    void Passing(ByteView piece) override { pages_.Add(piece); }

    Step Next(ByteView) override {
        const std::uint64_t checked = std::uint64_t{pages_.CheckedPages()} * layout_.pageSize;
        if (checked == 0) return Fail();  // not even page 1 reads as a database
        unchecked_ = Size() - checked;
        return End();
    }

    SqliteLayout layout_;
    SqlitePages pages_;
    std::uint64_t unchecked_ = 0;
};

class SqliteFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, kHeader, kHeaderSize)) return nullptr;
        const std::uint16_t field = Be16(sector, 16);
        const std::uint32_t pageSize = field == 1 ? 65536 : field;
        if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return nullptr;
        if (Be32(sector, 92) != Be32(sector, 24)) return nullptr;
        const std::uint32_t reserved = sector.Le8(20);
        const SqliteLayout layout{pageSize, pageSize - reserved, Be32(sector, 28)};
        const std::uint64_t size = std::uint64_t{pageSize} * layout.pageCount;
        if (size == 0 || size > kMaxSize || layout.usable < 480) return nullptr;
        return std::make_unique<SqliteCandidate>(layout);
    }
};

}  // namespace

const CarvedFormat& SqliteFormat() {
    static const SqliteFormatImpl format;
    return format;
}

}  // namespace kestrova
