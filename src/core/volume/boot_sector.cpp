#include "volume/boot_sector.h"

namespace kestrova {

namespace {
bool IsPowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }
}  // namespace

bool IsNtfsBootSector(ByteView sector) { return sector.Equals(3, "NTFS", 4); }

bool IsFat32BootSector(ByteView sector) {
    if (!sector.Has(0, 40)) return false;
    unsigned bytesPerSector = sector.Le16(11);
    unsigned sectorsPerCluster = sector.Le8(13);
    bool plausibleSector = IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096;
    bool plausibleCluster = IsPowerOfTwo(sectorsPerCluster);
    return plausibleSector && plausibleCluster && sector.Le16(17) == 0 && sector.Le16(22) == 0 &&
           sector.Le32(36) != 0;
}

}  // namespace kestrova
