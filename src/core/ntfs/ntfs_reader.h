// The NTFS reader: the MFT scan that lists deleted files and the restore of one listed file.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfs_boot_sector.h"
#include "rows/file_system_reader.h"

namespace kestrova {

class NtfsReader final : public FileSystemReader {
public:
    FileSystemKind Kind() const override { return FileSystemKind::Ntfs; }
    bool Probe(ByteView head) const override;
    // A layout the reader accepts, and an MFT record 0 it can use (its own or its mirror's).
    bool StructuresHold(Volume& volume, ByteView bootSector) const override;
    // Decodes the boot sector (NotThisFileSystem when it gives no layout the reader accepts).
    OpenResult Open(Volume& volume, ByteView head) const override;
};

// An NTFS volume opened: its boot sector decoded, and the head kept for record 0's mirror.
class OpenedNtfs final : public OpenedFileSystem {
public:
    OpenedNtfs(Volume& volume, ByteView head, const NtfsBootSector& boot)
        : OpenedFileSystem(volume), head_(head.span().begin(), head.span().end()), boot_(boot) {}

    // Lists every deleted file of the volume's MFT whose name contains filter. Deep: then the
    // clusters free in the current $Bitmap (less those of the rows listed), read once: the
    // session carves them, and the records of a previous NTFS file system found there are
    // listed under "/(previous file system)/".
    ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const override;
    // Where the row's bytes lie: its unnamed data stream, or the named stream its locator names
    // (resident bytes, or runs of clusters with their sparse and compressed stretches); the
    // copier writes them, the reader never does.
    LayoutResult Layout(const FoundFile& file) const override;

private:
    std::vector<std::uint8_t> head_;
    NtfsBootSector boot_;
};

}  // namespace kestrova
