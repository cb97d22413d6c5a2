#include "fat32/fat32_reader.h"

#include <array>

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

bool Fat32Reader::Probe(ByteView head) const { return ClassifyBootSector(head).Accepts(FileSystemKind::Fat32); }

bool Fat32Reader::StructuresHold(Volume& volume, ByteView bootSector) const {
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(bootSector), volume.Size());
    if (!geometry.ok()) return false;
    // Entry 0 of a FAT32 table is the media byte with every bit above it set (0x0FFFFFF8 on a
    // fixed disk); anything else there is not the FAT this boot sector describes.
    constexpr std::uint32_t kMediaEntryMask = 0x0FFFFF00;
    std::array<std::uint8_t, 4> entry{};
    auto read = volume.ReadAt(geometry->fatPosition, entry);
    return read.ok() && read.value() == entry.size() && (ByteView(entry).Le32(0) & kMediaEntryMask) == kMediaEntryMask;
}

ReadOutcome Fat32Reader::Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Normal);
}

ReadOutcome Fat32Reader::DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                                  ScanSink& sink) const {
    return ScanTo(volume, bootSector, filter, sink, ScanDepth::Deep);
}

ReadOutcome Fat32Reader::ScanTo(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink,
                                ScanDepth depth) const {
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
    return ScanFatFamilyVolume(volume, *geometry, *table, FileSystemKind::Fat32, ScanFilter(filter), sink, depth);
}

}  // namespace kestrova
