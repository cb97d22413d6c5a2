// A small NTFS volume through the deep scan: the MFT scan, then the pass over the clusters the
// current $Bitmap marks free, which carves them and looks at every 512-byte boundary for the
// records of a previous file system; then the restore of every listed row, those of the
// previous file system included. The OEM name is forced to "NTFS" so that every input reaches
// the NTFS code.
#include <cstring>

#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 512) std::memcpy(bytes.data() + 3, "NTFS    ", 8);
    kestrova::fuzzing::ScanAndRestoreAll(std::move(bytes), true);
    return 0;
}
