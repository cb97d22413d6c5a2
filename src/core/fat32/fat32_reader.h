// The FAT32 reader: the directory walk that lists deleted files and the restore of one listed
// file, read from the clusters the scan gave it (the run from its first cluster on where that
// needed no skipping).
#pragma once

#include "fat32/fat32_boot_sector.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class Fat32Reader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::Fat32; }
    bool Probe(ByteView head) const override;
    // A layout the reader accepts, and a first FAT whose entry 0 carries the media mark.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Only the letters a to z become A to Z; every other character stays as typed.
    std::u16string ScanFilter(std::u16string_view typed) const override;
    // Decodes the FAT32 geometry. Its scan walks the directory tree and lists the deleted
    // short-name entries whose names contain filter, compared upper-case (deep: then the
    // orphaned folders in the free clusters); a row's layout is the clusters the scan gave it,
    // or the run from its entry's first cluster on.
    OpenResult Open(Volume& volume, ByteView head) const override;
};

// The restore of a FAT32, FAT16 or FAT12 row once the volume's geometry is known: the row's own
// entry is read again and must still be the listed file; its data lies in the clusters the scan
// assigned, or contiguously from its first cluster.
FileSystemReader::LayoutResult FatFamilyEntryLayout(Volume& volume, const FatGeometry& geometry, const FoundFile& file);

}  // namespace kestrova
