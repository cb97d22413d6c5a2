#include "fat32/fat32_table.h"

#include <bit>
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
    std::vector<std::uint32_t> entries;
    try {
        entries.resize(geometry.tableEntryCount);
    } catch (const std::bad_alloc&) {
        return SystemError(ENOMEM, "allocate the file allocation table");
    }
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
    return Fat32Table(std::move(entries));
}

}  // namespace kestrova
