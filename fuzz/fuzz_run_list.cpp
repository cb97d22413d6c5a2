// A run list as it lies in a non-resident attribute: every run is decoded, its clusters turned
// into a byte offset, and the decoder must stop inside the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    NtfsBootSector boot;
    boot.bytesPerSector = 512;
    boot.sectorsPerCluster = 128;
    RunListDecoder runs(ByteView(data, size));
    std::size_t count = 0;
    while (auto run = runs.Next()) {
        // Each run takes at least its header byte, so a list yields at most one run per byte.
        if (++count > size) __builtin_trap();
        (void)ClusterByteOffset(boot, run->firstCluster);
    }
    if (runs.Next()) __builtin_trap();  // once stopped, it stays stopped
    return 0;
}
