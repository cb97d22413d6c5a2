#include "recovery/volumes_on_disk.h"

#include <algorithm>
#include <array>

#include "recovery/file_system_dispatch.h"
#include "volume/boot_sector.h"
#include "volume/range_volume.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

// Whether the stretch holds a volume a reader takes, through its own boot sector or a copy.
bool HoldsReadableVolume(Volume& disk, std::uint64_t start, std::uint64_t size) {
    RangeVolume range(disk, start, size);
    auto head = ReadVolumeHead(range);
    if (!head.ok() || head->size() < kBootSectorSize) return false;
    return ChooseVolumeHead(range, std::move(head).value()).scan.reader != nullptr;
}

// The disk as the quick search reads it before a deep scan carves the disk: thousands of reads
// of a boot sector's 4 KiB, in start order, at the boundaries of its first 16 MiB, each with its
// backup copies a few sectors on. Blocks of 64 KiB are read once each and the reads inside one
// are answered from it; a few are kept, as a probe also reads elsewhere (the disk's end).
class BlockCachedVolume final : public Volume {
public:
    explicit BlockCachedVolume(Volume& disk) : disk_(disk) {}

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        const std::uint64_t blockStart = offset - offset % kBlock;
        if (buffer.size() > kBlock - (offset - blockStart)) return disk_.ReadAt(offset, buffer);
        const Block* block = Find(blockStart);
        if (block == nullptr) block = Load(blockStart);
        if (block == nullptr) return disk_.ReadAt(offset, buffer);
        const std::uint64_t at = offset - blockStart;
        const std::size_t count =
            at >= block->bytes.size() ? 0 : std::min<std::size_t>(buffer.size(), block->bytes.size() - at);
        std::copy_n(block->bytes.begin() + static_cast<std::ptrdiff_t>(at), count, buffer.begin());
        return count;
    }
    std::uint64_t Size() const override { return disk_.Size(); }

private:
    static constexpr std::uint64_t kBlock = std::uint64_t{64} << 10;
    struct Block {
        std::uint64_t start = UINT64_MAX;
        std::vector<std::uint8_t> bytes;
    };

    const Block* Find(std::uint64_t start) const {
        for (const Block& block : blocks_)
            if (block.start == start) return &block;
        return nullptr;
    }
    // Takes the place of the block loaded longest ago; nothing when the read fails.
    const Block* Load(std::uint64_t start) {
        Block& block = blocks_[next_];
        block.bytes.resize(kBlock);
        auto read = disk_.ReadAt(start, block.bytes);
        if (!read.ok()) {
            block.start = UINT64_MAX;
            return nullptr;
        }
        block.bytes.resize(read.value());
        block.start = start;
        next_ = (next_ + 1) % blocks_.size();
        return &block;
    }

    Volume& disk_;
    std::array<Block, 4> blocks_;
    std::size_t next_ = 0;
};

}  // namespace

std::vector<DiskStretch> StretchesInUse(Volume& disk, const PartitionTable* table) {
    if (table == nullptr || table->scheme == PartitionScheme::None) {
        if (HoldsReadableVolume(disk, 0, disk.Size())) return {{0, disk.Size()}};
        return {};
    }
    std::vector<DiskStretch> used;
    bool anyReadable = false;
    for (const Partition& partition : table->partitions) {
        if (partition.extended) continue;
        used.push_back({partition.start, partition.start + partition.size});
        anyReadable = anyReadable || HoldsReadableVolume(disk, partition.start, partition.size);
    }
    // A table that names no volume a reader takes is no guide to where the volumes lie.
    if (!anyReadable) return {};
    return used;
}

bool ConfirmVolumeAt(Volume& disk, std::uint64_t start, ByteView head) {
    if (start >= disk.Size()) return false;
    RangeVolume range(disk, start, disk.Size() - start);
    const ScanReader scan = ReaderForHead(head);
    return scan.reader != nullptr && scan.reader->StructuresHold(range, head);
}

LostVolumes FindLostVolumes(Volume& disk, const PartitionTable* table, LostSearchDepth depth, Progress* progress) {
    const std::vector<DiskStretch> gaps = GapsBetween(StretchesInUse(disk, table), disk.Size());
    const VolumeConfirmer confirm = ConfirmVolumeAt;
    LostVolumes found;
    if (depth == LostSearchDepth::Quick)
        found.volumes = QuickSearchLostVolumes(disk, gaps, confirm);
    else
        found.volumes = ThoroughSearchLostVolumes(disk, gaps, confirm, progress, found.cancelled);
    // Only what its name opens is listed: "disk.img@START" runs to the disk's end, so an NTFS
    // volume known only by the backup at its own end can't be read through that name.
    std::erase_if(found.volumes, [&disk](const FoundVolume& volume) {
        return !HoldsReadableVolume(disk, volume.start, disk.Size() - volume.start);
    });
    return found;
}

std::string LostVolumeName(const std::string& diskPath, const FoundVolume& volume) {
    return VolumeName::OffsetIn(diskPath, volume.start).Text();
}

std::vector<VolumeOnDisk> ReadableVolumesOnDisk(Volume& volume, const std::string& diskPath) {
    BlockCachedVolume disk(volume);
    auto table = ReadPartitionTable(disk);
    const PartitionTable* read = table.ok() ? &table.value() : nullptr;
    std::vector<VolumeOnDisk> volumes;
    if (read != nullptr)
        for (const Partition& partition : read->partitions)
            if (!partition.extended && HoldsReadableVolume(disk, partition.start, partition.size))
                volumes.push_back({VolumeName::PartitionOf(diskPath, partition.number).Text(),
                                   {partition.start, partition.start + partition.size}});
    for (const FoundVolume& found : FindLostVolumes(disk, read, LostSearchDepth::Quick).volumes) {
        const std::uint64_t end = found.size > disk.Size() - found.start ? disk.Size() : found.start + found.size;
        volumes.push_back({LostVolumeName(diskPath, found), {found.start, end}});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const VolumeOnDisk& a, const VolumeOnDisk& b) { return a.stretch.start < b.stretch.start; });
    return volumes;
}

}  // namespace kestrova
