// Any bytes as a volume: the boot-sector dispatch, then whichever scan and restores follow.
#include "whole_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrova::fuzzing::ScanAndRestoreAll(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
