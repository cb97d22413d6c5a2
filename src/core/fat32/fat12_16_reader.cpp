/*
 * Serves FAT12 and FAT16 volumes with one class, told apart by the kind it was built with. Probe
 * judges the boot sector alone, while StructuresHold also reads the start of the table. Open
 * derives the geometry and returns an object that keeps it; each Scan loads the table afresh, and
 * Layout works without loading it here. The walk and the layout are the shared FAT family code.
 */
#include "fat32/fat12_16_reader.h"

#include <array>
#include <memory>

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
    // With media byte 0xF8 both widths begin F8 FF, so one test serves the two.
    return read.ok() && read.value() == entry.size() && entry[0] >= 0xF0 && entry[1] == 0xFF;
}

std::u16string Fat12Or16Reader::ScanFilter(std::u16string_view typed) const { return Fat32Reader().ScanFilter(typed); }

namespace {

class OpenedFat12Or16 final : public OpenedFileSystem {
public:
    OpenedFat12Or16(Volume& volume, const FatGeometry& geometry, FileSystemKind kind, bool probed)
        : OpenedFileSystem(volume), geometry_(geometry), kind_(kind), probed_(probed) {}

    ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const override {
        auto table = LoadFat12Or16Table(volume(), geometry_);
        if (!table.ok()) {
            // The problem is reported at the table's offset before the scan gives up, since the
            // outcome alone carries no cause.
            sink.Report(IoProblem(table.error().code, geometry_.fatPosition));
            return ReadOutcome::Failed;
        }
        return ScanFatFamilyVolume(volume(), geometry_, *table, kind_, Fat32Reader().ScanFilter(filter), sink, depth);
    }

    LayoutResult Layout(const FoundFile& file) const override {
        // A row of another volume (another disk selected since the scan) is not read here.
        if (!probed_ || file.fileSystem != kind_) return NotThisFileSystemProblem();
        return FatFamilyEntryLayout(volume(), geometry_, file);
    }

private:
    // A copy, because the geometry Open computes ends with that call.
    FatGeometry geometry_;
    FileSystemKind kind_;
    bool probed_;
};

}  // namespace

FileSystemReader::OpenResult Fat12Or16Reader::Open(Volume& volume, ByteView head) const {
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(head), volume.Size());
    if (!geometry.ok()) return geometry.error();
    // A failed probe does not stop the opening: Scan still runs, but Layout then refuses every
    // row.
    return std::unique_ptr<OpenedFileSystem>(std::make_unique<OpenedFat12Or16>(volume, *geometry, Kind(), Probe(head)));
}

}  // namespace kestrova
