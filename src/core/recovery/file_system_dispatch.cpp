#include "recovery/file_system_dispatch.h"

#include "rows/layout_copier.h"
#include "volume/backup_boot_sector.h"

#include "exfat/exfat_reader.h"
#include "fat32/fat12_16_reader.h"
#include "fat32/fat32_reader.h"
#include "ntfs/ntfs_reader.h"

namespace kestrova {

const FileSystemReader* ReaderForKind(FileSystemKind kind) {
    static const NtfsReader ntfs;
    static const Fat32Reader fat32;
    static const Fat12Or16Reader fat16(FatKind::Fat16);
    static const Fat12Or16Reader fat12(FatKind::Fat12);
    static const ExfatReader exfat;
    switch (kind) {
        case FileSystemKind::Ntfs:
            return &ntfs;
        case FileSystemKind::Fat32:
            return &fat32;
        case FileSystemKind::Fat16:
            return &fat16;
        case FileSystemKind::Fat12:
            return &fat12;
        case FileSystemKind::ExFat:
            return &exfat;
        case FileSystemKind::None:
            break;
    }
    return nullptr;
}

std::optional<FileSystemKind> FileSystemOfKind(BootSectorKind kind) {
    switch (kind) {
        case BootSectorKind::Ntfs:
            return FileSystemKind::Ntfs;
        case BootSectorKind::Fat32:
            return FileSystemKind::Fat32;
        case BootSectorKind::Fat16:
            return FileSystemKind::Fat16;
        case BootSectorKind::Fat12:
            return FileSystemKind::Fat12;
        case BootSectorKind::ExFat:
            return FileSystemKind::ExFat;
        case BootSectorKind::None:
            break;
    }
    return std::nullopt;
}

ScanReader ReaderForHead(ByteView head) {
    ScanReader choice{nullptr, ClassifyBootSector(head)};
    const std::optional<FileSystemKind> fileSystem = FileSystemOfKind(choice.classified.kind);
    if (!fileSystem) return choice;
    const FileSystemReader* reader = ReaderForKind(*fileSystem);
    // The registry's reader must be the one for this file system, and must take this head.
    if (reader != nullptr && reader->Kind() == *fileSystem && reader->Probe(head)) choice.reader = reader;
    return choice;
}

VolumeHeadChoice ChooseVolumeHead(Volume& volume, std::vector<std::uint8_t> primaryHead) {
    VolumeHeadChoice primary{std::move(primaryHead), {}};
    primary.scan = ReaderForHead(primary.head);
    if (primary.scan.reader != nullptr && primary.scan.reader->StructuresHold(volume, primary.head) &&
        PrimaryBootRegionHolds(volume, primary.head))
        return primary;
    for (VolumeHead& backup : ReadBackupBootSectors(volume)) {
        ScanReader scan = ReaderForHead(backup.bytes);
        if (scan.reader == nullptr || !scan.reader->StructuresHold(volume, backup.bytes)) continue;
        scan.classified = backup.classified;
        return VolumeHeadChoice{std::move(backup.bytes), scan};
    }
    return primary;
}

ReadOutcome RestoreFoundFile(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                             RestoreObserver& observer) {
    if (const auto* carved = file.Locator().As<CarvedExtentLocator>())
        return CopyLayout(volume, CarvedLayout(*carved, carved->start), output, observer);
    const FileSystemReader* reader = ReaderForKind(file.fileSystem);
    if (reader == nullptr) {
        ReadProblem problem;
        problem.kind = ProblemKind::NotThisFileSystem;
        observer.Report(problem);
        return ReadOutcome::Failed;
    }
    return reader->Restore(volume, head, file, output, observer);
}

FileSystemReader::LayoutResult LayoutFoundFile(Volume& volume, ByteView head, const FoundFile& file) {
    if (const auto* carved = file.Locator().As<CarvedExtentLocator>()) return CarvedLayout(*carved, carved->start);
    const FileSystemReader* reader = ReaderForKind(file.fileSystem);
    if (reader == nullptr) {
        ReadProblem problem;
        problem.kind = ProblemKind::NotThisFileSystem;
        return problem;
    }
    return reader->Layout(volume, head, file);
}

ReadOutcome RestoreFromLayout(Volume& volume, const FileSystemReader::LayoutResult& layout, OutputSink& output,
                              RestoreObserver& observer) {
    if (!layout.ok()) {
        observer.Report(layout.error());
        return ReadOutcome::Failed;
    }
    return CopyLayout(volume, layout.value(), output, observer);
}

}  // namespace kestrova
