#include "fat32/fat32_reader.h"

#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_table.h"
#include "fat32/fat32_walk.h"
#include "volume/boot_sector.h"

namespace kestrova {

std::u16string Fat32Reader::ScanFilter(std::u16string_view typed) const {
    std::u16string upper(typed);
    for (char16_t& unit : upper)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    return upper;
}

bool Fat32Reader::Probe(ByteView bootSector) const { return IsFat32BootSector(bootSector); }

ReadOutcome Fat32Reader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const {
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(bootSector), volume.Size());
    if (!geometry.ok()) {
        sink.Report(geometry.error());
        return ReadOutcome::Failed;
    }
    // The table belongs to this scan alone and is released when the scan returns.
    auto table = LoadFat32Table(volume, *geometry);
    if (!table.ok()) {
        sink.Report(table.error());
        return ReadOutcome::Failed;
    }
    const std::uint64_t root = geometry->ClusterPosition(geometry->rootCluster);
    if (auto moved = volume.Seek(static_cast<std::int64_t>(root)); !moved.ok()) {
        sink.Report(ReadProblem{ReadProblemCode::CantSetFilePointer, moved.error().code, root, 0});
        return ReadOutcome::Failed;
    }
    sink.BeginListing();
    Fat32DirectoryWalk walk(sink, volume, *geometry, *table, ScanFilter(filter));
    if (!walk.WalkRoot()) return ReadOutcome::Failed;
    return sink.KeepGoing() ? ReadOutcome::Done : ReadOutcome::Cancelled;
}

}  // namespace kestrova
