#include "fat32/fat32_reader.h"

#include <array>
#include <memory>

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

namespace {

class OpenedFat32 final : public OpenedFileSystem {
public:
    OpenedFat32(Volume& volume, const FatGeometry& geometry, bool probed)
        : OpenedFileSystem(volume), geometry_(geometry), probed_(probed) {}

    ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const override {
        // The table belongs to this scan alone and is released when the scan returns.
        auto table = LoadFat32Table(volume(), geometry_);
        if (!table.ok()) {
            sink.Report(table.error());
            return ReadOutcome::Failed;
        }
        return ScanFatFamilyVolume(volume(), geometry_, *table, FileSystemKind::Fat32, Fat32Reader().ScanFilter(filter),
                                   sink, depth);
    }

    LayoutResult Layout(const FoundFile& file) const override {
        // FAT12, FAT16 and exFAT keep other fields where FAT32 keeps its geometry.
        if (!probed_) return NotThisFileSystemProblem();
        return FatFamilyEntryLayout(volume(), geometry_, file);
    }

private:
    FatGeometry geometry_;
    bool probed_;
};

}  // namespace

FileSystemReader::OpenResult Fat32Reader::Open(Volume& volume, ByteView head) const {
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(head), volume.Size());
    if (!geometry.ok()) return geometry.error();
    return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedFat32>(volume, *geometry, Probe(head)));
}

}  // namespace kestrova
