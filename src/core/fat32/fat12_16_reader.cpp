#include "fat32/fat12_16_reader.h"

#include <array>

#include "fat32/fat12_16_table.h"
#include "fat32/fat32_reader.h"
#include "fat32/fat32_walk.h"
#include "volume/boot_sector.h"

namespace kestrova {

FileSystemKind Fat12Or16Reader::Kind() const { return kind_; }

bool Fat12Or16Reader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(kind_); }

bool Fat12Or16Reader::StructuresHold(Volume& volume, ByteView bootSector) const {
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(bootSector), volume.Size());
    if (!geometry.ok()) return false;
    // Entry 0 of a FAT12 or FAT16 table begins with the media byte and an 0xFF after it.
    std::array<std::uint8_t, 2> entry{};
    auto read = volume.ReadAt(geometry->fatPosition, entry);
    return read.ok() && read.value() == entry.size() && entry[0] >= 0xF0 && entry[1] == 0xFF;
}

std::u16string Fat12Or16Reader::ScanFilter(std::u16string_view typed) const { return Fat32Reader().ScanFilter(typed); }

ReadOutcome Fat12Or16Reader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                  ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Normal);
}

ReadOutcome Fat12Or16Reader::DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                      ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Deep);
}

ReadOutcome Fat12Or16Reader::ScanTo(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink,
                                    ScanDepth depth) const {
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(bootSector), volume.Size());
    if (!geometry.ok()) {
        sink.Report(geometry.error());
        return ReadOutcome::Failed;
    }
    auto table = LoadFat12Or16Table(volume, *geometry);
    if (!table.ok()) {
        sink.Report(IoProblem(table.error().code, geometry->fatPosition));
        return ReadOutcome::Failed;
    }
    return ScanFatFamilyVolume(volume, *geometry, *table, Kind(), ScanFilter(filter), sink, depth);
}

FileSystemReader::LayoutResult Fat12Or16Reader::Layout(Volume& volume, ByteView bootSector,
                                                       const FoundFile& file) const {
    // A row of another volume (another disk selected since the scan) is not read here.
    if (!Probe(bootSector) || file.fileSystem != Kind()) return NotThisFileSystemProblem();
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(bootSector), volume.Size());
    if (!geometry.ok()) return geometry.error();
    return FatFamilyEntryLayout(volume, *geometry, file);
}

}  // namespace kestrova
