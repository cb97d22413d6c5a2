// A small NTFS volume: the scan of its MFT and the restore of every listed row. The OEM name is
// forced to "NTFS" so that every input reaches the NTFS code.
#include <cstring>

#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 512) std::memcpy(bytes.data() + 3, "NTFS    ", 8);
    kestrova::fuzzing::ScanAndRestoreAll(std::move(bytes));
    return 0;
}
