// A jbd2 journal on its own: the input is the journal's blocks (its superblock first, its block
// size from there), mapped one to one onto the volume's blocks from block 1 (block 0 is no journal
// block: a zero pointer is a hole) by the journal inode's single extent. The
// sweep meets hostile logs: descriptors of endless tags that wrap the log, tags naming blocks past
// the volume, revoke counts past their block, commit blocks and tags whose checksums fail or hold.
// Every sweep must end, and every copy it gives must lie inside the journal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "ext4/ext4_inode.h"
#include "ext4/ext4_journal.h"
#include "volume/memory_volume.h"

namespace {

using namespace kestrova;

std::uint32_t BlockSizeOf(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 16) return 1024;
    const std::uint32_t size = (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                               (std::uint32_t{bytes[14]} << 8) | bytes[15];
    return size == 2048 || size == 4096 ? size : 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    const std::uint32_t blockSize = BlockSizeOf(input);
    const std::uint64_t blocks = (size + blockSize - 1) / blockSize;
    if (blocks == 0 || blocks > 0x7FFF) return 0;
    std::vector<std::uint8_t> disk(blockSize, 0);
    disk.insert(disk.end(), input.begin(), input.end());
    disk.resize((blocks + 1) * blockSize);
    Ext4Geometry geometry;
    geometry.blockSize = blockSize;
    geometry.blockCount = std::uint64_t{1} << 32;  // the real logs' tags name blocks of a whole volume
    // The journal inode: a size of all the blocks, one extent from logical 0 onto physical 1.
    std::vector<std::uint8_t> inode(256, 0);
    StoreLe(inode, 0x04, blocks * blockSize, 4);
    StoreLe(inode, 0x28, 0xF30A, 2);
    StoreLe(inode, 0x28 + 2, 1, 2);
    StoreLe(inode, 0x28 + 4, 4, 2);
    StoreLe(inode, 0x28 + 12 + 4, blocks, 2);
    StoreLe(inode, 0x28 + 12 + 8, 1, 4);
    MemoryVolume volume(disk);
    const Ext4Journal journal = ReadExt4Journal(volume, geometry, DecodeExt4Inode(inode));
    for (const Ext4LoggedBlock& copy : journal.copies) {
        if (copy.copyOffset % blockSize != 0 || copy.copyOffset < blockSize || copy.copyOffset >= disk.size())
            __builtin_trap();
        if (copy.fsBlock >= geometry.blockCount) __builtin_trap();
    }
    return 0;
}
