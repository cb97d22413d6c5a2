// The one place that chooses a reader: a registry from file system to reader. A scan asks it
// with the classifier's answer for the volume's head (ReaderForHead, ChooseVolumeHead), a
// restore with the row's locator (RowFileSystems: a carved extent needs no reader, any other
// row goes to the reader of the file system it was found on, which opens the volume once). The
// operations in recovery/operations.h are its callers; nothing above them names a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "rows/file_system_reader.h"
#include "volume/boot_sector.h"
#include "volume/file_system_signature.h"

namespace kestrova {

// The reader of a file system; the same object for every call.
const FileSystemReader* ReaderForKind(FileSystemKind kind);

// The file systems one volume's rows were found on, read through head: each reader opens the
// volume the first time a row of its file system is laid out, and that opened file system serves
// every later row (a batch decodes the geometry once). A carved extent needs no reader; a row
// whose reader refuses the volume gets that refusal. volume must outlive it.
class RowFileSystems {
public:
    RowFileSystems(Volume& volume, ByteView head);

    // Where the row's file lies: its entry or record read again by its file system.
    LayoutResult Layout(const FoundFile& file);
    // The row's file copied to output from its layout (a layout that could not be made is
    // reported to observer, and nothing is written).
    ReadOutcome Restore(const FoundFile& file, OutputSink& output, RestoreObserver& observer);

private:
    const FileSystemReader::OpenResult& OpenedFor(FileSystemKind kind);

    Volume& volume_;
    std::vector<std::uint8_t> head_;
    std::vector<std::pair<FileSystemKind, FileSystemReader::OpenResult>> opened_;
};

// RowFileSystems for one row: restores it by its locator, or gives its layout.
ReadOutcome RestoreFoundFile(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                             RestoreObserver& observer);
LayoutResult LayoutFoundFile(Volume& volume, ByteView head, const FoundFile& file);
// A copy from a layout made beforehand, for a batch that looks at every row's layout before it
// writes (a layout that could not be made is reported to observer, and nothing is written).
ReadOutcome RestoreFromLayout(Volume& volume, const LayoutResult& layout, OutputSink& output,
                              RestoreObserver& observer);

// Adds a file system the table (volume/file_systems.def) does not list: its signature, which
// the classifier, the backup copies and the lost-volume search then ask, and its reader. For
// tests; both must outlive every scan.
void RegisterFileSystem(const FileSystemSignature& signature, const FileSystemReader& reader);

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
