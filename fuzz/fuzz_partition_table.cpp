// Any bytes as the start of a disk: the MBR, EBR and GPT readers, then a read of every
// partition they return through a RangeVolume.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "volume/memory_volume.h"
#include "volume/partition_table.h"
#include "volume/range_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrova::MemoryVolume disk(std::vector<std::uint8_t>(data, data + size));
    auto table = kestrova::ReadPartitionTable(disk);
    if (!table.ok()) return 0;
    std::vector<std::uint8_t> sector(512);
    for (const kestrova::Partition& partition : table->partitions) {
        if (partition.start + partition.size > size) __builtin_trap();  // a partition past the disk's end
        kestrova::RangeVolume range(disk, partition.start, partition.size);
        (void)range.ReadAt(0, sector);
        (void)kestrova::DescribePartitionType(table->scheme, partition);
    }
    return 0;
}
