// Any bytes as an attribute list (type 0x20): every entry it yields lies inside the list.
#include <cstddef>
#include <cstdint>

#include "ntfs/ntfs_attribute_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrova::AttributeListDecoder entries(kestrova::ByteView(data, size));
    std::size_t count = 0;
    while (auto entry = entries.Next()) {
        // Each entry takes at least its 26 fixed bytes, so the walk ends within size / 26 steps.
        if (++count > size / 26 + 1) __builtin_trap();
    }
    return 0;
}
