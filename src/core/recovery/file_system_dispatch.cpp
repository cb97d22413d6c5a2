#include "recovery/file_system_dispatch.h"

#include "exfat/exfat_reader.h"
#include "fat32/fat12_16_reader.h"
#include "fat32/fat32_reader.h"
#include "ntfs/ntfs_reader.h"
#include "volume/boot_sector.h"

namespace kestrova {

const FileSystemReader* ReaderForBootSector(ByteView bootSector) {
    static const NtfsReader ntfs;
    static const Fat32Reader fat32;
    static const Fat12Or16Reader fat16(FatKind::Fat16);
    static const Fat12Or16Reader fat12(FatKind::Fat12);
    static const ExfatReader exfat;
    switch (ClassifyBootSector(bootSector)) {
        case BootSectorKind::Ntfs:
            return &ntfs;
        case BootSectorKind::Fat32:
            return &fat32;
        case BootSectorKind::Fat16:
            return &fat16;
        case BootSectorKind::Fat12:
            return &fat12;
        case BootSectorKind::ExFat:
            return &exfat;
        case BootSectorKind::Other:
            break;
    }
    return nullptr;
}

}  // namespace kestrova
