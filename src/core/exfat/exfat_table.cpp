#include "exfat/exfat_table.h"

namespace kestrova {

Result<Fat32Table, ReadProblem> LoadExfatTable(Volume& volume, const ExfatGeometry& geometry) {
    // The geometry keeps clusterCount + 2 entries inside the FAT and the FAT inside the volume.
    Fat32Geometry table;
    table.fatPosition = geometry.fatPosition;
    table.fatSize = geometry.fatSize;
    table.tableEntryCount = geometry.clusterCount + kExfatFirstCluster;
    return LoadFat32Table(volume, table);
}

}  // namespace kestrova
