// A small exFAT volume: its boot sector, the walk from the root cluster with the allocation
// bitmap, and the restore of every listed row. The name at offset 3 that marks exFAT is forced
// so that most inputs reach the exFAT code; the geometry stays the fuzzer's.
// Each input is scanned twice: plainly, then deeply (the free clusters read for orphaned folders).
#include <algorithm>

#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 512) {
        const char name[] = "EXFAT   ";
        std::copy(name, name + 8, bytes.begin() + 3);
    }
    kestrova::fuzzing::ScanPlainAndDeep(bytes);
    return 0;
}
