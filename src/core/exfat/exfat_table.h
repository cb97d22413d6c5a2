// The exFAT allocation table: 32-bit entries like FAT32's (the same table type), entry n
// describing cluster n. Only FAT-chained files and folders use it; 0xFFFFFFF7 marks a bad
// cluster, 0xFFFFFFFF a chain's end.
#pragma once

#include "base/result.h"
#include "exfat/exfat_boot_sector.h"
#include "fat32/fat32_table.h"
#include "volume/volume.h"

namespace kestrova {

// Reads the active FAT's entries for clusters 0 .. clusterCount + 1 with one read. A chain's
// next cluster n is one to follow when geometry.IsCluster(n) (the table's IsCluster says the
// same); every other value ends it.
Result<Fat32Table, ReadProblem> LoadExfatTable(Volume& volume, const ExfatGeometry& geometry);

}  // namespace kestrova
