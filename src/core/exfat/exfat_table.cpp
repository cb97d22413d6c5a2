#include "exfat/exfat_table.h"

namespace kestrova {

Result<Fat32Table, ReadProblem> LoadExfatTable(Volume& volume, const ExfatGeometry& geometry) {
    // The geometry keeps clusterCount + 2 entries inside the FAT and the FAT inside the volume.
    return LoadTableOf32BitEntries(volume, geometry.fatPosition, geometry.clusterCount + kExfatFirstCluster);
}

}  // namespace kestrova
