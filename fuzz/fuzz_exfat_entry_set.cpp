// A directory's bytes as the exFAT reader steps through them: every set it hands out must lie
// inside the bytes, carry the name its length gives, and the walk must end within one step per
// entry. Each set is decoded again on its own and must decode the same.
#include <cstddef>
#include <cstdint>

#include "exfat/exfat_entry_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const ByteView directory(data, size);
    ExfatDirectoryReader reader(directory);
    std::size_t items = 0;
    std::size_t lastOffset = 0;
    while (auto item = reader.Next()) {
        if (++items > size / kExfatEntrySize) __builtin_trap();         // at most one item per entry
        if (items > 1 && item->offset <= lastOffset) __builtin_trap();  // always forward
        lastOffset = item->offset;
        if (item->kind != ExfatDirectoryItem::Kind::FileSet) continue;
        const ExfatEntrySet& set = item->decoding.set;
        if (set.secondaryCount < kExfatMinSecondaryCount || set.secondaryCount > kExfatMaxSecondaryCount)
            __builtin_trap();
        if (!directory.Has(item->offset, set.entryCount() * kExfatEntrySize)) __builtin_trap();
        if (set.name.size() != set.nameLength || set.nameLength == 0) __builtin_trap();
        if ((set.nameLength + kExfatNameUnitsPerEntry - 1) / kExfatNameUnitsPerEntry > set.secondaryCount - 1u)
            __builtin_trap();
        ExfatEntrySetDecoding again =
            DecodeExfatEntrySet(directory.Sub(item->offset, set.entryCount() * kExfatEntrySize));
        if (!again.ok() || again.set.name != set.name || again.set.dataLength != set.dataLength) __builtin_trap();
    }
    if (reader.Next()) __builtin_trap();  // once ended, it stays ended
    return 0;
}
