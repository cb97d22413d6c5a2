// A small FAT32 volume: its boot sector, the directory walk and the restore of every listed
// row. The fields that mark FAT32 (root-entry count and 16-bit FAT size of 0) are forced so that
// most inputs reach the FAT32 code; the geometry stays the fuzzer's.
// Each input is scanned twice: plainly, then deeply (the free clusters read for orphaned folders).
#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 512) {
        bytes[3] = 'M';
        bytes[17] = bytes[18] = 0;
        bytes[22] = bytes[23] = 0;
    }
    kestrova::fuzzing::ScanPlainAndDeep(bytes);
    return 0;
}
