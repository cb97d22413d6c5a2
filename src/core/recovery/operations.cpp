#include "recovery/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "recovery/batch_restore.h"
#include "recovery/carving_pass.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/output_names.h"
#include "recovery/uncertain_bytes.h"
#include "volume/backup_boot_sector.h"
#include "volume/boot_sector_claim.h"
#include "volume/container_words.h"
#include "volume/partition_volume.h"
#include "volume/rescue_map_file.h"
#include "volume/volume_kind.h"
#include "volume/volume_name.h"

namespace kestrova {

namespace {

using namespace messages;

ProblemWords StepFailed(int errorCode, std::u16string_view text) {
    return {errorCode, MessageForm::Product, std::u16string(text)};
}

ProblemWords Refusal(MessageForm form, std::u16string text) { return {std::nullopt, form, std::move(text)}; }

// Reads the volume's head; a volume that ends inside its boot sector is a failed read.
Status ReadHead(Volume& volume, std::vector<std::uint8_t>& head) {
    auto read = ReadVolumeHead(volume);
    if (!read.ok()) return read.error();
    if (read->size() < kBootSectorSize) return SystemError(EIO, "the volume ends inside its boot sector");
    head = std::move(read).value();
    return {};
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

// Every call goes on to the caller's sink. A refused layout is worded by the file system the
// boot sector names itself; on a deep scan, the unclaimed space also streams through the carver.
class ScanForwarder final : public ScanSink {
public:
    ScanForwarder(RowScanSink& sink, std::optional<FileSystemKind> claimed) : sink_(sink), claimed_(claimed) {}

    void BeginListing() override {
        if (!listing_) sink_.BeginListing();
        listing_ = true;
    }
    void AddRow(FoundFile file) override { sink_.AddRow(std::move(file)); }
    void LockRows(bool locked) override { sink_.LockRows(locked); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override { sink_.UpdateRows(update); }
    void SetProgress(int position) override { sink_.SetProgress(position); }
    bool Pump() override { return sink_.Pump(); }
    bool KeepGoing() const override { return sink_.KeepGoing(); }
    void Report(const ReadProblem& problem) override {
        if (problem.kind != ProblemKind::LayoutRefused) {
            sink_.Report(problem);
            return;
        }
        ReadProblem claimed = problem;
        claimed.fileSystem = claimed_;
        sink_.Report(claimed);
    }
    void Note(VolumeNote note) override { sink_.Note(note); }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
        if (carving_) carving_->Read(extent);
        sink_.FreeSpaceRead(extent, bytesDone, bytesTotal);
    }

    void ListedStarts(std::vector<std::uint64_t> starts) override {
        if (carving_) carving_->AddListedStarts(starts);
    }

    // The free-space reads go through the carver too, from here on.
    void StartCarving(CarvingPass::Context context) { carving_ = std::make_unique<CarvingPass>(std::move(context)); }
    // The files the carver still holds are listed (after Cancel too: the rows found are kept).
    void FinishCarving() {
        if (carving_) carving_->Finish();
        carving_.reset();
    }
    bool listing() const { return listing_; }

private:
    RowScanSink& sink_;
    std::optional<FileSystemKind> claimed_;
    bool listing_ = false;
    std::unique_ptr<CarvingPass> carving_;
};

// The deep scan of a volume no reader reads: the whole volume streams through the carver, in
// large sequential reads, and the files it recognises are the rows.
ReadOutcome CarveWholeVolume(Volume& volume, const std::u16string& filter, RowScanSink& sink) {
    ScanForwarder forwarder(sink, std::nullopt);
    forwarder.BeginListing();
    CarvingPass::Context carving;
    carving.filter = filter;
    carving.list = [&sink](FoundFile file) { sink.AddRow(std::move(file)); };
    forwarder.StartCarving(std::move(carving));
    FreeExtentOptions options;
    // Cancel is answered before the next read; the rows found so far stay.
    options.keepGoing = [&sink] { return sink.KeepGoing() && sink.Pump(); };
    options.readFailed = [&sink](const ReadProblem& problem) { sink.Report(problem); };
    options.progress = [&sink](std::uint64_t done, std::uint64_t total) {
        sink.SetProgress(static_cast<int>(done * 100 / total));
    };
    FreeExtentReader wholeVolume(volume, UnitGeometry::WholeVolume(volume.Size()), std::move(options));
    while (std::optional<FreeExtent> extent = wholeVolume.Next())
        forwarder.FreeSpaceRead(*extent, wholeVolume.bytesDone(), wholeVolume.bytesTotal());
    forwarder.FinishCarving();
    return wholeVolume.stopped() ? ReadOutcome::Cancelled : ReadOutcome::Done;
}

// The reader's scan; listed says whether its listing began.
ReadOutcome RunReader(const FileSystemReader& reader, Volume& volume, ByteView bootSector, const std::u16string& filter,
                      ScanDepth depth, RowScanSink& sink, bool& listed) {
    const std::optional<BootSectorKind> claimed = ClaimedBootSectorKind(bootSector);
    ScanForwarder forwarder(sink, claimed ? FileSystemOfKind(*claimed) : std::nullopt);
    if (depth == ScanDepth::Deep) {
        CarvingPass::Context carving;
        carving.fileSystem = reader.Kind();
        carving.filter = filter;
        carving.listedStarts = [&sink, &reader, &volume, bootSector] {
            const FoundFileIndex& listedRows = sink.Rows();
            std::vector<const FoundFile*> rows;
            for (std::size_t row = 0; row < listedRows.size(); ++row) rows.push_back(&listedRows[row]);
            return ListedFileStarts(reader, volume, bootSector, rows);
        };
        carving.list = [&sink](FoundFile file) { sink.AddRow(std::move(file)); };
        forwarder.StartCarving(std::move(carving));
    }
    const ReadOutcome outcome = depth == ScanDepth::Deep ? reader.DeepScan(volume, bootSector, filter, forwarder)
                                                         : reader.Scan(volume, bootSector, filter, forwarder);
    listed = forwarder.listing();
    if (!listed) return ReadOutcome::Failed;
    forwarder.FinishCarving();
    return outcome;
}

// Counts what goes to the output, and keeps what the restore tells until it is stopped.
class CountingOutput final : public OutputSink {
public:
    explicit CountingOutput(OutputSink& output) : output_(output) {}
    Status Write(std::span<const std::uint8_t> bytes) override {
        Status status = output_.Write(bytes);
        if (status.ok()) written += bytes.size();
        return status;
    }
    Status WriteZeros(std::uint64_t count) override {
        Status status = output_.WriteZeros(count);
        if (status.ok()) written += count;
        return status;
    }
    std::optional<std::uint64_t> RoomLeft() const override { return output_.RoomLeft(); }
    Status SetModificationTime(std::int64_t unixSeconds) override { return output_.SetModificationTime(unixSeconds); }
    Status Close() override { return output_.Close(); }

    std::uint64_t written = 0;

private:
    OutputSink& output_;
};

class ReportingObserver final : public RestoreObserver {
public:
    ReportingObserver(RestoreReport& report, const RestoreProgress& progress) : report_(report), progress_(progress) {}
    void Report(const ReadProblem& problem) override {
        if (!stopped_) report_.problems.push_back(problem);
    }
    bool Progress(std::uint64_t written, std::uint64_t total) override {
        if (progress_ && !stopped_ && !progress_(written, total)) stopped_ = true;
        return !stopped_;
    }

private:
    RestoreReport& report_;
    const RestoreProgress& progress_;
    bool stopped_ = false;
};

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens (making it first when missing) the folder component inside parent, never through a
// symbolic link, so that a link planted in the tree cannot lead the restore elsewhere.
Result<Fd> OpenSubfolder(OutputNames& names, int parent, std::u16string_view component) {
    Fd opened;
    auto placed = names.PlaceFolder(parent, component, [&](const std::string& name) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return errno;
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno;
        opened = Fd(fd);
        return 0;
    });
    if (!placed.ok()) return placed.error();
    return opened;
}

// The row's file restored under folder into row: its restore, and the failure's text ("" when
// nothing failed).
void RestoreRowUnder(const CommandEnvironment::OutputCreator& create, OpenedVolume& volume, int folderFd,
                     const FoundFile& file, OutputNames& names, std::size_t index, RowRestoreReport& row) {
    Fd folder(::dup(folderFd));
    if (folder.get() < 0) {
        row.failure = SystemErrorText(errno);
        return;
    }
    for (const std::u16string& component : SafeFolderComponents(file.folder)) {
        auto next = OpenSubfolder(names, folder.get(), component);
        if (!next.ok()) {
            row.failure = SystemErrorText(next.error().code);
            return;
        }
        folder = std::move(next).value();
    }
    std::unique_ptr<OutputSink> output;
    auto placed = names.Place(index, folder.get(), [&](const std::string& name) {
        auto created = create(OutputRequest(folder.get(), name));
        if (!created.ok()) return created.error().code;
        output = std::move(created).value();
        return 0;
    });
    if (!placed.ok()) {
        row.failure = SystemErrorText(placed.error().code);
        return;
    }
    row.name = placed->name;
    row.shortened = placed->shortened;
    RestoreReport& report = row.restore = RestoreRow(*volume.volume, volume.bootSector, file, *output);
    for (const ReadProblem& problem : report.problems) {
        const std::u16string words = ProblemText(problem);
        if (!words.empty()) row.failure += row.failure.empty() ? words : u"; " + words;
    }
    if (report.outcome != ReadOutcome::Done && row.failure.empty()) row.failure = kNotRestored;
    if (report.timeError != 0 && row.failure.empty()) row.failure = SystemErrorText(report.timeError);
    if (report.closeError != 0 && row.failure.empty()) row.failure = SystemErrorText(report.closeError);
}

// The rows' folders under the batch's folder and their names, as the namer numbers them.
std::vector<OutputNames::Row> NamedRows(const std::vector<FoundFile>& files) {
    std::vector<OutputNames::Row> rows;
    rows.reserve(files.size());
    for (const FoundFile& file : files) {
        std::u16string folder;
        // As the folders are written, so that "dir\033" and "dir_" share one folder's names.
        for (const std::u16string& component : SafeFolderComponents(file.folder))
            folder += OnDiskName(component, false) + u"/";
        rows.push_back({ToUtf8(folder), BatchFileName(file)});
    }
    return rows;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

Result<OpenedVolume, ProblemWords> OpenVolumeSpec(const CommandEnvironment::VolumeOpener& open, const std::string& spec,
                                                  const std::optional<HeadCopy>& through) {
    auto volume = open(spec);
    if (!volume.ok()) {
        if (IsNotAVolume(volume.error())) return Refusal(MessageForm::Product, kNeitherDiskNorImage);
        // A disk-image container that can't be read says why (encrypted, a missing parent).
        if (IsContainerRefusal(volume.error())) return Refusal(MessageForm::Error, FromUtf8(volume.error().context));
        // A partition or byte the file does not have is said in words; the system's "No such
        // file or directory" would send the user looking for a file that is there.
        if (auto words = NoSuchVolumeWords(spec)) return Refusal(MessageForm::Error, FromUtf8(*words));
        return StepFailed(volume.error().code, kCantOpenDisk);
    }
    // A rescued image holds zeros where the disk failed; its map says where. Without a map
    // that can be trusted, those zeros would pass for the files' data.
    auto map = FindImageRescueMap(spec);
    if (!map.ok()) return Refusal(MessageForm::Error, RescueMapRefusal(map.error()));
    OpenedVolume opened{std::move(volume).value(), {}};
    if (*map) opened.volume->SetUnreadable(std::move((*map)->unreadable));
    if (auto read = ReadHead(*opened.volume, opened.bootSector); !read.ok())
        return StepFailed(read.error().code, kCantReadBootSector);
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
        if (!copy) return StepFailed(EIO, kCantReadBootSector);
        opened.bootSector = std::move(*copy);
        opened.bootSectorCopy = through->copy;
        opened.bootSectorOffset = through->offset;
    }
    return opened;
}

ScanReport ScanVolume(const CommandEnvironment::VolumeOpener& open, const std::string& spec, const ScanOptions& options,
                      RowScanSink& sink) {
    ScanReport report;
    report.filter = options.filter;
    auto opened = OpenVolumeSpec(open, spec);
    if (!opened.ok()) {
        report.failure = opened.error();
        return report;
    }
    const ScanReader choice = ReaderForHead(opened->bootSector);
    // A deep scan reads a volume with no file system it knows whole, for files by their contents.
    if (choice.reader == nullptr && options.depth == ScanDepth::Deep && !choice.classified.IsAmbiguous()) {
        report.listed = true;
        report.outcome = CarveWholeVolume(*opened->volume, report.filter, sink);
        return report;
    }
    if (choice.reader == nullptr) {
        report.failure = Refusal(MessageForm::Error, UnreadHeadText(choice.classified));
        return report;
    }
    if (opened->bootSectorCopy != BootSectorCopy::Primary) sink.Note(VolumeNote::BackupBootSector);
    report = ScanWithReader(*choice.reader, *opened->volume, opened->bootSector, options, sink);
    report.head = opened->head();
    return report;
}

ScanReport ScanWithReader(const FileSystemReader& reader, Volume& volume, ByteView head, const ScanOptions& options,
                          RowScanSink& sink) {
    ScanReport report;
    report.filter = options.filter.empty() ? options.filter : reader.ScanFilter(options.filter);
    report.outcome = RunReader(reader, volume, head, report.filter, options.depth, sink, report.listed);
    return report;
}

RestoreReport RestoreRow(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                         const RestoreProgress& progress) {
    RestoreReport report;
    report.total = file.size;
    CountingOutput counted(output);
    ReportingObserver observer(report, progress);
    // Dispatched on the row's locator; its reader checks that the volume still holds its file system.
    report.outcome = RestoreFoundFile(volume, head, file, counted, observer);
    report.written = counted.written;
    if (report.outcome == ReadOutcome::Cancelled) return report;
    if (report.outcome == ReadOutcome::Done) report.uncertain = UncertainBytes(file);
    if (file.hasUnixTime)
        if (auto set = output.SetModificationTime(file.unixTime); !set.ok()) report.timeError = set.error().code;
    if (auto closed = output.Close(); !closed.ok()) report.closeError = closed.error().code;
    return report;
}

OutputPlace PlaceOfOutputFile(const std::string& outputPath, const std::string& volumePath,
                              const OutputSafetyPaths& safety) {
    if (IsSameFile(outputPath, ParseVolumeName(volumePath).file)) return OutputPlace::IsTheVolume;
    if (WritesOntoVolume(ParentFolderOf(outputPath), volumePath, safety)) return OutputPlace::OnTheVolume;
    return OutputPlace::Apart;
}

std::vector<RowRestoreReport> RestoreRowsIntoFolder(const CommandEnvironment::OutputCreator& create,
                                                    OpenedVolume& volume, int folder,
                                                    const std::vector<FoundFile>& files,
                                                    const std::function<bool(std::size_t)>& keepGoing) {
    std::vector<RowRestoreReport> reports(files.size());
    OutputNames names(NamedRows(files));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FoundFile& file = files[i];
        RowRestoreReport& row = reports[i];
        row.where = file.folder.empty() || file.folder.back() == u'/' ? file.folder : file.folder + u"/";
        row.where += BatchFileName(file);
        row.restore.total = file.size;
        if (!keepGoing(i)) break;
        row.reached = true;
        RestoreRowUnder(create, volume, folder, file, names, i, row);
    }
    return reports;
}

}  // namespace kestrova
