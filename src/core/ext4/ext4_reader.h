// The ext4 reader: the superblock and the group descriptors (features it can't read safely
// refused by name), deleted files by name through the journal's older copies of folder and
// inode-table blocks (ext4/ext4_deleted_files.h), and for the deep scan the blocks the block
// bitmaps give as free and no listed row holds, where files are found by their contents.
#pragma once

#include "rows/file_system_reader.h"

namespace kestrova {

class Ext4Reader final : public FileSystemReader {
public:
    // ext2 and ext3 are read by this reader too, each under its own kind (volume/ext_superblock_kind.h).
    explicit Ext4Reader(FileSystemKind kind) : kind_(kind) {}
    FileSystemKind Kind() const override { return kind_; }
    bool Probe(ByteView head) const override;
    // The superblock gives a layout the reader accepts and its group descriptors can be read.
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Decodes the superblock. Its scan lists the deleted files the journal names whose names
    // contain filter (as typed); deep, then every block free in its group's bitmap read once for
    // the carving pass. A row's layout is its blocks from its logged inode copy, read again
    // (EntryChanged when that copy or its logged entry no longer is the listed file).
    OpenResult Open(Volume& volume, ByteView head) const override;

private:
    FileSystemKind kind_;
};

}  // namespace kestrova
