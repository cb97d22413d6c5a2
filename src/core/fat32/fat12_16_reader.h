// The FAT16 and FAT12 readers of small cards and floppies: the FAT32 directory walk and restore,
// with the root directory in its fixed region and the 16-bit or 12-bit table read as it lies on
// disk (at most 0xFFF7 entries, 128 KiB), each entry decoded when the walk asks for it.
#pragma once

#include "fat32/fat_family_geometry.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class Fat12Or16Reader final : public FileSystemReader {
public:
    // kind: FatKind::Fat16 or FatKind::Fat12, the volumes this reader takes.
    explicit Fat12Or16Reader(FatKind kind) : kind_(kind) {}

    FileSystemKind Kind() const override;
    bool Probe(ByteView head) const override;
    // A layout the reader accepts, and a first FAT whose entry 0 carries the media mark.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Short names are compared upper-case, as on FAT32.
    std::u16string ScanFilter(std::u16string_view typed) const override;
    // Decodes the FAT12 or FAT16 geometry; the opened volume scans and lays out rows as FAT32's.
    OpenResult Open(Volume& volume, ByteView head) const override;

private:
    FatKind kind_;
};

}  // namespace kestrova
