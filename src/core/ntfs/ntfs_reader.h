// The NTFS reader: the MFT scan that lists deleted files and the restore of one listed file.
#pragma once

#include "rows/file_system_reader.h"

namespace kestrova {

class NtfsReader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::Ntfs; }
    bool Probe(ByteView head) const override;
    // A layout the reader accepts, and an MFT record 0 it can use (its own or its mirror's).
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Lists every deleted file of the volume's MFT whose name contains filter.
    ReadOutcome Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const override;
    // The scan, then the clusters free in the current $Bitmap (less those of the rows listed),
    // read once: the session carves them, and the records of a previous NTFS file system found
    // there are listed under "/(previous file system)/".
    ReadOutcome DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                         ScanSink& sink) const override;
    // Where the row's bytes lie: its unnamed data stream, or the named stream its locator names
    // (resident bytes, or runs of clusters with their sparse and compressed stretches); the
    // copier writes them, the reader never does.
    LayoutResult Layout(Volume& volume, ByteView bootSector, const FoundFile& file) const override;
};

}  // namespace kestrova
