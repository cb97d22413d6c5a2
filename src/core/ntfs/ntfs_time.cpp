#include "ntfs/ntfs_time.h"

#include "base/format_text.h"

namespace kestrova {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

}  // namespace

std::optional<std::int64_t> FiletimeToUnixSeconds(std::uint64_t filetime) {
    if (filetime >= (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(filetime) / kTicksPerSecond - kSecondsFrom1601To1970;
}

RowTime FiletimeToRowTime(std::uint64_t filetime) {
    auto seconds = FiletimeToUnixSeconds(filetime);
    return seconds ? LocalTimeOf(*seconds) : RowTime{};
}

}  // namespace kestrova
