// The contract every file-system reader offers: it recognises its boot sector and opens a volume
// into an opened file system, which scans it into a sink of rows and lays out (and so restores)
// one row. Readers never speak to the user: what goes wrong comes back as a ReadProblem, and the
// session turns it into words.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/progress.h"
#include "rows/file_layout.h"
#include "rows/found_file.h"
#include "rows/free_extents.h"
#include "rows/read_problem.h"
#include "volume/volume.h"

namespace kestrova {

// How far a scan looks. Deep: after the walk of the tree, the free space that no walk reached is
// read once, sequentially, for directory clusters whose folder entry is gone (orphaned folders),
// the records of a previous NTFS file system, and files known by their contents.
enum class ScanDepth : std::uint8_t { Normal, Deep };

// How a scan or a restore ended.
enum class ReadOutcome : std::uint8_t {
    Done,       // ran to its end (problems may have been reported on the way)
    Cancelled,  // the user stopped it
    Failed,     // a problem ended it (it has been reported)
};

// Where a scan's rows, progress and problems go; it also says when to stop.
class ScanSink {
public:
    virtual ~ScanSink() = default;

    // The structures the listing needs have been read: earlier rows are cleared and the
    // progress dialog shows. Called once, before the first row.
    virtual void BeginListing() = 0;
    virtual void AddRow(FoundFile file) = 0;
    // Calls update on every row this scan has listed (a field known only at the end, such as an
    // NTFS row's folder), then has them shown again.
    virtual void UpdateRows(const std::function<void(FoundFile&)>& update) = 0;

    // The progress bar's position, 0..100.
    virtual void SetProgress(int position) = 0;
    // Asked at the scan's points of work (each record run, cluster, folder, read of free space):
    // false once the scan is to stop. A window's sink lets the user in here, at its own pace.
    virtual bool KeepGoing() = 0;
    // A problem the scan tells and then goes on past (or ends with, returning Failed).
    virtual void Report(const ReadProblem& problem) = 0;
    // Something about the volume as a whole that the user should know; the scan goes on.
    virtual void Note(VolumeNote note) { (void)note; }
    // A deep scan's read of the unclaimed space, as it is read: each extent in order, with the
    // bytes passed so far of the bytes to pass. The same bytes serve the reader's own search
    // (orphaned folders) and the session's (files recognised by their contents).
    virtual void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
        (void)extent;
        (void)bytesDone;
        (void)bytesTotal;
    }
    // A deep scan's reader gives the volume offsets at which its listed rows' data start, as it
    // gathered them on its way (a reader with millions of rows cannot afford to lay each one out
    // again): a file recognised by its contents that starts at one of them is that row.
    virtual void ListedStarts(std::vector<std::uint64_t> starts) { (void)starts; }
    // A carve of a whole volume (no reader's) has closed every candidate that started before
    // offset and listed every file found there: a scan saved so far can go on from offset.
    virtual void ClosedBefore(std::uint64_t offset) { (void)offset; }
};

// Where a restore's problems and progress go: Step(written, total) in bytes after each write,
// false when the restore is to stop.
class RestoreObserver : public Progress {
public:
    // A problem the restore tells; the restore may go on with the next part of the file.
    virtual void Report(const ReadProblem& problem) = 0;
};

using LayoutResult = Result<FileLayout, ReadProblem>;

// A volume as one reader opened it: what its head describes (geometry, cluster size, where the
// tables lie) decoded once, and held for every scan and layout of the volume that follows. It
// reads the volume it was opened on, which must outlive it.
class OpenedFileSystem {
public:
    virtual ~OpenedFileSystem() = default;

    // Lists the deleted files whose names contain filter (all for an empty filter). The deep
    // scan does that, then reads the free clusters that no walk reached, once, in large
    // sequential reads handed to the sink (FreeSpaceRead), with their orphaned folders' deleted
    // files listed under "/(orphaned folder N)", N the folder cluster's number (FAT, exFAT), or
    // the files of a previous file system's records under "/(previous file system)" (NTFS). A
    // reader with nothing more to read scans deep as it scans plain.
    virtual ReadOutcome Scan(std::u16string_view filter, ScanDepth depth, ScanSink& sink) const = 0;
    // Where the row's file lies, once its entry or record has been read again and still is the
    // listed file (EntryChanged otherwise: nothing is written).
    virtual LayoutResult Layout(const FoundFile& file) const = 0;
    // Writes the row's file to output: its layout, through the one copier (rows/layout_copier.h).
    ReadOutcome Restore(const FoundFile& file, OutputSink& output, RestoreObserver& observer) const;

protected:
    explicit OpenedFileSystem(Volume& volume) : volume_(volume) {}
    Volume& volume() const { return volume_; }

private:
    Volume& volume_;
};

class FileSystemReader {
public:
    virtual ~FileSystemReader() = default;

    virtual FileSystemKind Kind() const = 0;
    // Whether the classifier's rules for this reader's file system accept the volume's head (its
    // first 4 KiB, or all of a smaller volume; the boot sector is its first 512 bytes). Open
    // takes the same head and reads only the fields it needs.
    virtual bool Probe(ByteView head) const = 0;
    // Whether the structures the head describes are there to be read: a layout this reader
    // accepts and the first structure it reads (NTFS: an MFT record 0, its own or its mirror's;
    // FAT32: a FAT that begins with its media entry). A volume whose primary boot sector fails
    // this is read through a backup copy that passes it.
    virtual bool StructuresHold(Volume& volume, ByteView head) const {
        (void)volume;
        (void)head;
        return true;
    }
    // The filter as this reader compares names with it; the session keeps this form of what the
    // user typed (FAT32 compares upper-case short names).
    virtual std::u16string ScanFilter(std::u16string_view typed) const { return std::u16string(typed); }

    using LayoutResult = kestrova::LayoutResult;
    using OpenResult = Result<std::unique_ptr<OpenedFileSystem>, ReadProblem>;
    // Decodes what the head describes of volume, once: the problem when this reader refuses it
    // (a layout it does not accept), which a scan reports as its end.
    virtual OpenResult Open(Volume& volume, ByteView head) const = 0;
};

}  // namespace kestrova
