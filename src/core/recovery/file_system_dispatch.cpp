/*
 * Keeps one list that pairs each file system kind with its reader, and uses it to choose the head
 * a volume is read through and to restore single rows. A scan enters at ChooseVolumeHead, which
 * has each candidate head classified, probed and checked against the volume. A restore enters at
 * RowFileSystems, which turns a row into a layout, and RestoreFromLayout copies that layout to the
 * output. Because lookups go through the same list, a file system added at run time must be
 * registered before the scan or restore that needs it.
 */
#include "recovery/file_system_dispatch.h"

#include "carving/carved_rows.h"
#include "rows/layout_copier.h"
#include "volume/backup_boot_sector.h"
#include "volume/file_system_signature.h"

#include "exfat/exfat_reader.h"
#include "ext4/ext4_reader.h"
#include "fat32/fat12_16_reader.h"
#include "fat32/fat32_reader.h"
#include "ntfs/ntfs_reader.h"

namespace kestrova {

namespace {

// The readers of volume/file_systems.def, then those registered at run time.
struct RegisteredReader {
    FileSystemKind kind;
    const FileSystemReader* reader;
};

// The table is expanded twice: first into one static instance per entry, then into a list of their
// addresses. Statics outlive the call, so the pointers handed out stay good on later calls.
std::vector<RegisteredReader>& Readers() {
#define KESTROVA_FILE_SYSTEM(kind, signature, reader) static const auto kind##Instance = reader;
#include "volume/file_systems.def"
#undef KESTROVA_FILE_SYSTEM
    static std::vector<RegisteredReader> readers{
#define KESTROVA_FILE_SYSTEM(kind, signature, reader) {FileSystemKind::kind, &kind##Instance},
#include "volume/file_systems.def"
#undef KESTROVA_FILE_SYSTEM
    };
    return readers;
}

}  // namespace

const FileSystemReader* ReaderForKind(FileSystemKind kind) {
    for (const RegisteredReader& registered : Readers())
        if (registered.kind == kind) return registered.reader;
    return nullptr;
}

// A kind that already has a reader is left as it is, signature included, so a table entry can't be
// replaced. The list keeps the reader's address, not a copy.
void RegisterFileSystem(const FileSystemSignature& signature, const FileSystemReader& reader) {
    if (ReaderForKind(signature.kind) != nullptr) return;
    RegisterFileSystemSignature(signature);
    Readers().push_back({signature.kind, &reader});
}

ScanReader ReaderForHead(ByteView head) {
    // The classification is returned even when no reader is chosen, so the caller can still see
    // what the head looked like.
    ScanReader choice{nullptr, ClassifyBootSector(head)};
    const FileSystemKind fileSystem = choice.classified.kind;
    const FileSystemReader* reader = ReaderForKind(fileSystem);
    // The registry's reader must be the one for this file system, and must take this head.
    if (reader != nullptr && reader->Kind() == fileSystem && reader->Probe(head)) choice.reader = reader;
    return choice;
}

VolumeHeadChoice ChooseVolumeHead(Volume& volume, std::vector<std::uint8_t> primaryHead) {
    VolumeHeadChoice primary{std::move(primaryHead), {}};
    // The scan must look at primary.head, since the parameter's bytes have been moved out by now.
    primary.scan = ReaderForHead(primary.head);
    if (primary.scan.reader != nullptr && primary.scan.reader->StructuresHold(volume, primary.head) &&
        PrimaryBootRegionHolds(volume, primary.head))
        return primary;
    for (VolumeHead& backup : ReadBackupBootSectors(volume)) {
        ScanReader scan = ReaderForHead(backup.bytes);
        if (scan.reader == nullptr || !scan.reader->StructuresHold(volume, backup.bytes)) continue;
        // ReaderForHead sees bare bytes and can't tell which copy they came from, so the backup's
        // own classification replaces its answer.
        scan.classified = backup.classified;
        return VolumeHeadChoice{std::move(backup.bytes), scan};
    }
    return primary;
}

// The head bytes are copied, so the caller's view may end before this object does.
RowFileSystems::RowFileSystems(Volume& volume, ByteView head)
    : volume_(volume), head_(head.span().begin(), head.span().end()) {}

// Refusals are remembered like successes, so a batch doesn't try to open a refused volume again
// for each row. The reference points into opened_, and a later call that adds another kind may
// move it.
const FileSystemReader::OpenResult& RowFileSystems::OpenedFor(FileSystemKind kind) {
    for (const auto& [openedKind, opened] : opened_)
        if (openedKind == kind) return opened;
    const FileSystemReader* reader = ReaderForKind(kind);
    if (reader == nullptr) {
        ReadProblem problem;
        problem.kind = ProblemKind::NotThisFileSystem;
        opened_.emplace_back(kind, problem);
    } else {
        opened_.emplace_back(kind, reader->Open(volume_, head_));
    }
    return opened_.back().second;
}

namespace {

// A saved carved row's head read again, as a reader reads a row's entry again before its
// restore. A sector that can't be read refuses nothing: the restore keeps what it can read and
// says the rest.
LayoutResult CheckedCarvedLayout(Volume& volume, const CarvedExtentLocator& carved) {
    // The start test also keeps the subtraction below from wrapping. Near the end of the volume
    // the buffer shrinks to what is left: a start 100 bytes before the end reads at most 100
    // bytes.
    if (carved.headToCheck && carved.start < volume.Size()) {
        std::vector<std::uint8_t> sector(std::min<std::uint64_t>(kCarveSectorSize, volume.Size() - carved.start));
        auto read = volume.ReadAt(carved.start, sector);
        if (read.ok() && *read == sector.size() && !ReadsAsCarvedHead(ByteView(sector.data(), sector.size())))
            return EntryChangedProblem(carved.start);
    }
    return CarvedLayout(carved, carved.start);
}

}  // namespace

LayoutResult RowFileSystems::Layout(const FoundFile& file) {
    if (const auto* carved = file.Locator().As<CarvedExtentLocator>()) return CheckedCarvedLayout(volume_, *carved);
    const FileSystemReader::OpenResult& opened = OpenedFor(file.fileSystem);
    if (!opened.ok()) return opened.error();
    return opened.value()->Layout(file);
}

ReadOutcome RowFileSystems::Restore(const FoundFile& file, OutputSink& output, RestoreObserver& observer) {
    return RestoreFromLayout(volume_, Layout(file), output, observer);
}

ReadOutcome RestoreFoundFile(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                             RestoreObserver& observer) {
    return RowFileSystems(volume, head).Restore(file, output, observer);
}

LayoutResult LayoutFoundFile(Volume& volume, ByteView head, const FoundFile& file) {
    return RowFileSystems(volume, head).Layout(file);
}

ReadOutcome RestoreFromLayout(Volume& volume, const LayoutResult& layout, OutputSink& output,
                              RestoreObserver& observer) {
    if (!layout.ok()) {
        observer.Report(layout.error());
        return ReadOutcome::Failed;
    }
    return CopyLayout(volume, layout.value(), output, observer);
}

}  // namespace kestrova
