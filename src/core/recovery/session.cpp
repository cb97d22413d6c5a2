#include "recovery/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/format_text.h"
#include "base/text.h"
#include "recovery/carving_pass.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/messages.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"
#include "recovery/uncertain_bytes.h"
#include "recovery/volume_refusal.h"
#include "volume/backup_boot_sector.h"
#include "volume/boot_sector_claim.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"
#include "volume/rescue_map_file.h"

namespace kestrova {

namespace {

using namespace messages;

// Reads the volume's head; a volume that ends inside its boot sector is a failed read.
Status ReadHead(Volume& volume, std::vector<std::uint8_t>& head) {
    auto read = ReadVolumeHead(volume);
    if (!read.ok()) return read.error();
    if (read->size() < kBootSectorSize) return SystemError(EIO, "the volume ends inside its boot sector");
    head = std::move(read).value();
    return {};
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Why a rescue map beside the image is refused, and what to do.
std::u16string RescueMapRefusal(const RescueMapProblem& problem) {
    std::string why;
    switch (problem.code) {
        case RescueMapProblem::Code::CantRead:
            why = "The rescue map " + problem.path + " can't be read (" + ToUtf8(SystemErrorText(problem.errorCode)) +
                  ").";
            break;
        case RescueMapProblem::Code::NotAMap:
            why = "The rescue map " + problem.path + " is not a map (" + problem.context + ").";
            break;
        case RescueMapProblem::Code::SizeDiffers:
            why = "The rescue map " + problem.path + " describes " + std::to_string(problem.mapSize) +
                  " bytes, but the image holds " + std::to_string(problem.imageSize) + ".";
            break;
    }
    return FromUtf8(why + " ") + kMoveMapAway + u".";
}

// A scan's rows go to the session's list and index, its progress, pumps and problems to the
// window through the host.
class SessionScanSink final : public ScanSink {
public:
    // claimed: the file system the volume's boot sector names itself, by which a refused
    // layout is worded.
    explicit SessionScanSink(RecoverySession& session, std::optional<FileSystemKind> claimed = std::nullopt)
        : session_(session), claimed_(claimed) {}
    ~SessionScanSink() override { EndProgress(); }
    SessionScanSink(const SessionScanSink&) = delete;
    SessionScanSink& operator=(const SessionScanSink&) = delete;

    void BeginListing() override {
        if (progress_) return;
        progress_ = std::make_unique<RecoverySession::ProgressScope>(session_);
        session_.BeginListing();
        listing_ = true;
    }
    void AddRow(FoundFile file) override { session_.ListFile(std::move(file)); }
    void Note(VolumeNote note) override { session_.NoteVolume(note); }
    void LockRows(bool locked) override { session_.host().LockFileList(locked); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override {
        FoundFileIndex& rows = session_.foundFiles();
        for (std::size_t row = 0; row < rows.size(); ++row) update(rows[row]);
        if (!rows.empty()) session_.host().FoundFilesUpdated();
    }
    void SetProgress(int position) override { session_.host().SetProgressPos(position); }
    bool Pump() override {
        ShowScanDetail();
        session_.host().PumpMessages();
        return session_.IsProcessing();
    }
    bool KeepGoing() const override { return session_.IsProcessing(); }
    void Report(const ReadProblem& problem) override {
        if (problem.kind != ProblemKind::LayoutRefused) {
            ShowProblem(session_.host(), problem);
            return;
        }
        ReadProblem claimed = problem;
        claimed.fileSystem = claimed_;
        ShowProblem(session_.host(), claimed);
    }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
        deepDone_ = bytesDone;
        deepTotal_ = bytesTotal;
        if (carving_) carving_->Read(extent);
        ShowScanDetail();
    }

    void ListedStarts(std::vector<std::uint64_t> starts) override {
        if (carving_) carving_->AddListedStarts(starts);
    }

    // The deep scan's free-space reads go through the carver too, from here on.
    void StartCarving(CarvingPass::Context context) { carving_ = std::make_unique<CarvingPass>(std::move(context)); }
    // The files the carver still holds are listed (after Cancel too: the rows found are kept).
    void FinishCarving() {
        if (carving_) carving_->Finish();
        carving_.reset();
    }

    bool listing() const { return listing_; }
    // The progress dialog goes before the count message is shown.
    void EndProgress() { progress_.reset(); }

private:
    using Clock = std::chrono::steady_clock;
    // The line changes at most this often: formatting it at every pump would cost a scan of a
    // million records more than it shows.
    static constexpr auto kDetailInterval = std::chrono::milliseconds(100);

    // "Scanning /dev/sdb1 - 12,345 files found" under the dialog's own text.
    void ShowScanDetail() {
        if (!listing_) return;
        const std::size_t rows = session_.foundFiles().size();
        const Clock::time_point now = Clock::now();
        const bool deep = deepTotal_ != 0;
        // The first line of the deep pass shows at once; later ones as often as the interval lets.
        if (detailShown_ && deep == detailDeep_ &&
            ((rows == detailRows_ && (!deep || deepDone_ == detailDone_)) || now - lastDetail_ < kDetailInterval))
            return;
        if (deep)
            session_.host().SetProgressDetail(DeepScanDetail(deepDone_, deepTotal_, rows));
        else
            session_.host().SetProgressDetail(u"Scanning " + FromUtf8(session_.listedVolume()) + u" - " +
                                              FormatGroupedCount(rows) +
                                              (rows == 1 ? u" file found" : u" files found"));
        detailDone_ = deepDone_;
        detailDeep_ = deep;
        detailShown_ = true;
        detailRows_ = rows;
        lastDetail_ = now;
    }

    RecoverySession& session_;
    std::optional<FileSystemKind> claimed_;
    std::unique_ptr<RecoverySession::ProgressScope> progress_;
    bool listing_ = false;
    bool detailShown_ = false;
    std::size_t detailRows_ = 0;
    Clock::time_point lastDetail_{};
    std::uint64_t deepDone_ = 0;
    std::uint64_t deepTotal_ = 0;
    std::uint64_t detailDone_ = 0;
    bool detailDeep_ = false;
    std::unique_ptr<CarvingPass> carving_;
};

// A single restore's problems are shown as they come; it runs without pumping.
class HostRestoreObserver final : public RestoreObserver {
public:
    explicit HostRestoreObserver(RecoveryHost& host) : host_(host) {}
    void Report(const ReadProblem& problem) override { ShowProblem(host_, problem); }

private:
    RecoveryHost& host_;
};

// A restore of a large file: the progress dialog follows the bytes written ("Restoring
// report.docx - 40%"), the pump lets Cancel in, and once cancelled the reader's own account of
// stopping is not shown.
class ProgressRestoreObserver final : public RestoreObserver {
public:
    ProgressRestoreObserver(RecoverySession& session, std::u16string name)
        : session_(session), name_(std::move(name)) {}
    void Report(const ReadProblem& problem) override {
        if (!cancelled_) ShowProblem(session_.host(), problem);
    }
    bool Progress(std::uint64_t written, std::uint64_t total) override {
        const int percent = total == 0 || written >= total ? 100 : static_cast<int>(written / (total / 100 + 1));
        if (percent != shownPercent_) {
            session_.host().SetProgressPos(percent);
            session_.host().SetProgressDetail(u"Restoring " + name_ + u" - " + Widen(std::to_string(percent)) + u"%");
            shownPercent_ = percent;
        }
        session_.host().SetProgressBytes(written, total);
        session_.host().PumpMessages();
        if (!session_.IsProcessing()) cancelled_ = true;
        return !cancelled_;
    }
    bool cancelled() const { return cancelled_; }

private:
    RecoverySession& session_;
    std::u16string name_;
    int shownPercent_ = -1;
    bool cancelled_ = false;
};

// Takes away what a cancelled restore wrote, when the output is a file of its own (never a
// device or anything else the user named as the output).
void RemovePartialOutput(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
}

CommandOutcome OutcomeOf(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::Done:
            return CommandOutcome::Done;
        case ReadOutcome::Cancelled:
            return CommandOutcome::Cancelled;
        case ReadOutcome::Failed:
            break;
    }
    return CommandOutcome::Failed;
}

}  // namespace

RecoverySession::RecoverySession(RecoveryHost& host) : host_(host) {
    // "disk.img#2" opens partition 2 of a whole-disk image or device as its own volume,
    // "disk.img@1048576" the volume from byte 1048576 of it on.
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
    listedVolume_ = std::move(scanningVolume_);
    scanningVolume_.clear();
    listedNotes_ = std::move(scanningNotes_);
    scanningNotes_.clear();
    listedHead_ = scanningHead_;
    foundFiles_.Clear();
    host_.ClearFoundFiles();
}

void RecoverySession::ListFile(FoundFile file) {
    foundFiles_.Add(std::move(file));
    host_.AddFoundFile(foundFiles_[foundFiles_.size() - 1]);
}

void RecoverySession::NoteVolume(VolumeNote note) {
    std::u16string text = NoteText(note);
    host_.ShowNote(text);
    scanningNotes_.push_back(std::move(text));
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

CommandOutcome RecoverySession::OnDeepScanDisk(const std::optional<std::string>& selectedDisk) {
    if (busy_) return CommandOutcome::Refused;
    m_strFilter.clear();
    return ScanDisk(selectedDisk, ScanDepth::Deep);
}

CommandOutcome RecoverySession::OnFindFile(std::u16string text, const std::optional<std::string>& selectedDisk,
                                           ScanDepth depth) {
    if (busy_) return CommandOutcome::Refused;
    m_strFilter = std::move(text);
    return ScanDisk(selectedDisk, depth);
}

CommandOutcome RecoverySession::ScanDisk(const std::optional<std::string>& selectedDisk, ScanDepth depth) {
    if (busy_) return CommandOutcome::Refused;
    if (!selectedDisk) {
        host_.ShowMessage(MessageForm::Error, kSelectDisk);
        return CommandOutcome::Failed;
    }
    scanningVolume_ = MakeVolumePath(*selectedDisk);
    scanningNotes_.clear();
    auto opened = OpenVolume(scanningVolume_);
    if (!opened) return CommandOutcome::Failed;
    BusyScope busy(*this);
    const ScanReader choice = ReaderForHead(opened->bootSector);
    // A deep scan reads a volume with no file system it knows whole, for files by their contents.
    if (choice.reader == nullptr && depth == ScanDepth::Deep && !choice.classified.IsAmbiguous())
        return CarveWholeVolume(*opened->volume);
    if (choice.reader == nullptr) {
        RefuseUnreadHead(host_, choice.classified);
        return CommandOutcome::Failed;
    }
    scanningHead_ = {opened->bootSectorCopy, opened->bootSectorOffset};
    if (opened->bootSectorCopy != BootSectorCopy::Primary) NoteVolume(VolumeNote::BackupBootSector);
    return RunScan(*choice.reader, *opened->volume, opened->bootSector, depth);
}

std::optional<OpenedVolume> RecoverySession::OpenVolume(const std::string& volumePath) {
    return OpenVolumeThrough(volumePath, std::nullopt);
}

std::optional<OpenedVolume> RecoverySession::OpenRowsVolume(const std::string& volumePath) {
    if (listedVolume_.empty() || volumePath != listedVolume_) return OpenVolume(volumePath);
    return OpenVolumeThrough(volumePath, listedHead_);
}

std::optional<OpenedVolume> RecoverySession::OpenVolumeThrough(const std::string& volumePath,
                                                               const std::optional<HeadCopy>& through) {
    auto volume = openVolume(volumePath);
    if (!volume.ok()) {
        if (ShowIfNotAVolume(host_, volume.error())) return std::nullopt;
        // A partition or byte the file does not have is said in words; the system's "No such
        // file or directory" would send the user looking for a file that is there.
        if (ShowNoSuchVolume(host_, volumePath)) return std::nullopt;
        Report(volume.error().code, kCantOpenDisk);
        return std::nullopt;
    }
    // A rescued image holds zeros where the disk failed; its map says where. Without a map
    // that can be trusted, those zeros would pass for the files' data.
    auto map = FindImageRescueMap(volumePath);
    if (!map.ok()) {
        host_.ShowMessage(MessageForm::Error, RescueMapRefusal(map.error()));
        return std::nullopt;
    }
    OpenedVolume opened{std::move(volume).value(), {}};
    if (*map) opened.volume->SetUnreadable(std::move((*map)->unreadable));
    if (auto read = ReadHead(*opened.volume, opened.bootSector); !read.ok()) {
        Report(read.error().code, kCantReadBootSector);
        return std::nullopt;
    }
    if (!through) {
        VolumeHeadChoice chosen = ChooseVolumeHead(*opened.volume, std::move(opened.bootSector));
        opened.bootSector = std::move(chosen.head);
        opened.bootSectorCopy = chosen.scan.classified.copy;
        opened.bootSectorOffset = chosen.scan.classified.copyOffset;
        return opened;
    }
    // The rows' own copy: a restore reads the volume as their scan did.
    if (through->copy != BootSectorCopy::Primary) {
        auto copy = ReadVolumeHeadAt(*opened.volume, through->offset);
        if (!copy) {
            Report(EIO, kCantReadBootSector);
            return std::nullopt;
        }
        opened.bootSector = std::move(*copy);
        opened.bootSectorCopy = through->copy;
        opened.bootSectorOffset = through->offset;
    }
    return opened;
}

CommandOutcome RecoverySession::RunScan(const FileSystemReader& reader, Volume& volume, ByteView bootSector,
                                        ScanDepth depth) {
    // The filter keeps the form the reader compares with (FAT32: upper-case), as the user's
    // next look at it shows.
    if (!m_strFilter.empty()) m_strFilter = reader.ScanFilter(m_strFilter);
    const std::optional<BootSectorKind> claimed = ClaimedBootSectorKind(bootSector);
    SessionScanSink sink(*this, claimed ? FileSystemOfKind(*claimed) : std::nullopt);
    if (depth == ScanDepth::Deep) {
        CarvingPass::Context carving;
        carving.fileSystem = reader.Kind();
        carving.filter = m_strFilter;
        carving.listedStarts = [this, &reader, &volume, bootSector] {
            std::vector<const FoundFile*> rows;
            for (std::size_t row = 0; row < foundFiles_.size(); ++row) rows.push_back(&foundFiles_[row]);
            return ListedFileStarts(reader, volume, bootSector, rows);
        };
        carving.list = [this](FoundFile file) { ListFile(std::move(file)); };
        sink.StartCarving(std::move(carving));
    }
    const ReadOutcome outcome = depth == ScanDepth::Deep ? reader.DeepScan(volume, bootSector, m_strFilter, sink)
                                                         : reader.Scan(volume, bootSector, m_strFilter, sink);
    if (!sink.listing()) return CommandOutcome::Failed;
    sink.FinishCarving();
    sink.EndProgress();
    ShowCountMessage();
    return OutcomeOf(outcome);
}

CommandOutcome RecoverySession::CarveWholeVolume(Volume& volume) {
    SessionScanSink sink(*this);
    sink.BeginListing();
    CarvingPass::Context carving;
    carving.filter = m_strFilter;
    carving.list = [this](FoundFile file) { ListFile(std::move(file)); };
    sink.StartCarving(std::move(carving));
    FreeExtentOptions options;
    // Cancel is answered before the next read; the rows found so far stay.
    options.keepGoing = [&sink] { return sink.KeepGoing() && sink.Pump(); };
    options.readFailed = [&sink](int errorCode, std::uint64_t offset) { sink.Report(IoProblem(errorCode, offset)); };
    options.progress = [&sink](std::uint64_t done, std::uint64_t total) {
        sink.SetProgress(static_cast<int>(done * 100 / total));
    };
    FreeExtentReader wholeVolume(volume, UnitGeometry::WholeVolume(volume.Size()), std::move(options));
    while (std::optional<FreeExtent> extent = wholeVolume.Next())
        sink.FreeSpaceRead(*extent, wholeVolume.bytesDone(), wholeVolume.bytesTotal());
    sink.FinishCarving();
    sink.EndProgress();
    ShowCountMessage();
    return wholeVolume.stopped() ? CommandOutcome::Cancelled : CommandOutcome::Done;
}

CommandOutcome RecoverySession::RunRestore(Volume& volume, ByteView bootSector, const FoundFile& file,
                                           OutputSink& output) {
    HostRestoreObserver observer(host_);
    return OutcomeOf(RestoreFoundFile(volume, bootSector, file, output, observer));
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
    const std::string volumePath = RestoreVolumePath(*selectedDisk);
    if (RefuseNonVolume(host_, volumePath)) return CommandOutcome::Failed;
    // The long name where the scan knows one ("Split across gap.bin" rather than _PLITA~1.BIN),
    // as a batch restore names its files.
    auto outputPath = host_.AskSaveFileName(
        RestoredFileName(file, file.longName.empty() ? file.name.view() : std::u16string_view(file.longName)));
    if (!outputPath) return CommandOutcome::Cancelled;
    // Replacing the image being recovered with one of its own files would destroy them all.
    if (IsSameFile(*outputPath, ParseVolumeName(volumePath).file)) {
        host_.ShowMessage(MessageForm::Error, kOutputIsTheVolume);
        return CommandOutcome::Failed;
    }
    // Asked before the output is created: creating it may already write onto the volume.
    if (WritesOntoVolume(ParentFolderOf(*outputPath), volumePath) && !host_.AskConfirmation(kOutputOnScannedVolume))
        return CommandOutcome::Cancelled;
    auto output = createOutput(*outputPath);
    if (!output.ok()) {
        host_.ShowLastError(output.error().code);
        return CommandOutcome::Failed;
    }
    auto opened = OpenRowsVolume(volumePath);
    if (!opened) return CommandOutcome::Failed;
    BusyScope busy(*this);
    // Dispatched on the row's locator; its reader checks that the volume still holds its file system.
    if (file.size < restoreProgressBytes) {
        const CommandOutcome outcome = RunRestore(*opened->volume, opened->bootSector, file, **output);
        return KeepModificationTime(file, **output, TellUncertainBytes(file, outcome));
    }
    ProgressRestoreObserver observer(*this, file.longName.empty() ? file.name.str() : file.longName);
    ReadOutcome restored = ReadOutcome::Failed;
    {
        ProgressScope progress(*this);
        restored = RestoreFoundFile(*opened->volume, opened->bootSector, file, **output, observer);
    }
    if (observer.cancelled()) {
        output.value().reset();
        RemovePartialOutput(*outputPath);
        return CommandOutcome::Cancelled;
    }
    return KeepModificationTime(file, **output, TellUncertainBytes(file, OutcomeOf(restored)));
}

CommandOutcome RecoverySession::TellUncertainBytes(const FoundFile& file, CommandOutcome outcome) {
    // A restore that failed has said why; one that wrote every byte says which may be another's.
    if (outcome != CommandOutcome::Done) return outcome;
    const std::uint64_t uncertain = UncertainBytes(file);
    if (uncertain == 0) return outcome;
    host_.ShowMessage(MessageForm::Product, UncertainBytesText(uncertain, file.size));
    return CommandOutcome::Failed;
}

CommandOutcome RecoverySession::KeepModificationTime(const FoundFile& file, OutputSink& output,
                                                     CommandOutcome outcome) {
    if (!file.hasUnixTime) return outcome;
    if (auto set = output.SetModificationTime(file.unixTime); !set.ok()) {
        host_.ShowLastError(set.error().code);
        return CommandOutcome::Failed;
    }
    return outcome;
}

std::string MakeVolumePath(const std::string& diskRowText) { return diskRowText; }

std::string RecoverySession::RestoreVolumePath(const std::string& selectedDisk) const {
    return listedVolume_.empty() ? MakeVolumePath(selectedDisk) : listedVolume_;
}

std::u16string SuggestedOutputName(std::u16string_view listedName) {
    std::u16string name(listedName);
    if (!name.empty() && name[0] == u'?') name[0] = u'_';
    for (char16_t& unit : name)
        if (unit == u'/' || unit == u'\0') unit = u'_';
    // An 8.3 name's padding ("_AME.H  ") and trailing dots are no part of a name a file system
    // shows; Windows drops them, so a name that ends in them can't be opened there.
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
    if (name.empty()) name = u"_";
    return name;
}

std::u16string RestoredFileName(const FoundFile& file, std::u16string_view listedName) {
    std::u16string name(listedName);
    if (const NamedStreamLocator* named = file.Locator().As<NamedStreamLocator>()) {
        const std::size_t colon = name.size() - std::min(name.size(), named->stream.size() + 1);
        if (name.size() > named->stream.size() && name[colon] == u':') name[colon] = u'_';
    }
    return SuggestedOutputName(name);
}

}  // namespace kestrova
