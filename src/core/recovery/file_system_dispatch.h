// The one place that chooses a reader: a registry from file system to reader. A scan asks it
// with the classifier's answer for the volume's head (ReaderForHead, ChooseVolumeHead), a
// restore with the row's locator (RestoreFoundFile: a carved extent needs no reader, any other
// row goes to the reader of the file system it was found on). The operations in
// recovery/operations.h are its callers; nothing above them names a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "rows/file_system_reader.h"
#include "volume/boot_sector.h"

namespace kestrova {

// The reader of a file system; the same object for every call.
const FileSystemReader* ReaderForKind(FileSystemKind kind);

// Restores a row by its locator: a carved extent as its bytes lie, any other row through the
// reader of the file system it was found on, which reads its entry or record again first.
ReadOutcome RestoreFoundFile(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                             RestoreObserver& observer);
// The two halves of RestoreFoundFile, for a batch that looks at every row's layout before it
// writes: where the row's file lies, and its copy from that layout (a layout that could not be
// made is reported to observer, and nothing is written).
FileSystemReader::LayoutResult LayoutFoundFile(Volume& volume, ByteView head, const FoundFile& file);
ReadOutcome RestoreFromLayout(Volume& volume, const FileSystemReader::LayoutResult& layout, OutputSink& output,
                              RestoreObserver& observer);

// The file system whose reader reads a boot sector of this kind; nothing for None.
std::optional<FileSystemKind> FileSystemOfKind(BootSectorKind kind);

// The reader a scan of a volume uses, chosen by the classifier from the volume's head and
// confirmed by that reader's Probe; no reader when the head holds no file system Kestrova
// reads, or when two file systems' rules accept it.
struct ScanReader {
    const FileSystemReader* reader = nullptr;
    BootSectorClass classified;
};
ScanReader ReaderForHead(ByteView head);

// The head a volume is read through, and its reader. The primary head (the volume's first
// bytes) is used when a reader takes it and the structures it describes hold (for exFAT, its
// main boot region's checksum too). Otherwise the file system's backup boot sector is tried
// (volume/backup_boot_sector.h), and the first copy whose structures hold is used instead: so
// when the two disagree, the one whose structures check wins. When no copy holds, the primary
// stays, and the reader's scan says what is wrong with it.
struct VolumeHeadChoice {
    std::vector<std::uint8_t> head;
    ScanReader scan;  // its classified.copy says which copy head is
};
VolumeHeadChoice ChooseVolumeHead(Volume& volume, std::vector<std::uint8_t> primaryHead);

}  // namespace kestrova
