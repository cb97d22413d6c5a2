#include "ext4/ext4_inode.h"

#include <set>

#include "ext4/ext4_checksum.h"

namespace kestrova {

namespace {

constexpr std::size_t kMode = 0x00;
constexpr std::size_t kSizeLo = 0x04;
constexpr std::size_t kMtime = 0x10;
constexpr std::size_t kDtime = 0x14;
constexpr std::size_t kLinks = 0x1A;
constexpr std::size_t kFlags = 0x20;
constexpr std::size_t kBlock = 0x28;
constexpr std::size_t kBlockSize = 60;
constexpr std::size_t kGeneration = 0x64;
constexpr std::size_t kSizeHi = 0x6C;
constexpr std::size_t kExtraIsize = 0x80;
constexpr std::size_t kMtimeExtra = 0x88;

constexpr std::uint16_t kExtentMagic = 0xF30A;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntrySize = 12;
constexpr unsigned kMaxDepth = 5;
// More index blocks than any file of a volume this reader reads has; a walk past it is a loop.
constexpr std::size_t kMaxIndexBlocks = 1 << 16;
constexpr std::uint32_t kUnwrittenLength = 32768;

struct Walk {
    Volume& volume;
    const Ext4Geometry& geometry;
    Ext4TreeReading* reading;
    std::vector<Ext4Run> runs;
    std::set<std::uint64_t> visited;
};

// Whether block's bytes begin a node of the given depth whose entries fit the block.
bool IsNode(ByteView block, unsigned depth) {
    return block.Le16(0) == kExtentMagic && block.Le16(6) == depth &&
           block.Has(kHeaderSize, std::size_t{block.Le16(2)} * kEntrySize);
}

// The bytes of the tree's block number at depth: the volume's own when they are such a node and
// hold their checksum, else the newest older copy that does; failing that, the first that is a
// node at all (the walk is then damaged). Nothing when none is a node.
std::optional<std::vector<std::uint8_t>> NodeBlock(Walk& walk, std::uint64_t number, unsigned depth) {
    const Ext4TreeReading* reading = walk.reading;
    std::vector<std::uint64_t> offsets{walk.geometry.BlockOffset(number)};
    if (reading != nullptr && reading->olderCopies)
        for (const std::uint64_t copy : reading->olderCopies(number)) offsets.push_back(copy);
    std::optional<std::vector<std::uint8_t>> unchecked;
    bool uncheckedIsOlder = false;
    std::vector<std::uint8_t> block(walk.geometry.blockSize);
    for (std::size_t index = 0; index < offsets.size(); ++index) {
        auto read = walk.volume.ReadAt(offsets[index], block);
        if (!read.ok() || read.value() < block.size() || !IsNode(block, depth)) continue;
        const bool holds =
            reading == nullptr || !reading->inodeSeed || Ext4ExtentBlockChecksumHolds(*reading->inodeSeed, block);
        if (holds) {
            if (index > 0) walk.reading->fromOlderCopy = true;
            return block;
        }
        if (!unchecked) {
            unchecked = block;
            uncheckedIsOlder = index > 0;
        }
    }
    if (unchecked) {
        walk.reading->damaged = true;
        if (uncheckedIsOlder) walk.reading->fromOlderCopy = true;
    }
    return unchecked;
}

bool WalkNode(Walk& walk, ByteView node, unsigned expectedDepth, bool root) {
    if (node.Le16(0) != kExtentMagic) return false;
    const std::uint16_t entries = node.Le16(2), depth = node.Le16(6);
    if (depth > kMaxDepth || (!root && depth != expectedDepth)) return false;
    if (!node.Has(kHeaderSize, std::size_t{entries} * kEntrySize)) return false;
    for (std::uint16_t index = 0; index < entries; ++index) {
        const ByteView entry = node.Sub(kHeaderSize + std::size_t{index} * kEntrySize, kEntrySize);
        if (depth == 0) {
            std::uint32_t length = entry.Le16(4);
            const bool unwritten = length > kUnwrittenLength;
            if (unwritten) length -= kUnwrittenLength;
            const std::uint64_t physical = entry.Le32(8) | (std::uint64_t{entry.Le16(6)} << 32);
            if (length == 0 || physical >= walk.geometry.blockCount || length > walk.geometry.blockCount - physical)
                return false;
            walk.runs.push_back({entry.Le32(0), physical, length, unwritten});
            continue;
        }
        const std::uint64_t child = entry.Le32(4) | (std::uint64_t{entry.Le16(8)} << 32);
        if (child >= walk.geometry.blockCount || walk.visited.size() >= kMaxIndexBlocks ||
            !walk.visited.insert(child).second)
            return false;
        const auto block = NodeBlock(walk, child, depth - 1u);
        if (!block || !WalkNode(walk, *block, depth - 1u, false)) return false;
    }
    return true;
}

}  // namespace

Ext4Inode DecodeExt4Inode(ByteView bytes) {
    Ext4Inode inode;
    inode.mode = bytes.Le16(kMode);
    inode.size = bytes.Le32(kSizeLo) | (std::uint64_t{bytes.Le32(kSizeHi)} << 32);
    inode.mtime = static_cast<std::int32_t>(bytes.Le32(kMtime));
    const std::uint16_t extra = bytes.Le16(kExtraIsize);
    // i_mtime_extra, where i_extra_isize makes room for it: two bits that carry the seconds past
    // 2038 (to 2446), then the nanoseconds.
    if (bytes.size() > kExtraIsize && extra >= kMtimeExtra + 4 - kExtraIsize) {
        inode.mtime += std::int64_t{bytes.Le32(kMtimeExtra) & 3} << 32;
        inode.mtimeNanoseconds = bytes.Le32(kMtimeExtra) >> 2;
    }
    inode.dtime = bytes.Le32(kDtime);
    inode.links = bytes.Le16(kLinks);
    inode.flags = bytes.Le32(kFlags);
    inode.generation = bytes.Le32(kGeneration);
    inode.blockArea = bytes.Sub(kBlock, kBlockSize);
    return inode;
}

std::optional<std::vector<Ext4Run>> ReadExt4Extents(Volume& volume, const Ext4Geometry& geometry, ByteView root,
                                                    Ext4TreeReading* reading) {
    Walk walk{volume, geometry, reading, {}, {}};
    if (!WalkNode(walk, root, 0, true)) return std::nullopt;
    return std::move(walk.runs);
}

}  // namespace kestrova
