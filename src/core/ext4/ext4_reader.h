// The ext4 reader. This first part reads the superblock and the group descriptors, refuses, by
// name, the features it can't read safely, and hands the deep scan the blocks the block bitmaps
// give as free, where files are found by their contents. Deleted files by name (through the
// journal's older copies of directory and inode-table blocks) are not read yet: the scan lists
// no named rows.
#pragma once

#include "rows/file_system_reader.h"

namespace kestrova {

class Ext4Reader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::Ext4; }
    bool Probe(ByteView head) const override;
    // The superblock gives a layout the reader accepts and its group descriptors can be read.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    ReadOutcome Scan(Volume& volume, ByteView bootSector, std::u16string_view filter, ScanSink& sink) const override;
    // The scan, then every block free in its group's bitmap read once for the carving pass.
    ReadOutcome DeepScan(Volume& volume, ByteView bootSector, std::u16string_view filter,
                         ScanSink& sink) const override;
    LayoutResult Layout(Volume& volume, ByteView bootSector, const FoundFile& file) const override;
};

}  // namespace kestrova
