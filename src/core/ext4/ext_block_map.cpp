#include "ext4/ext_block_map.h"

#include <set>

namespace kestrova {

namespace {

constexpr std::size_t kPointers = 15;
constexpr std::size_t kDirect = 12;
// More indirect blocks than any file of a volume this reader reads has (4 TiB of 4 KiB blocks);
// a walk past it is a hostile map.
constexpr std::size_t kMaxIndirectBlocks = std::size_t{1} << 20;

struct Walk {
    Volume& volume;
    const Ext4Geometry& geometry;
    const ExtBlockCopies& copies;
    std::uint64_t blockLimit;  // the file's blocks: logical blocks at or past it are not read
    std::uint64_t perBlock;
    std::vector<Ext4Run> runs;
    std::set<std::uint64_t> visited;
    std::uint64_t mapped = 0;  // data blocks named so far
};

void AddBlock(Walk& walk, std::uint64_t logical, std::uint64_t physical) {
    if (!walk.runs.empty()) {
        Ext4Run& last = walk.runs.back();
        if (last.logical + last.count == logical && last.physical + last.count == physical && last.count < UINT32_MAX) {
            ++last.count;
            return;
        }
    }
    walk.runs.push_back({logical, physical, 1, false});
}

// How many of the block's pointers name a block, or nothing when one names a block past the
// volume (no pointer block, or another file's data since).
std::optional<std::size_t> PointersNamed(ByteView block, std::uint64_t blockCount) {
    std::size_t named = 0;
    for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
        const std::uint32_t pointer = block.Le32(at);
        if (pointer >= blockCount) return std::nullopt;
        named += pointer != 0 ? 1 : 0;
    }
    return named;
}

// The bytes of indirect block number: of the volume's own block and its older copies, the one
// that names the most blocks (the volume's first among equals).
std::optional<std::vector<std::uint8_t>> IndirectBlock(Walk& walk, std::uint64_t number) {
    std::vector<std::uint64_t> offsets{walk.geometry.BlockOffset(number)};
    if (walk.copies)
        for (const std::uint64_t copy : walk.copies(number)) offsets.push_back(copy);
    std::optional<std::vector<std::uint8_t>> best;
    std::size_t bestNamed = 0;
    std::vector<std::uint8_t> block(walk.geometry.blockSize);
    for (const std::uint64_t offset : offsets) {
        auto read = walk.volume.ReadAt(offset, block);
        if (!read.ok() || read.value() < block.size()) continue;
        const auto named = PointersNamed(block, walk.geometry.blockCount);
        if (!named || (best && *named <= bestNamed)) continue;
        best = block;
        bestNamed = *named;
    }
    return best;
}

// The pointer to a block of depth levels of indirection (0: a data block) whose first logical
// block is first; false when the map is damaged.
bool WalkPointer(Walk& walk, std::uint32_t pointer, unsigned depth, std::uint64_t first) {
    if (pointer == 0 || first >= walk.blockLimit) return true;  // a hole, or past the file's end
    if (pointer >= walk.geometry.blockCount) return false;
    if (depth == 0) {
        // A file names no more blocks than the volume has: a map that does names blocks again.
        if (++walk.mapped > walk.geometry.blockCount) return false;
        AddBlock(walk, first, pointer);
        return true;
    }
    if (walk.visited.size() >= kMaxIndirectBlocks || !walk.visited.insert(pointer).second) return false;
    const auto block = IndirectBlock(walk, pointer);
    if (!block) return false;
    const ByteView pointers(*block);
    std::uint64_t span = 1;
    for (unsigned level = 1; level < depth; ++level) span *= walk.perBlock;
    for (std::uint64_t index = 0; index < walk.perBlock; ++index)
        if (!WalkPointer(walk, pointers.Le32(index * 4), depth - 1, first + index * span)) return false;
    return true;
}

}  // namespace

bool HasBlockPointers(ByteView blockArea) {
    for (std::size_t index = 0; index < kPointers; ++index)
        if (blockArea.Le32(index * 4) != 0) return true;
    return false;
}

std::optional<std::vector<Ext4Run>> ReadExtBlockMap(Volume& volume, const Ext4Geometry& geometry, ByteView blockArea,
                                                    std::uint64_t size, const ExtBlockCopies& copies) {
    if (geometry.blockSize < 1024 || blockArea.size() < kPointers * 4) return std::nullopt;
    const std::uint64_t perBlock = geometry.blockSize / 4;
    Walk walk{volume,   geometry, copies, size / geometry.blockSize + (size % geometry.blockSize != 0 ? 1 : 0),
              perBlock, {},       {}};
    for (std::size_t index = 0; index < kDirect; ++index)
        if (!WalkPointer(walk, blockArea.Le32(index * 4), 0, index)) return std::nullopt;
    std::uint64_t first = kDirect, span = perBlock;
    for (unsigned depth = 1; depth <= 3; ++depth, span *= perBlock) {
        if (!WalkPointer(walk, blockArea.Le32((kDirect + depth - 1) * 4), depth, first)) return std::nullopt;
        first += span;
    }
    return std::move(walk.runs);
}

std::optional<std::vector<Ext4Run>> ReadExtFileRuns(Volume& volume, const Ext4Geometry& geometry,
                                                    const Ext4Inode& inode, const ExtBlockCopies& copies) {
    if (inode.HasExtents()) return ReadExt4Extents(volume, geometry, inode.blockArea);
    return ReadExtBlockMap(volume, geometry, inode.blockArea, inode.size, copies);
}

bool HasFileBlocks(const Ext4Inode& inode) {
    if (inode.HasExtents()) return inode.blockArea.Le16(2) != 0;
    return !inode.HasInlineData() && HasBlockPointers(inode.blockArea);
}

}  // namespace kestrova
