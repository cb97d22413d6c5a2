#include "recovery/batch_restore.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/messages.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"
#include "recovery/uncertain_bytes.h"
#include "recovery/volume_refusal.h"
#include "volume/fd_volume.h"

namespace kestrova {

namespace {

using namespace messages;

constexpr char16_t kUnknownComponent[] = u"_unknown_";
constexpr unsigned kMaxNumberedTries = 9999;
constexpr std::size_t kFailuresInText = 10;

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
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The restored file: written through WriteAll, closed by its owner; holes stay holes.
class FileSink final : public OutputSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    Status Write(std::span<const std::uint8_t> bytes) override { return WriteAll(fd_, bytes); }
    Status WriteZeros(std::uint64_t count) override { return WriteZerosOrHole(fd_, count); }
    std::optional<std::uint64_t> RoomLeft() const override { return RoomLeftFor(fd_); }

private:
    int fd_;
};

// One row's problems become the row's failure text instead of a box each.
class RowProblems final : public RestoreObserver {
public:
    std::u16string text;
    void Report(const ReadProblem& problem) override {
        const std::u16string words = ProblemText(problem);
        if (!words.empty()) text += text.empty() ? words : u"; " + words;
    }
};

// Opens (making it first when missing) the folder name inside parent, never through a
// symbolic link, so that a link planted in the tree cannot lead the restore elsewhere.
Result<Fd> OpenSubfolder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return SystemError(errno, "mkdir " + name);
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SystemError(errno, "open folder " + name);
    return Fd(fd);
}

// Creates a new file in folder: name, or "name (1).ext", "name (2).ext"... when it exists.
Result<Fd> CreateNewFile(int folder, const std::string& name) {
    for (unsigned n = 0; n <= kMaxNumberedTries; ++n) {
        const std::string candidate = n == 0 ? name : NumberedName(name, n);
        int fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) return SystemError(errno, "create " + candidate);
    }
    return SystemError(EEXIST, "create " + name);
}

class BatchRestorer {
public:
    BatchRestorer(OpenedVolume& volume, int folder, BatchRestoreSummary& summary)
        : volume_(volume), folder_(folder), summary_(summary) {}

    void RestoreRow(const FoundFile& file) {
        std::u16string where = file.folder.empty() || file.folder.back() == u'/' ? file.folder : file.folder + u"/";
        where += BatchFileName(file);
        if (auto problem = Restore(file); !problem.empty()) {
            ++summary_.failed;
            summary_.failures.push_back(where + u": " + problem);
        } else if (UncertainBytes(file) > 0) {
            ++summary_.possiblyOverwritten;
        } else {
            ++summary_.restored;
        }
    }

private:
    // The row's file restored; the text of what went wrong, or "" when it is whole.
    std::u16string Restore(const FoundFile& file) {
        Fd folder(::dup(folder_));
        if (folder.get() < 0) return SystemErrorText(errno);
        for (const std::u16string& component : SafeFolderComponents(file.folder)) {
            auto next = OpenSubfolder(folder.get(), ToUtf8(component));
            if (!next.ok()) return SystemErrorText(next.error().code);
            folder = std::move(next).value();
        }
        auto created = CreateNewFile(folder.get(), ToUtf8(BatchFileName(file)));
        if (!created.ok()) return SystemErrorText(created.error().code);
        Fd output = std::move(created).value();
        FileSink sink(output.get());
        RowProblems problems;
        // Each row is restored by its own locator.
        const ReadOutcome outcome = RestoreFoundFile(*volume_.volume, volume_.bootSector, file, sink, problems);
        std::u16string problem = problems.text;
        if (outcome != ReadOutcome::Done && problem.empty()) problem = kNotRestored;
        if (file.hasUnixTime) {
            const timespec times[2] = {{file.unixTime, 0}, {file.unixTime, 0}};
            if (::futimens(output.get(), times) != 0 && problem.empty()) problem = SystemErrorText(errno);
        }
        if (::close(output.release()) != 0 && problem.empty()) problem = SystemErrorText(errno);
        return problem;
    }

    OpenedVolume& volume_;
    int folder_;
    BatchRestoreSummary& summary_;
};

}  // namespace

std::u16string BatchRestoreSummary::Text() const {
    auto count = [](std::size_t n, const char* what) { return Widen(std::to_string(n) + " " + what); };
    std::u16string text = count(restored, restored == 1 ? "file restored, " : "files restored, ") +
                          count(possiblyOverwritten, "restored possibly overwritten, ") + count(skipped, "skipped, ") +
                          count(failed, "failed");
    for (std::size_t i = 0; i < failures.size() && i < kFailuresInText; ++i) text += u"\n" + failures[i];
    if (failures.size() > kFailuresInText)
        text += Widen("\n... and " + std::to_string(failures.size() - kFailuresInText) + " more");
    return text;
}

std::u16string SafeNameComponent(std::u16string_view name) { return SuggestedOutputName(name); }

std::u16string BatchFileName(const FoundFile& file) {
    // The Save dialog's rules cut the padding a FAT row's listed name keeps ("?AME.H  ").
    return RestoredFileName(file, file.longName.empty() ? file.name.view() : std::u16string_view(file.longName));
}

std::vector<std::u16string> SafeFolderComponents(std::u16string_view folder) {
    std::vector<std::u16string> components;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find(u'/', start);
        if (slash == std::u16string_view::npos) slash = folder.size();
        std::u16string_view part = folder.substr(start, slash - start);
        if (!part.empty()) components.push_back(part == u"<unknown>" ? kUnknownComponent : SafeNameComponent(part));
        start = slash + 1;
    }
    return components;
}

std::string NumberedName(const std::string& name, unsigned n) {
    // The extension stays last; a name starting with its only "." (".profile") has none.
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::string NearestExistingFolder(const std::string& path) {
    std::string folder = path;
    struct stat info {};
    while (::stat(folder.c_str(), &info) != 0) {
        const std::string parent = ParentFolderOf(folder);
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

std::optional<FolderFailure> MakeFolders(const std::string& folder) {
    // Each folder on the way, from the first missing one down; one that appeared meanwhile is fine.
    for (std::size_t slash = folder.find_first_not_of('/'); slash != std::string::npos;) {
        slash = folder.find('/', slash);
        const std::string step = folder.substr(0, slash);
        if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) return FolderFailure{step, errno};
        if (slash != std::string::npos) slash = folder.find_first_not_of('/', slash);
    }
    return std::nullopt;
}

CommandOutcome RestoreRowsToFolder(RecoverySession& session, const std::string& volumePath,
                                   const std::vector<std::size_t>& rows, const std::string& folder,
                                   BatchRestoreSummary& summary, const OutputSafetyPaths& safety) {
    if (session.IsBusy()) return CommandOutcome::Refused;
    struct stat info {};
    const bool missing = ::stat(folder.c_str(), &info) != 0;
    if (missing) {
        // Judged by the folder it will be made in, before anything is made: the new folders
        // themselves are already written onto that file system.
        if (WritesOntoVolume(NearestExistingFolder(folder), volumePath, safety) &&
            !session.host().AskConfirmation(kOutputOnScannedVolume))
            return CommandOutcome::Cancelled;
        if (auto failure = MakeFolders(folder)) {
            session.host().ShowMessage(
                MessageForm::Error,
                FromUtf8("Can't create the folder " + failure->folder + ": ") + SystemErrorText(failure->error));
            return CommandOutcome::Failed;
        }
    }
    Fd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0) {
        session.host().ShowLastError(errno);
        return CommandOutcome::Failed;
    }
    // A folder made just now was judged by the folder it was made in.
    if (!missing && WritesOntoVolume(folder, volumePath, safety) &&
        !session.host().AskConfirmation(kOutputOnScannedVolume))
        return CommandOutcome::Cancelled;
    auto volume = session.OpenRowsVolume(volumePath);
    if (!volume) return CommandOutcome::Failed;
    // Carved rows need no reader: a volume none reads still gives them back.
    const bool allCarved = std::all_of(rows.begin(), rows.end(), [&](std::size_t row) {
        return row >= session.foundFiles().size() ||
               session.foundFiles()[row].Locator().As<CarvedExtentLocator>() != nullptr;
    });
    if (!allCarved && ReaderForHead(volume->bootSector).reader == nullptr) {
        session.host().ShowMessage(MessageForm::Error, kUnsupported);
        return CommandOutcome::Failed;
    }
    // Copies: the list may change while the pump runs.
    std::vector<FoundFile> files;
    for (std::size_t row : rows) {
        if (row < session.foundFiles().size())
            files.push_back(session.foundFiles()[row]);
        else
            ++summary.skipped;
    }
    RecoverySession::BusyScope busy(session);
    RecoverySession::ProgressScope progress(session);
    BatchRestorer restorer(*volume, target.get(), summary);
    for (std::size_t i = 0; i < files.size(); ++i) {
        session.host().SetProgressPos(static_cast<int>(i * 100 / files.size()));
        session.host().PumpMessages();
        if (!session.IsProcessing()) {
            summary.skipped += files.size() - i;
            break;
        }
        restorer.RestoreRow(files[i]);
    }
    return CommandOutcome::Done;
}

CommandOutcome OnRestoreRows(RecoverySession& session, const std::vector<std::size_t>& rows,
                             const std::optional<std::string>& selectedDisk) {
    if (session.IsBusy()) return CommandOutcome::Refused;
    if (rows.empty()) {
        session.host().ShowMessage(MessageForm::Error, kSelectFile);
        return CommandOutcome::Failed;
    }
    if (!selectedDisk) {
        session.host().ShowMessage(MessageForm::Error, kSelectDisk);
        return CommandOutcome::Failed;
    }
    auto folder = session.host().AskFolder(kSelectFolder);
    if (!folder) return CommandOutcome::Cancelled;
    BatchRestoreSummary summary;
    CommandOutcome outcome =
        RestoreRowsToFolder(session, session.RestoreVolumePath(*selectedDisk), rows, *folder, summary);
    if (outcome == CommandOutcome::Done) session.host().ShowMessage(MessageForm::Product, summary.Text());
    return outcome;
}

CommandOutcome OnRestoreAll(RecoverySession& session, const std::optional<std::string>& selectedDisk) {
    if (session.IsBusy()) return CommandOutcome::Refused;
    if (!selectedDisk) {
        session.host().ShowMessage(MessageForm::Error, kSelectDisk);
        return CommandOutcome::Failed;
    }
    if (session.foundFiles().empty()) {
        session.host().ShowMessage(MessageForm::Error, kNoFiles);
        return CommandOutcome::Failed;
    }
    std::vector<std::size_t> rows(session.foundFiles().size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    return OnRestoreRows(session, rows, selectedDisk);
}

}  // namespace kestrova
