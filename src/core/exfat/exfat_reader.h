// The exFAT reader: lists deleted entry sets with their whole names (exFAT keeps no short name,
// so nothing of a name is lost), and restores a row contiguously (NoFatChain) or along its FAT
// chain while it still links; bytes past the valid data length are zeros.
#pragma once

#include "rows/file_system_reader.h"

namespace kestrova {

class ExfatReader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::ExFat; }
    bool Probe(ByteView head) const override;
    // A layout the reader accepts.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Walks the tree from the root cluster, live folders along their clusters and deleted
    // folders whose clusters still read as entry sets, and lists the deleted files whose names
    // contain filter (as typed, case-sensitive).
    ReadOutcome Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const override;
    // The scan, then the orphaned folders in the clusters clear in the allocation bitmap.
    ReadOutcome DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                         ScanSink& sink) const override;
    LayoutResult Layout(Volume& volume, ByteView bootSector, const FoundFile& file) const override;

private:
    ReadOutcome ScanTo(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink,
                       ScanDepth depth) const;
};

}  // namespace kestrova
