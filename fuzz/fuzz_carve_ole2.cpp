// The OLE2 recogniser over untrusted bytes (see carve_fuzz.h).
#include "carve_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kestrova::FuzzCarvedFormat(kestrova::Ole2Format(), data, size);
}
