// The exFAT reader: lists deleted entry sets with their whole names (exFAT keeps no short name,
// so nothing of a name is lost), and restores a row contiguously (NoFatChain) or along its FAT
// chain while it still links; bytes past the valid data length are zeros.
#pragma once

#include "exfat/exfat_boot_sector.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class ExfatReader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::ExFat; }
    bool Probe(ByteView head) const override;
    // A layout the reader accepts.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Decodes the exFAT geometry. Its scan walks the tree from the root cluster, live folders
    // along their clusters and deleted folders whose clusters still read as entry sets, and lists
    // the deleted files whose names contain filter (as typed, case-sensitive); deep, then the
    // orphaned folders in the clusters clear in the allocation bitmap.
    OpenResult Open(Volume& volume, ByteView head) const override;
};

// An exFAT volume opened: its geometry; each scan and layout reads the FAT again.
class OpenedExfat final : public OpenedFileSystem {
public:
    OpenedExfat(Volume& volume, const ExfatGeometry& geometry, bool probed)
        : OpenedFileSystem(volume), geometry_(geometry), probed_(probed) {}

    ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const override;
    LayoutResult Layout(const FoundFile& file) const override;

private:
    ExfatGeometry geometry_;
    bool probed_;
};

}  // namespace kestrova
