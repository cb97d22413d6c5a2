// SQLite: the header string; the database is its page size (offset 16, big-endian; 1 stands
// for 65536) times its page count (offset 28), which the header keeps only while the number at
// offset 92 equals the change counter at offset 24. Without it the size is not known.
#include "carving/big_endian.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr char kHeader[] = "SQLite format 3";  // and its terminating zero
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 40;

class SqliteCandidate final : public StepCandidate {
public:
    explicit SqliteCandidate(std::uint64_t size) : size_(size) {}
    std::string_view Extension() const override { return "SQLITE"; }

private:
    Step Begin() override { return Pass(size_); }
    Step Next(ByteView) override { return End(); }

    std::uint64_t size_;
};

class SqliteFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, kHeader, kHeaderSize)) return nullptr;
        const std::uint16_t field = Be16(sector, 16);
        const std::uint32_t pageSize = field == 1 ? 65536 : field;
        if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return nullptr;
        if (Be32(sector, 92) != Be32(sector, 24)) return nullptr;
        const std::uint64_t size = std::uint64_t{pageSize} * Be32(sector, 28);
        if (size == 0 || size > kMaxSize) return nullptr;
        return std::make_unique<SqliteCandidate>(size);
    }
};

}  // namespace

const CarvedFormat& SqliteFormat() {
    static const SqliteFormatImpl format;
    return format;
}

}  // namespace kestrova
