// What the MBR and GPT readers share with ReadPartitionTable; not for use outside volume/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

// The table's types are only named here: ReadPartitionTable (partition_table.cpp) calls these
// readers, so including partition_table.h would close a circle through them.
namespace kestrova {
class Volume;
struct Partition;
struct PartitionTable;
}  // namespace kestrova

namespace kestrova::partition_detail {

// Reads up to length bytes at offset; fewer (or none) only where the disk ends.
Result<std::vector<std::uint8_t>> ReadBytes(Volume& disk, std::uint64_t offset, std::size_t length);
// Adds partition to table unless it starts past the disk's end; cuts it at that end when it
// runs past it. Either way a note says so.
void AddPartition(PartitionTable& table, std::uint64_t diskSize, Partition partition);

// The sector size an MBR counts in: the device's, else 512 or 4096 as its entries fit (a note
// says when 4096).
Result<unsigned> MbrSectorSize(Volume& disk, ByteView mbr, PartitionTable& table);
// The primaries of an MBR sector and the logical partitions of its extended partitions.
Status ReadMbrPartitions(Volume& disk, ByteView mbr, PartitionTable& table);
// The GPT at sector 1 (512- or 4096-byte sectors) or, when that header is damaged, the backup
// at the disk's last sector. False when no GPT header is found at all.
Result<bool> ReadGptPartitions(Volume& disk, PartitionTable& table);

}  // namespace kestrova::partition_detail
