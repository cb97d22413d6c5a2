// One ext4 inode with its extent tree, its inline data and its checksums, over a small volume of
// 1 KiB blocks: the first 256 input bytes are the inode, the rest the volume's blocks. Each block
// also has "older copies" (as the journal would give) at two other blocks the input picks, so
// that a tree is walked through hostile copies too: nodes that point back up the tree, depths
// that do not match, leaves past the volume. Every walk must end, within the blocks it may visit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ext4/ext4_checksum.h"
#include "ext4/ext4_inline.h"
#include "ext4/ext4_inode.h"
#include "volume/memory_volume.h"

namespace {

using namespace kestrova;

constexpr std::size_t kInodeSize = 256;
constexpr std::uint32_t kBlockSize = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kInodeSize) return 0;
    const ByteView inodeBytes(data, kInodeSize);
    std::vector<std::uint8_t> disk(data + kInodeSize, data + size);
    disk.resize((disk.size() + kBlockSize - 1) / kBlockSize * kBlockSize);
    MemoryVolume volume(disk);
    Ext4Geometry geometry;
    geometry.blockSize = kBlockSize;
    geometry.blockCount = disk.size() / kBlockSize + 4;  // a few blocks past the bytes: reads there fail
    geometry.inodeSize = kInodeSize;

    const Ext4Inode inode = DecodeExt4Inode(inodeBytes);
    (void)Ext4InodeChecksumHolds(0x12345678, 12, inodeBytes);
    const ByteView tail = Ext4InlineDataTail(inodeBytes);
    if (tail.size() > kInodeSize) __builtin_trap();
    Ext4InlineArea areas[2];
    Ext4InlineFolderAreas(inodeBytes, areas);
    for (const Ext4InlineArea& area : areas)
        if (!inodeBytes.Has(area.offset, area.size)) __builtin_trap();

    const std::uint8_t pick = data[0];
    Ext4TreeReading reading;
    reading.inodeSeed = (pick & 1) != 0 ? std::optional<std::uint32_t>(0x9ABCDEF0) : std::nullopt;
    reading.olderCopies = [&](std::uint64_t block) {
        const std::uint64_t blocks = disk.size() / kBlockSize;
        if (blocks == 0) return std::vector<std::uint64_t>{};
        return std::vector<std::uint64_t>{((block + pick) % blocks) * kBlockSize,
                                          ((block * 7 + 3) % blocks) * kBlockSize};
    };
    for (Ext4TreeReading* walk : {static_cast<Ext4TreeReading*>(nullptr), &reading}) {
        const auto runs = ReadExt4Extents(volume, geometry, inode.blockArea, walk);
        if (!runs) continue;
        for (const Ext4Run& run : *runs)
            if (run.physical >= geometry.blockCount || run.count > geometry.blockCount - run.physical) __builtin_trap();
    }
    return 0;
}
