#include "recovery/session.h"

#include "fat32/fat32_recovery.h"
#include "ntfs/ntfs_recovery.h"
#include "recovery/format_text.h"
#include "recovery/output_safety.h"
#include "recovery/volume_refusal.h"
#include "volume/boot_sector.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {

namespace {

constexpr char16_t kSelectDisk[] = u"Select a disk first!";
constexpr char16_t kSelectFile[] = u"Select a file first!";
constexpr char16_t kUnsupported[] = u"NTFS or FAT32 file systems are supported only";
constexpr char16_t kCantOpenDisk[] = u"Can't open the disk";
constexpr char16_t kCantReadBootSector[] = u"Can't read boot sector";

// Reads the 512-byte boot sector from the volume's first byte; a short read is a failure.
Status ReadBootSector(Volume& volume, BootSectorBytes& sector) {
    auto read = volume.Read(sector);
    if (!read.ok()) return read.error();
    if (read.value() != sector.size()) return SystemError(EIO, "the volume ends inside its boot sector");
    return {};
}

}  // namespace

RecoverySession::RecoverySession(RecoveryHost& host) : host_(host) {
    // A path "disk.img#2" opens partition 2 of a whole-disk image or device as its own volume.
    openVolume = [](const std::string& path) { return OpenVolumePath(path); };
    createOutput = [](const std::string& path) -> Result<std::unique_ptr<OutputSink>> {
        auto file = FdOutputFile::Create(path);
        if (!file.ok()) return file.error();
        return std::unique_ptr<OutputSink>(std::move(file).value());
    };
}

void RecoverySession::Report(int errorCode, std::u16string_view text) {
    host_.ShowLastError(errorCode);
    host_.ShowMessage(MessageForm::Product, std::u16string(text));
}

void RecoverySession::BeginListing() {
    foundFiles_.Clear();
    host_.ClearFoundFiles();
}

void RecoverySession::ListFile(FoundFile file) {
    foundFiles_.Add(std::move(file));
    host_.AddFoundFile(foundFiles_[foundFiles_.size() - 1]);
}

void RecoverySession::ShowCountMessage() {
    host_.ShowMessage(MessageForm::Product, FormatCountMessage(static_cast<std::int64_t>(foundFiles_.size())));
}

RecoverySession::ProgressScope::ProgressScope(RecoverySession& session) : session_(session) {
    session_.g_bProcessing = true;
    session_.host_.ShowProgress(true);
}

RecoverySession::ProgressScope::~ProgressScope() {
    session_.g_bProcessing = false;
    session_.host_.ShowProgress(false);
}

CommandOutcome RecoverySession::OnScanDisk(const std::optional<std::string>& selectedDisk) {
    if (busy_) return CommandOutcome::Refused;
    m_strFilter.clear();
    return ScanDisk(selectedDisk);
}

CommandOutcome RecoverySession::OnFindFile(std::u16string text, const std::optional<std::string>& selectedDisk) {
    if (busy_) return CommandOutcome::Refused;
    m_strFilter = std::move(text);
    return ScanDisk(selectedDisk);
}

CommandOutcome RecoverySession::ScanDisk(const std::optional<std::string>& selectedDisk) {
    if (busy_) return CommandOutcome::Refused;
    if (!selectedDisk) {
        host_.ShowMessage(MessageForm::Error, kSelectDisk);
        return CommandOutcome::Failed;
    }
    auto volume = openVolume(MakeVolumePath(*selectedDisk));
    if (!volume.ok()) {
        if (ShowIfNotAVolume(host_, volume.error())) return CommandOutcome::Failed;
        Report(volume.error().code, kCantOpenDisk);
        return CommandOutcome::Failed;
    }
    BootSectorBytes bootSector {};
    if (auto read = ReadBootSector(**volume, bootSector); !read.ok()) {
        Report(read.error().code, kCantReadBootSector);
        return CommandOutcome::Failed;
    }
    BusyScope busy(*this);
    if (IsNtfsBootSector(bootSector)) return ScanNtfsVolume(*this, **volume, bootSector);
    if (IsFat32BootSector(bootSector)) return ScanFat32Volume(*this, **volume, bootSector);
    host_.ShowMessage(MessageForm::Error, kUnsupported);
    return CommandOutcome::Failed;
}

CommandOutcome RecoverySession::OnRestoreFile(std::optional<std::size_t> selectedRow,
                                              const std::optional<std::string>& selectedDisk) {
    if (busy_) return CommandOutcome::Refused;
    if (!selectedRow || *selectedRow >= foundFiles_.size()) {
        host_.ShowMessage(MessageForm::Error, kSelectFile);
        return CommandOutcome::Failed;
    }
    // A copy: the row must outlive anything the dialogs below might do to the list.
    const FoundFile file = foundFiles_[*selectedRow];
    if (!selectedDisk) {
        host_.ShowMessage(MessageForm::Error, kSelectDisk);
        return CommandOutcome::Failed;
    }
    std::string volumePath = MakeVolumePath(*selectedDisk);
    if (RefuseNonVolume(host_, volumePath)) return CommandOutcome::Failed;
    auto outputPath = host_.AskSaveFileName(SuggestedOutputName(file.name));
    if (!outputPath) return CommandOutcome::Cancelled;
    // Asked before the output is created: creating it may already write onto the volume.
    if (WritesOntoVolume(ParentFolderOf(*outputPath), volumePath) && !host_.AskConfirmation(kOutputOnScannedVolume))
        return CommandOutcome::Cancelled;
    auto output = createOutput(*outputPath);
    if (!output.ok()) {
        host_.ShowLastError(output.error().code);
        return CommandOutcome::Failed;
    }
    auto volume = openVolume(volumePath);
    if (!volume.ok()) {
        Report(volume.error().code, kCantOpenDisk);
        return CommandOutcome::Failed;
    }
    BootSectorBytes bootSector {};
    if (auto read = ReadBootSector(**volume, bootSector); !read.ok()) {
        Report(read.error().code, kCantReadBootSector);
        return CommandOutcome::Failed;
    }
    BusyScope busy(*this);
    if (IsNtfsBootSector(bootSector)) return RestoreNtfsFile(*this, **volume, **output, bootSector, file);
    return RestoreFat32File(*this, **volume, **output, bootSector, file);
}

std::string MakeVolumePath(const std::string& diskRowText) { return diskRowText; }

std::u16string SuggestedOutputName(std::u16string_view listedName) {
    std::u16string name(listedName);
    if (!name.empty() && name[0] == u'?') name[0] = u'_';
    for (char16_t& unit : name)
        if (unit == u'/' || unit == u'\0') unit = u'_';
    if (name.empty() || name == u"." || name == u"..") name = u"_" + name;
    return name;
}

}  // namespace kestrova
