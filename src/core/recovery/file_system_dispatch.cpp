#include "recovery/file_system_dispatch.h"

#include "fat32/fat32_reader.h"
#include "ntfs/ntfs_reader.h"
#include "volume/boot_sector.h"

namespace kestrova {

const FileSystemReader* ReaderForBootSector(ByteView bootSector) {
    static const NtfsReader ntfs;
    static const Fat32Reader fat32;
    switch (ClassifyBootSector(bootSector)) {
        case BootSectorKind::Ntfs:
            return &ntfs;
        case BootSectorKind::Fat32:
            return &fat32;
        case BootSectorKind::Fat16:
        case BootSectorKind::Fat12:
        case BootSectorKind::ExFat:
        case BootSectorKind::Other:
            break;
    }
    return nullptr;
}

}  // namespace kestrova
