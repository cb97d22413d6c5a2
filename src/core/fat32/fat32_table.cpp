#include "fat32/fat32_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

#include "base/bytes.h"

namespace kestrova {

namespace {
constexpr std::size_t kFatEntrySize = 4;

ReadProblem TableProblem(ProblemSubject subject, int errorCode, std::uint64_t where) {
    return IoProblem(errorCode, where, subject);
}
}  // namespace

Result<Fat32Table, ReadProblem> LoadFat32Table(Volume& volume, const FatGeometry& geometry) {
    return LoadTableOf32BitEntries(volume, geometry.fatPosition, geometry.tableEntryCount);
}

Result<Fat32Table, ReadProblem> LoadTableOf32BitEntries(Volume& volume, std::uint64_t position,
                                                        std::uint32_t entryCount) {
    const std::uint64_t where = position;
    // Read takes no position, so this seek must come first; it also precedes the allocation, so a
    // failed seek costs no memory.
    if (auto moved = volume.Seek(static_cast<std::int64_t>(where)); !moved.ok())
        return TableProblem(ProblemSubject::Position, moved.error().code, where);
    std::optional<Fat32Table> table = Fat32Table::WithRoomFor(entryCount);
    if (!table) return TableProblem(ProblemSubject::None, ENOMEM, where);
    std::span<std::uint32_t> entries = table->entries();
    // The entries are read straight into the table's own memory (one read, no second copy) and
    // then put into host order: the FAT stores them little-endian.
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(entries.data()), entries.size() * kFatEntrySize);
    auto read = volume.Read(bytes);
    if (!read.ok()) return TableProblem(ProblemSubject::None, read.error().code, where);
    // Both geometries keep the table inside the volume, so a short read is a device fault.
    if (read.value() != bytes.size()) return TableProblem(ProblemSubject::None, EIO, where);
    // Converting in place works because each entry is decoded whole before its own four bytes are
    // overwritten: F8 FF FF 0F becomes 0x0FFFFFF8.
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t n = 0; n < entries.size(); ++n)
            entries[n] = ByteView(bytes.data() + n * kFatEntrySize, kFatEntrySize).Le32(0);
    }
    return std::move(*table);
}

Fat32Table::Fat32Table(const std::vector<std::uint32_t>& entries) {
    // Without this check the cast below would wrap: 2^32 + 1 entries would get room for 1, and the
    // copy would run past it.
    if (entries.size() > UINT32_MAX) throw std::bad_alloc();
    std::optional<Fat32Table> table = WithRoomFor(static_cast<std::uint32_t>(entries.size()));
    if (!table) throw std::bad_alloc();
    *this = std::move(*table);
    std::copy(entries.begin(), entries.end(), entries_.get());
}

std::optional<Fat32Table> Fat32Table::WithRoomFor(std::uint32_t count) {
    // Only a 32-bit size_t can be too small for the table.
    if (std::uint64_t{count} * kFatEntrySize > SIZE_MAX) return std::nullopt;
    void* memory = AllocateHugePageHinted(std::size_t{count} * kFatEntrySize);
    if (memory == nullptr) return std::nullopt;
    Fat32Table table;
    table.entries_.reset(static_cast<std::uint32_t*>(memory));
    table.entryCount_ = count;
    return table;
}

}  // namespace kestrova
