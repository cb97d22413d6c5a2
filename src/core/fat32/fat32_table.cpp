#include "fat32/fat32_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

#include "base/bytes.h"

namespace kestrova {

namespace {
constexpr char kSeekContext[] = "seek to the file allocation table";
constexpr std::size_t kFatEntrySize = 4;
}  // namespace

bool IsSeekFailure(const Error& error) { return error.context == kSeekContext; }

Result<Fat32Table> LoadFat32Table(Volume& volume, const Fat32Geometry& geometry) {
    if (auto moved = volume.Seek(static_cast<std::int64_t>(geometry.fatPosition)); !moved.ok())
        return SystemError(moved.error().code, kSeekContext);
    std::optional<Fat32Table> table = Fat32Table::WithRoomFor(geometry.tableEntryCount);
    if (!table) return SystemError(ENOMEM, "allocate the file allocation table");
    std::span<std::uint32_t> entries = table->entries();
    // The entries are read straight into the table's own memory (one read, no second copy) and
    // then put into host order: the FAT stores them little-endian.
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(entries.data()), entries.size() * kFatEntrySize);
    auto read = volume.Read(bytes);
    if (!read.ok()) return read.error();
    // The geometry keeps the table inside the volume, so a short read is a device fault.
    if (read.value() != bytes.size()) return SystemError(EIO, "the file allocation table was read short");
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t n = 0; n < entries.size(); ++n)
            entries[n] = ByteView(bytes.data() + n * kFatEntrySize, kFatEntrySize).Le32(0);
    }
    return std::move(*table);
}

Fat32Table::Fat32Table(const std::vector<std::uint32_t>& entries) {
    std::optional<Fat32Table> table = WithRoomFor(entries.size());
    if (!table) throw std::bad_alloc();
    *this = std::move(*table);
    std::copy(entries.begin(), entries.end(), entries_.get());
}

std::optional<Fat32Table> Fat32Table::WithRoomFor(std::size_t count) {
    if (count > SIZE_MAX / kFatEntrySize) return std::nullopt;
    void* memory = AllocateHugePageHinted(count * kFatEntrySize);
    if (memory == nullptr) return std::nullopt;
    Fat32Table table;
    table.entries_.reset(static_cast<std::uint32_t*>(memory));
    table.count_ = count;
    return table;
}

}  // namespace kestrova
