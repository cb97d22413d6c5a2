#include "recovery/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/text.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "recovery/carving_pass.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/output_names.h"
#include "recovery/restored_names.h"
#include "recovery/uncertain_bytes.h"
#include "recovery/volumes_on_disk.h"
#include "rows/free_space_scan.h"
#include "volume/backup_boot_sector.h"
#include "volume/boot_sector_claim.h"
#include "volume/container_words.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"
#include "volume/pending_output_file.h"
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
// boot sector claims to be; one that claims none (numbers that happen to pass a file system's
// rules, a garbled name) is no volume of a file system Kestrova reads, and is refused as such. On a
// deep scan, the unclaimed space also streams through the carver.
class ScanForwarder final : public ScanSink {
public:
    ScanForwarder(RowScanSink& sink, std::optional<FileSystemKind> claimed) : sink_(sink), claimed_(claimed) {}
    ~ScanForwarder() override { TellFailedReads(); }
    ScanForwarder(const ScanForwarder&) = delete;
    ScanForwarder& operator=(const ScanForwarder&) = delete;

    void BeginListing() override {
        if (!listing_) sink_.BeginListing();
        listing_ = true;
    }
    void AddRow(FoundFile file) override { sink_.AddRow(std::move(file)); }
    // The reader's rows only: it counts them in the order it listed them, and the carved rows
    // that the deep scan lists among them are not its own.
    void UpdateRows(const std::function<void(FoundFile&)>& update) override {
        if (!carving_) {
            sink_.UpdateRows(update);
            return;
        }
        sink_.UpdateRows([&update](FoundFile& file) {
            if (file.Locator().As<CarvedExtentLocator>() == nullptr) update(file);
        });
    }
    void SetProgress(int position) override { sink_.SetProgress(position); }
    bool KeepGoing() override { return sink_.KeepGoing(); }
    void Report(const ReadProblem& problem) override {
        if (JoinsFailedReads(problem)) return;
        TellFailedReads();
        if (problem.kind != ProblemKind::LayoutRefused) {
            sink_.Report(problem);
            return;
        }
        ReadProblem claimed = problem;
        claimed.fileSystem = claimed_;
        if (!claimed_) claimed.kind = ProblemKind::NotThisFileSystem;
        sink_.Report(claimed);
    }
    void Note(VolumeNote note) override {
        TellFailedReads();
        sink_.Note(note);
    }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
        if (carving_) carving_->Read(extent);
        sink_.FreeSpaceRead(extent, bytesDone, bytesTotal);
        if (carving_ && tellsClosed_) sink_.ClosedBefore(std::max(carving_->ClosedBefore(), closedFloor_));
    }
    // A whole volume's carve says after each read how far it has closed everything, never less
    // than floor (where a carve it goes on from had closed it).
    void TellClosedOffsets(std::uint64_t floor) {
        tellsClosed_ = true;
        closedFloor_ = floor;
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
    // The failed reads held back, told now (before the count message).
    void TellFailedReads() {
        if (!failedReads_) return;
        sink_.Report(*failedReads_);
        failedReads_.reset();
    }

private:
    bool tellsClosed_ = false;
    std::uint64_t closedFloor_ = 0;
    // A read of the volume that failed as the one before did, further on (a disk dying from
    // some point on, a file cut short under its device): counted with it, told once.
    bool JoinsFailedReads(const ReadProblem& problem) {
        if (problem.kind == ProblemKind::Io && problem.subject == ProblemSubject::FreeSpace)
            return JoinsUnreadableFreeSpace(problem);
        if (problem.kind != ProblemKind::Io || problem.subject != ProblemSubject::None) return false;
        if (failedReads_ && failedReads_->errorCode == problem.errorCode && failedReads_->lastWhere <= problem.where) {
            ++failedReads_->failedReads;
            failedReads_->lastWhere = problem.where;
            return true;
        }
        TellFailedReads();
        failedReads_ = problem;
        failedReads_->lastWhere = problem.where;
        return true;
    }

    // Free space that failed right where the last unreadable stretch ended (a disk dying from
    // some point on gives one failure per read): the stretch grows and is told once.
    bool JoinsUnreadableFreeSpace(const ReadProblem& problem) {
        if (problem.zeroRanges.empty()) return false;
        if (failedReads_ && failedReads_->subject == ProblemSubject::FreeSpace &&
            failedReads_->errorCode == problem.errorCode && !failedReads_->zeroRanges.empty() &&
            failedReads_->zeroRanges.front().end == problem.zeroRanges.front().start) {
            failedReads_->zeroRanges.front().end = problem.zeroRanges.front().end;
            failedReads_->adviseRescueImage = failedReads_->adviseRescueImage || problem.adviseRescueImage;
            return true;
        }
        TellFailedReads();
        failedReads_ = problem;
        return true;
    }

    RowScanSink& sink_;
    std::optional<FileSystemKind> claimed_;
    bool listing_ = false;
    std::unique_ptr<CarvingPass> carving_;
    std::optional<ReadProblem> failedReads_;
};

// The deep scan of a volume no reader reads: the whole volume streams through the carver, in
// large sequential reads, and the files it recognises are the rows. The volumes on it are left
// out: their own deep scans carve their free space, and their live files are no lost ones.
ReadOutcome CarveWholeVolume(Volume& volume, const std::u16string& filter, RowScanSink& sink,
                             const std::vector<VolumeOnDisk>& volumesOnIt, std::uint64_t resumeFrom) {
    ScanForwarder forwarder(sink, std::nullopt);
    forwarder.BeginListing();
    forwarder.TellClosedOffsets(resumeFrom);
    CarvingPass::Context carving;
    carving.filter = filter;
    // Going on from resumeFrom, the reads start at the unit that holds it: a file found there
    // before it is one the saved scan already lists.
    carving.list = [&sink, resumeFrom](FoundFile file) {
        if (static_cast<std::uint64_t>(file.entryPosition) >= resumeFrom) sink.AddRow(std::move(file));
    };
    forwarder.StartCarving(std::move(carving));
    FreeExtentOptions options;
    for (const VolumeOnDisk& held : volumesOnIt)
        options.claimedRanges.push_back({held.stretch.start, held.stretch.end});
    const UnitGeometry units = UnitGeometry::WholeVolume(volume.Size());
    if (const std::uint64_t skipped = resumeFrom - resumeFrom % units.unitSize; skipped > 0)
        options.claimedRanges.push_back({0, skipped});
    // Cancel is answered before the next read; the rows found so far stay.
    FreeSpaceScan wholeVolume(volume, units, std::move(options), forwarder);
    const ReadOutcome outcome = wholeVolume.Run();
    forwarder.FinishCarving();
    forwarder.TellFailedReads();
    return outcome;
}

// The reader's scan; listed says whether its listing began.
ReadOutcome RunReader(const FileSystemReader& reader, Volume& volume, ByteView bootSector, const std::u16string& filter,
                      ScanDepth depth, RowScanSink& sink, bool& listed) {
    ScanForwarder forwarder(sink, ClaimedFileSystemKind(bootSector));
    // A head the reader refuses ends the scan with the refusal, before any listing.
    const FileSystemReader::OpenResult opened = reader.Open(volume, bootSector);
    if (!opened.ok()) {
        forwarder.Report(opened.error());
        listed = false;
        return ReadOutcome::Failed;
    }
    const OpenedFileSystem& fileSystem = *opened.value();
    if (depth == ScanDepth::Deep) {
        CarvingPass::Context carving;
        carving.fileSystem = reader.Kind();
        carving.filter = filter;
        carving.listedRows = [&sink, &fileSystem] { return ListedRowsData(fileSystem, sink.Rows()); };
        carving.lower = [&sink](const std::vector<std::pair<std::size_t, std::int8_t>>& lowered) {
            std::size_t row = 0;
            std::size_t next = 0;
            sink.UpdateRows([&](FoundFile& file) {
                for (; next < lowered.size() && lowered[next].first == row; ++next)
                    file.conditionPercent = lowered[next].second;
                ++row;
            });
        };
        carving.list = [&sink](FoundFile file) { sink.AddRow(std::move(file)); };
        forwarder.StartCarving(std::move(carving));
    }
    const ReadOutcome outcome = fileSystem.Scan(filter, depth, forwarder);
    listed = forwarder.listing();
    forwarder.TellFailedReads();
    if (!listed) return ReadOutcome::Failed;
    forwarder.FinishCarving();
    forwarder.TellFailedReads();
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
    Status Keep() override { return output_.Keep(); }

    std::uint64_t written = 0;

private:
    OutputSink& output_;
};

class ReportingObserver final : public RestoreObserver {
public:
    ReportingObserver(RestoreReport& report, Progress* progress) : report_(report), progress_(progress) {}
    void Report(const ReadProblem& problem) override {
        if (!stopped_) report_.problems.push_back(problem);
    }
    bool Step(std::uint64_t written, std::uint64_t total) override {
        if (progress_ != nullptr && !stopped_ && !progress_->Step(written, total)) stopped_ = true;
        return !stopped_;
    }

private:
    RestoreReport& report_;
    Progress* progress_;
    bool stopped_ = false;
};

// The restore of a row by copy(output, observer), then its modification time and its end.
RestoreReport RestoreRowBy(const FoundFile& file, OutputSink& output, Progress* progress,
                           const std::function<ReadOutcome(OutputSink&, RestoreObserver&)>& copy) {
    RestoreReport report;
    report.total = file.size;
    CountingOutput counted(output);
    ReportingObserver observer(report, progress);
    report.outcome = copy(counted, observer);
    report.written = counted.written;
    // A stopped restore is dropped by its caller, which leaves nothing under the name.
    if (report.outcome == ReadOutcome::Cancelled) return report;
    if (report.outcome == ReadOutcome::Done) report.uncertain = UncertainBytes(file);
    const bool keep = KeepsItsName(report);
    // The time last: a file that is not kept never carries the deleted file's time.
    if (keep && file.hasUnixTime)
        if (auto set = output.SetModificationTime(file.unixTime); !set.ok()) report.timeError = set.error().code;
    if (auto ended = keep ? output.Keep() : output.Close(); !ended.ok())
        report.closeError = ended.error().code;
    else
        report.kept = keep;
    return report;
}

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

// The file that a restore would write, compared as it is written with the file of that name:
// the first byte that differs, or one past its end, stops the restore.
class ComparingOutput final : public OutputSink {
public:
    ComparingOutput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    Status Write(std::span<const std::uint8_t> bytes) override {
        if (!same_ || bytes.size() > size_ - position_) return Differs();
        if (existing_.size() < bytes.size()) existing_.resize(bytes.size());
        auto read = ReadAllAt(fd_, position_, std::span(existing_.data(), bytes.size()));
        if (!read.ok() || read.value() != bytes.size() || !std::equal(bytes.begin(), bytes.end(), existing_.begin()))
            return Differs();
        position_ += bytes.size();
        return {};
    }
    // Every byte of the file there was compared and matched, and the restore wrote no more.
    bool Same() const { return same_ && position_ == size_; }

private:
    Status Differs() {
        same_ = false;
        return SystemError(ECANCELED, "the file there differs");
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::vector<std::uint8_t> existing_;
    bool same_ = true;
};

// True when name in folder is a regular file with the very bytes the row restores to from layout
// (a stopped batch's, run again): it is left alone.
bool SameFileThere(OpenedVolume& volume, int folder, const std::string& name, const FoundFile& file,
                   const FileSystemReader::LayoutResult& layout) {
    Fd existing(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (existing.get() < 0 || ::fstat(existing.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > file.size)
        return false;
    ComparingOutput compared(existing.get(), static_cast<std::uint64_t>(status.st_size));
    const RestoreReport report = RestoreRowFromLayout(*volume.volume, file, layout, compared);
    return KeepsItsName(report) && compared.Same();
}

// True when name in folder is the very file (not a copy) at earlier in earlierFolder: a link an
// earlier run made, known to hold its bytes without reading them again.
bool IsLinkTo(int folder, const std::string& name, int earlierFolder, const std::string& earlier) {
    struct stat there {
    }, target{};
    return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(earlierFolder, earlier.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
           there.st_dev == target.st_dev && there.st_ino == target.st_ino;
}

// Which file systems of a batch's output take the characters FAT refuses, found before the
// first name holding one is given to a finished file: fusefat answers a rename to a name it
// refuses only after it has removed the file renamed, so the characters are tried on an empty
// file of their own first, once per file system.
class CharacterProbes {
public:
    // 0 when name may be tried on a finished file in folder, else the errno the file system
    // refused its characters with (the namer then writes "_" for them).
    int Refusal(int folder, const std::string& name) {
        const std::string characters = WindowsRefusedIn(name);
        if (characters.empty()) return 0;
        struct stat info {};
        if (::fstat(folder, &info) != 0 || taking_.contains(info.st_dev)) return 0;
        const int refused = TryNameCharacters(folder, characters);
        if (refused == 0) taking_.insert(info.st_dev);
        return refused;
    }

private:
    std::set<dev_t> taking_;
};

// A batch's file, written unnamed and named by the batch's namer only when it is kept: the
// names are tried on the finished file (OutputSink::KeepAs), so that a taken name is numbered,
// a refused character replaced and a name too long shortened then, and a row that failed or was
// stopped takes no name at all.
class NamedWhenKept final : public OutputSink {
public:
    NamedWhenKept(std::unique_ptr<OutputSink> file, OutputNames& names, CharacterProbes& probes, std::size_t index,
                  int folder, RowRestoreReport& row)
        : file_(std::move(file)), names_(names), probes_(probes), index_(index), folder_(folder), row_(row) {}
    Status Write(std::span<const std::uint8_t> bytes) override { return file_->Write(bytes); }
    Status WriteZeros(std::uint64_t count) override { return file_->WriteZeros(count); }
    std::optional<std::uint64_t> RoomLeft() const override { return file_->RoomLeft(); }
    Status SetModificationTime(std::int64_t unixSeconds) override { return file_->SetModificationTime(unixSeconds); }
    Status Close() override { return file_->Close(); }
    Status Keep() override {
        auto placed = names_.Place(index_, folder_, [&](const std::string& name) {
            if (const int refused = probes_.Refusal(folder_, name); refused != 0) return refused;
            const Status kept = file_->KeepAs(name);
            return kept.ok() ? 0 : kept.error().code;
        });
        if (!placed.ok()) return placed.error();
        row_.name = placed->name;
        row_.shortened = placed->shortened;
        return {};
    }

private:
    std::unique_ptr<OutputSink> file_;
    OutputNames& names_;
    CharacterProbes& probes_;
    std::size_t index_;
    int folder_;
    RowRestoreReport& row_;
};

// The row's folder under the batch's folder, made as needed, never through a symbolic link,
// each component named by the namer.
Result<Fd> OpenRowFolder(OutputNames& names, int batchFolder, const FoundFile& file) {
    Fd folder(::dup(batchFolder));
    if (folder.get() < 0) return SystemError(errno, "dup");
    for (const std::u16string& component : SafeFolderComponents(file.folder)) {
        auto next = OpenSubfolder(names, folder.get(), component);
        if (!next.ok()) return next.error();
        folder = std::move(next).value();
    }
    return folder;
}

// What a batch restores its rows with: the namer, the character probes and whether files already
// there are left alone.
struct BatchNaming {
    OutputNames names;
    CharacterProbes probes;
    bool skipExisting = false;
};

// The row's file restored under folder from its layout into row: its restore, and the failure's
// text ("" when nothing failed). With skipExisting, a file under a name the row would take that
// already holds its bytes is left alone and row.alreadyThere set.
void RestoreRowUnder(const CommandEnvironment::OutputCreator& create, OpenedVolume& volume, int folderFd,
                     const FoundFile& file, const FileSystemReader::LayoutResult& layout, BatchNaming& naming,
                     std::size_t index, RowRestoreReport& row) {
    auto folder = OpenRowFolder(naming.names, folderFd, file);
    if (!folder.ok()) {
        row.failure = SystemErrorText(folder.error().code);
        return;
    }
    if (naming.skipExisting) {
        auto there = naming.names.FindOwn(index, folder->get(), [&](const std::string& name) {
            return SameFileThere(volume, folder->get(), name, file, layout);
        });
        if (there) {
            row.alreadyThere = true;
            row.name = *there;
            row.restore.outcome = ReadOutcome::Done;
            row.restore.written = file.size;
            return;
        }
    }
    auto created = create(OutputRequest(folder->get()));
    if (!created.ok()) {
        row.failure = SystemErrorText(created.error().code);
        return;
    }
    NamedWhenKept output(std::move(created).value(), naming.names, naming.probes, index, folder->get(), row);
    RestoreReport& report = row.restore = RestoreRowFromLayout(*volume.volume, file, layout, output);
    for (const ReadProblem& problem : report.problems) {
        const std::u16string words = ProblemText(problem);
        if (!words.empty()) row.failure += row.failure.empty() ? words : u"; " + words;
    }
    if (report.outcome != ReadOutcome::Done && row.failure.empty()) row.failure = kNotRestored;
    if (report.timeError != 0 && row.failure.empty()) row.failure = SystemErrorText(report.timeError);
    if (report.closeError != 0 && row.failure.empty()) row.failure = SystemErrorText(report.closeError);
}

// A hard link to earlier (its folder and the name the namer gave it) named by the namer as row
// index, so that numbering, "_" and shortening are those of a file written. The characters of a
// name are tried first as for a file kept; any answer of linkat but a taken name or one too long
// is about linking here (vfat and exFAT can't), not about the name, so no other name is tried.
bool LinkAsRow(BatchNaming& naming, std::size_t index, int folder, int earlierFolder, const std::string& earlier,
               RowRestoreReport& row) {
    auto placed = naming.names.Place(index, folder, [&](const std::string& name) {
        if (const int refused = naming.probes.Refusal(folder, name); refused != 0) return refused;
        if (::linkat(earlierFolder, earlier.c_str(), folder, name.c_str(), 0) == 0) return 0;
        return errno == EEXIST || errno == ENAMETOOLONG ? errno : EXDEV;
    });
    if (!placed.ok()) return false;
    row.name = placed->name;
    row.shortened = placed->shortened;
    return true;
}

// A row whose volume bytes the earlier row already restored: a hard link to that row's file when
// the plan says they are the same bytes and that file was kept whole under its name, else not
// written. With skipExisting, a file under the row's names that holds its bytes (a link an
// earlier run made, or a copy) is left alone.
void HoldEarlierRowsData(OpenedVolume& volume, RowFileSystems& fileSystems, int batchFolder,
                         const std::vector<FoundFile>& files, std::size_t index, const BatchRowPlan& planned,
                         const RowRestoreReport& earlier, BatchNaming& naming, RowRestoreReport& row) {
    const std::size_t earlierIndex = *planned.sameDataAs;
    const bool linkable = planned.sameBytes && earlier.restore.outcome == ReadOutcome::Done &&
                          (earlier.restore.kept || earlier.alreadyThere) && !earlier.name.empty();
    row.sameDataAs = earlierIndex;
    if (!linkable && !naming.skipExisting) return;
    auto folder = OpenRowFolder(naming.names, batchFolder, files[index]);
    if (!folder.ok()) return;
    std::optional<Fd> earlierFolder;
    if (linkable)
        if (auto opened = OpenRowFolder(naming.names, batchFolder, files[earlierIndex]); opened.ok())
            earlierFolder.emplace(std::move(opened).value());
    if (naming.skipExisting) {
        auto there = naming.names.FindOwn(index, folder->get(), [&](const std::string& name) {
            if (earlierFolder && IsLinkTo(folder->get(), name, earlierFolder->get(), earlier.name)) return true;
            // A row not written has no layout of its own left to compare with.
            auto layout = fileSystems.Layout(files[index]);
            return SameFileThere(volume, folder->get(), name, files[index], layout);
        });
        if (there) {
            row.sameDataAs.reset();
            row.alreadyThere = true;
            row.name = *there;
            row.restore.outcome = ReadOutcome::Done;
            row.restore.written = files[index].size;
            return;
        }
    }
    if (!earlierFolder) return;
    // Only the regular file the earlier row was kept as, never a link planted in its place since.
    struct stat info {};
    if (::fstatat(earlierFolder->get(), earlier.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return;
    row.linked = LinkAsRow(naming, index, folder->get(), earlierFolder->get(), earlier.name, row);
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
        std::vector<VolumeOnDisk> volumes;
        if (const VolumeName name = ParseVolumeName(spec); name.kind == VolumeName::Kind::Whole)
            volumes = ReadableVolumesOnDisk(*opened->volume, name.file);
        report.outcome = CarveWholeVolume(*opened->volume, report.filter, sink, volumes, options.resumeFrom);
        for (const VolumeOnDisk& volume : volumes) report.volumesToScan.push_back(volume.name);
        return report;
    }
    if (choice.reader == nullptr) {
        report.failure = Refusal(MessageForm::Error, UnreadHeadText(choice.classified));
        return report;
    }
    if (options.resumeFrom > 0) {
        report.failure = Refusal(MessageForm::Error, messages::kResumesOnlyWholeCarve);
        return report;
    }
    // ext keeps copies of its superblock, not of a boot sector.
    if (opened->bootSectorCopy != BootSectorCopy::Primary) {
        const FileSystemKind kind = choice.classified.kind;
        const bool ext = kind == FileSystemKind::Ext4 || kind == FileSystemKind::Ext3 || kind == FileSystemKind::Ext2;
        sink.Note(ext ? VolumeNote::BackupSuperblock : VolumeNote::BackupBootSector);
    }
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

RestoreReport RestoreRow(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output, Progress* progress) {
    return RestoreRowBy(file, output, progress, [&](OutputSink& counted, RestoreObserver& observer) {
        // Dispatched on the row's locator; its reader checks that the volume still holds its file system.
        return RestoreFoundFile(volume, head, file, counted, observer);
    });
}

RestoreReport RestoreRowFromLayout(Volume& volume, const FoundFile& file, const FileSystemReader::LayoutResult& layout,
                                   OutputSink& output, Progress* progress) {
    return RestoreRowBy(file, output, progress, [&](OutputSink& counted, RestoreObserver& observer) {
        return RestoreFromLayout(volume, layout, counted, observer);
    });
}

bool KeepsItsName(const RestoreReport& report) {
    if (report.outcome == ReadOutcome::Done) return true;
    // A file that ran short keeps its name with its shortfall told, as long as some of its own
    // bytes were read: a source that died before the first one leaves nothing to keep.
    return std::any_of(report.problems.begin(), report.problems.end(), [](const ReadProblem& problem) {
        return problem.kind == ProblemKind::Incomplete && problem.written > 0;
    });
}

OutputPlace PlaceOfOutputFile(const std::string& outputPath, const std::string& volumePath,
                              const OutputSafetyPaths& safety) {
    if (IsSameFile(outputPath, ParseVolumeName(volumePath).file)) return OutputPlace::IsTheVolume;
    if (WritesOntoVolume(ParentFolderOf(outputPath), volumePath, safety)) return OutputPlace::OnTheVolume;
    return OutputPlace::Apart;
}

std::vector<RowRestoreReport> RestoreRowsIntoFolder(const CommandEnvironment::OutputCreator& create,
                                                    OpenedVolume& volume, int folder,
                                                    const std::vector<FoundFile>& files, BatchPlan plan,
                                                    Progress& progress, bool skipExisting) {
    std::vector<RowRestoreReport> reports(files.size());
    BatchNaming naming{OutputNames(NamedRows(files)), {}, skipExisting};
    RowFileSystems fileSystems(*volume.volume, volume.bootSector);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FoundFile& file = files[i];
        RowRestoreReport& row = reports[i];
        row.where = file.folder.empty() || file.folder.back() == u'/' ? file.folder : file.folder + u"/";
        row.where += BatchFileName(file);
        row.restore.total = file.size;
        if (!progress.Step(i, files.size())) break;
        row.reached = true;
        BatchRowPlan& planned = plan.rows[i];
        if (planned.repeatsBytes) {
            row.failure = kRepeatsVolumeBytes;
            continue;
        }
        if (const std::optional<std::size_t> earlier = planned.sameDataAs) {
            HoldEarlierRowsData(volume, fileSystems, folder, files, i, planned, reports[*earlier], naming, row);
            continue;
        }
        RestoreRowUnder(create, volume, folder, file, *planned.layout, naming, i, row);
        planned.layout.reset();
    }
    return reports;
}

}  // namespace kestrova
