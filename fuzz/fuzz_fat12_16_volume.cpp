// A small FAT12 or FAT16 volume: its boot sector, the fixed root region, the walk and the
// restore of every listed row. A root-entry count (offset 17) and a 16-bit FAT size (22) are
// forced non-zero, and the OEM name off "NTFS"/"EXFAT", so that most inputs reach this code;
// the rest of the geometry stays the fuzzer's.
// Each input is scanned twice: plainly, then deeply (the free clusters read for orphaned folders).
#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 512) {
        bytes[3] = 'M';
        if (bytes[17] == 0 && bytes[18] == 0) bytes[18] = 2;  // 512 root entries
        if (bytes[22] == 0 && bytes[23] == 0) bytes[22] = 1;
    }
    kestrova::fuzzing::ScanPlainAndDeep(bytes);
    return 0;
}
