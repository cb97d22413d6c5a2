// A whole disk searched for lost volumes, quickly and then thoroughly, with the readers
// confirming what the boot sectors describe, as "Search for lost partitions" does. The disk is
// mostly zeros and up to 128 MiB long, so that the search meets the boundaries it looks at
// (1 MiB, 63 sectors, a cylinder, a gap's end): the input gives its size in sectors (4 bytes),
// then pieces, each a first sector (4 bytes), a length (2 bytes) and that many bytes, laid
// over the zeros in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/bytes.h"
#include "recovery/lost_partitions.h"
#include "volume/partition_table.h"
#include "volume/volume.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kLargestDisk = std::uint64_t{128} << 20;

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// Zeros, except where a piece lies; a later piece covers an earlier one.
class SparseDisk final : public kestrova::Volume {
public:
    void Lay(std::uint64_t offset, kestrova::ByteView bytes) {
        const std::uint64_t room = kLargestDisk - std::min(offset, kLargestDisk);
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
        if (length == 0) return;
        pieces_.emplace_back(offset, std::vector<std::uint8_t>(bytes.data(), bytes.data() + length));
        size_ = std::max(size_, offset + length);
    }
    void AtLeast(std::uint64_t size) { size_ = std::max(size_, std::min(size, kLargestDisk)); }

    kestrova::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        if (offset >= size_) return std::size_t{0};
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
        std::memset(buffer.data(), 0, length);
        const std::uint64_t end = offset + length;
        for (const auto& [start, bytes] : pieces_) {
            const std::uint64_t pieceEnd = start + bytes.size();
            if (pieceEnd <= offset || start >= end) continue;
            const std::uint64_t from = std::max(start, offset), to = std::min(pieceEnd, end);
            std::memcpy(buffer.data() + (from - offset), bytes.data() + (from - start), to - from);
        }
        return length;
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces_;
    std::uint64_t size_ = 0;
};

// In start order, one per start, each inside the disk.
void RequireSound(const kestrova::LostVolumes& found, std::uint64_t diskSize) {
    for (std::size_t k = 0; k < found.volumes.size(); ++k) {
        Require(found.volumes[k].start < diskSize && found.volumes[k].size > 0);
        if (k > 0) Require(found.volumes[k - 1].start < found.volumes[k].start);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kestrova::ByteView input(data, size);
    SparseDisk disk;
    disk.AtLeast(std::uint64_t{input.Le32(0)} * kSector);
    for (std::size_t at = 4; at + 6 <= size;) {
        const std::uint64_t offset = std::uint64_t{input.Le32(at)} * kSector;
        const std::size_t length = std::min<std::size_t>(input.Le16(at + 4), size - (at + 6));
        disk.Lay(offset, kestrova::ByteView(data + at + 6, length));
        at += 6 + length;
    }
    auto table = kestrova::ReadPartitionTable(disk);
    const kestrova::PartitionTable* known = table.ok() ? &table.value() : nullptr;
    RequireSound(kestrova::FindLostVolumes(disk, known, kestrova::LostSearchDepth::Quick), disk.Size());
    kestrova::ProgressBy goOn([](std::uint64_t, std::uint64_t) { return true; });
    const kestrova::LostVolumes thorough =
        kestrova::FindLostVolumes(disk, known, kestrova::LostSearchDepth::Thorough, &goOn);
    Require(!thorough.cancelled);
    RequireSound(thorough, disk.Size());
    return 0;
}
