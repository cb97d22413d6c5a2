// A small ext2/3/4 volume: its superblock, the group descriptors and the block bitmaps they point
// to, the inodes (extent trees and classic block maps) and the deep scan's read of the blocks they
// give as free. The magic at byte 1080 is forced so that most inputs reach the ext code; every
// other field stays the fuzzer's. Each input is scanned twice: plainly, then deeply; and its last
// 68 bytes are walked as a block map (a size, then i_block) over the volume, whatever its
// superblock says, so that hostile indirect blocks (loops, pointers past the volume, a triple
// indirect block naming itself) reach the walk directly.
#include "base/bytes.h"
#include "ext4/ext_block_map.h"
#include "volume/memory_volume.h"
#include "whole_volume.h"

namespace {

void WalkTailAsBlockMap(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kTail = 8 + 60;
    if (bytes.size() < kTail + 1024) return;
    const kestrova::ByteView tail(bytes.data() + bytes.size() - kTail, kTail);
    kestrova::Ext4Geometry geometry;
    geometry.blockSize = 1024;
    geometry.blockCount = bytes.size() / 1024;
    kestrova::MemoryVolume volume(bytes);
    (void)kestrova::ReadExtBlockMap(volume, geometry, tail.Sub(8, 60), tail.Le64(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 1082) {
        bytes[1080] = 0x53;
        bytes[1081] = 0xEF;
    }
    kestrova::fuzzing::ScanPlainAndDeep(bytes);
    WalkTailAsBlockMap(bytes);
    return 0;
}
