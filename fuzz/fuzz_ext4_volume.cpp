// A small ext4 volume: its superblock, the group descriptors and the block bitmaps they point
// to, and the deep scan's read of the blocks they give as free. The magic at byte 1080 is forced
// so that most inputs reach the ext4 code; every other field stays the fuzzer's.
// Each input is scanned twice: plainly, then deeply.
#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 1082) {
        bytes[1080] = 0x53;
        bytes[1081] = 0xEF;
    }
    kestrova::fuzzing::ScanPlainAndDeep(bytes);
    return 0;
}
