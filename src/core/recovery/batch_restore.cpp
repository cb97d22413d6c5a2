#include "recovery/batch_restore.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "disks/disk_list.h"
#include "host/messages.h"
#include "host/window_progress.h"
#include "imaging/image_messages.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"

namespace kestrova {

namespace {

using namespace messages;

constexpr std::size_t kLinesInText = 10;

// "2 rows hold data already restored as docs/a.bin: 1 linked to it, 1 not written"
std::u16string SameDataText(const BatchRestoreSummary::SameData& same) {
    const std::size_t rows = same.linked + same.notWritten;
    std::string text = std::to_string(rows) + (rows == 1 ? " row holds" : " rows hold") + " data already restored as " +
                       ToUtf8(same.restoredAs) + ": ";
    if (same.linked > 0) text += std::to_string(same.linked) + " linked to it";
    if (same.linked > 0 && same.notWritten > 0) text += ", ";
    if (same.notWritten > 0) text += std::to_string(same.notWritten) + " not written";
    return FromUtf8(text);
}

// A folder's descriptor, closed on every way out.
class FolderFd {
public:
    explicit FolderFd(int fd) : fd_(fd) {}
    ~FolderFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The window's side of a batch: the progress dialog from the first row on, the pump between
// rows, Cancel heard there; busy from the start to the end.
class SessionBatchProgress final : public BatchProgress {
public:
    explicit SessionBatchProgress(RecoverySession& session) : session_(session), window_(session, EveryStep()) {}
    void Begin() override {
        busy_.emplace(session_);
        progress_.emplace(session_);
    }
    bool Step(std::uint64_t done, std::uint64_t count) override { return window_.Step(done, count); }
    void End() override {
        progress_.reset();
        busy_.reset();
    }

private:
    static WindowProgressRules EveryStep() {
        WindowProgressRules rules;
        rules.everyStep = true;
        return rules;
    }

    RecoverySession& session_;
    WindowProgress window_;
    std::optional<CommandEnvironment::BusyScope> busy_;
    std::optional<CommandEnvironment::ProgressScope> progress_;
};

// The first ten lines on lines of their own, then how many more there are.
void AppendLines(std::u16string& text, const std::vector<std::u16string>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < kLinesInText; ++i) text += u"\n" + lines[i];
    if (lines.size() > kLinesInText)
        text += Widen("\n... and " + std::to_string(lines.size() - kLinesInText) + " more");
}

// "<folder>/<name>" of a row's file under the name the namer gave it (numbered, shortened or with
// "_"), which is where its data lies; the name it wanted when it was given none.
std::u16string NamedOnDisk(const RowRestoreReport& row) {
    if (row.name.empty()) return row.where;
    const std::size_t slash = row.where.find_last_of(u'/');
    return (slash == std::u16string::npos ? std::u16string() : row.where.substr(0, slash + 1)) + FromUtf8(row.name);
}

}  // namespace

std::u16string BatchRestoreSummary::Text() const {
    auto count = [](std::size_t n, const char* what) { return Widen(std::to_string(n) + " " + what); };
    std::u16string text = count(restored, restored == 1 ? "file restored, " : "files restored, ") +
                          count(possiblyOverwritten, "restored possibly overwritten, ") + count(skipped, "skipped, ") +
                          count(failed, "failed");
    if (alreadyThere > 0) text += u", " + count(alreadyThere, "already there");
    std::vector<std::u16string> same;
    for (const SameData& entry : sameData) same.push_back(SameDataText(entry));
    AppendLines(text, same);
    AppendLines(text, failures);
    AppendLines(text, shortened);
    return text;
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

void BatchRestoreSummary::Add(const RowRestoreReport& row) {
    if (!row.reached) {
        ++skipped;
        return;
    }
    if (row.alreadyThere) {
        ++alreadyThere;
        return;
    }
    if (!row.failure.empty()) {
        ++failed;
        failures.push_back(row.where + u": " + row.failure);
        return;
    }
    ++(row.restore.uncertain > 0 ? possiblyOverwritten : restored);
    // Said only of a file written: it is where the user will look for it.
    if (row.shortened) shortened.push_back(row.where + u": " + kNameShortened + FromUtf8(row.name));
}

void BatchRestoreSummary::AddSameData(const RowRestoreReport& row, const RowRestoreReport& earlier) {
    auto [entry, added] = sameDataOf_.try_emplace(*row.sameDataAs, sameData.size());
    if (added) sameData.push_back({NamedOnDisk(earlier), 0, 0});
    ++(row.linked ? sameData[entry->second].linked : sameData[entry->second].notWritten);
    // A link is where the user will look for the row, so its shortened name is said too.
    if (row.linked && row.shortened) shortened.push_back(row.where + u": " + kNameShortened + FromUtf8(row.name));
}

std::size_t BatchRestoreSummary::NotWrittenAsSameData() const {
    std::size_t rows = 0;
    for (const SameData& same : sameData) rows += same.notWritten;
    return rows;
}

BatchRestoreSummary FolderRestoreReport::Summary() const {
    BatchRestoreSummary summary;
    summary.skipped = notListed;
    for (const RowRestoreReport& row : rows) {
        if (row.sameDataAs && *row.sameDataAs < rows.size())
            summary.AddSameData(row, rows[*row.sameDataAs]);
        else
            summary.Add(row);
    }
    return summary;
}

FolderRestoreReport RestoreListedRows(CommandEnvironment& environment, const FoundFileIndex& listed,
                                      const std::vector<std::size_t>& rows, const FolderRestoreRequest& request,
                                      BatchProgress& progress) {
    FolderRestoreReport report;
    const std::string& folder = request.folder;
    struct stat info {};
    const bool missing = ::stat(folder.c_str(), &info) != 0;
    // A missing folder is judged by the folder it will be made in, before anything is made: the
    // new folders themselves are already written onto that file system.
    if (!request.ontoVolumeAllowed &&
        WritesOntoVolume(missing ? NearestExistingFolder(folder) : folder, request.volumePath, request.safety)) {
        report.needsConfirmation = true;
        return report;
    }
    if (missing) {
        if (auto failure = MakeFolders(folder)) {
            report.failure = ProblemWords{
                std::nullopt, MessageForm::Error,
                FromUtf8("Can't create the folder " + failure->folder + ": ") + SystemErrorText(failure->error)};
            return report;
        }
    }
    FolderFd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0) {
        report.failure = ProblemWords{errno, std::nullopt, {}};
        return report;
    }
    auto volume = OpenVolumeSpec(environment.openVolume, request.volumePath, request.through);
    if (!volume.ok()) {
        report.failure = volume.error();
        return report;
    }
    // Carved rows need no reader: a volume none reads still gives them back.
    const bool allCarved = std::all_of(rows.begin(), rows.end(), [&](std::size_t row) {
        return row >= listed.size() || listed[row].Locator().As<CarvedExtentLocator>() != nullptr;
    });
    if (!allCarved && ReaderForHead(volume->bootSector).reader == nullptr) {
        report.failure = ProblemWords{std::nullopt, MessageForm::Error, kUnsupported};
        return report;
    }
    // Copies: the list may change while the pump runs.
    std::vector<FoundFile> files;
    for (std::size_t row : rows) {
        if (row < listed.size())
            files.push_back(listed.Copy(row));
        else
            ++report.notListed;
    }
    progress.Begin();
    // Each row's layout is made once, here: the rows that share volume bytes are found, and the
    // room the rest need is checked before the first file is made.
    BatchPlan plan = PlanBatch(*volume->volume, volume->bootSector, files, &progress);
    const std::optional<std::uint64_t> freeBytes = request.skipExisting  ? std::nullopt
                                                   : request.freeBytesOf ? request.freeBytesOf(folder)
                                                                         : FreeBytesForCaller(folder);
    if (!plan.stopped && freeBytes && *freeBytes < plan.bytesNeedingRoom) {
        progress.End();
        report.failure =
            ProblemWords{std::nullopt, MessageForm::Error, FormatFilesNeedRoom(plan.bytesNeedingRoom, *freeBytes)};
        return report;
    }
    // Stopped while planning: every row is left unreached.
    const bool planned = !plan.stopped;
    ProgressBy rowsProgress(
        [&](std::uint64_t done, std::uint64_t total) { return planned && progress.Step(done, total); });
    report.rows = RestoreRowsIntoFolder(environment.createOutput, *volume, target.get(), files, std::move(plan),
                                        rowsProgress, request.skipExisting);
    progress.End();
    return report;
}

CommandOutcome RestoreRowsToFolder(RecoverySession& session, const std::string& volumePath,
                                   const std::vector<std::size_t>& rows, const std::string& folder,
                                   BatchRestoreSummary& summary, const OutputSafetyPaths& safety) {
    if (session.IsBusy()) return CommandOutcome::Refused;
    FolderRestoreRequest request{volumePath, session.RowsHeadCopy(volumePath), folder, false, safety, false, {}};
    SessionBatchProgress progress(session);
    FolderRestoreReport report = RestoreListedRows(session, session.foundFiles(), rows, request, progress);
    if (report.needsConfirmation) {
        if (!session.host().AskConfirmation(kOutputOnScannedVolume)) return CommandOutcome::Cancelled;
        request.ontoVolumeAllowed = true;
        report = RestoreListedRows(session, session.foundFiles(), rows, request, progress);
    }
    if (report.failure) {
        ShowWords(session.host(), *report.failure);
        return CommandOutcome::Failed;
    }
    summary = report.Summary();
    return CommandOutcome::Done;
}

CommandOutcome OnRestoreRows(RecoverySession& session, const std::vector<std::size_t>& rows,
                             const std::optional<std::string>& selectedDisk) {
    if (auto refused = session.Refusal({.rows = true, .rowsSelected = rows.size()}, selectedDisk)) return *refused;
    auto folder = session.host().AskFolder(kSelectFolder);
    if (!folder) return CommandOutcome::Cancelled;
    BatchRestoreSummary summary;
    CommandOutcome outcome =
        RestoreRowsToFolder(session, session.RestoreVolumePath(*selectedDisk), rows, *folder, summary);
    if (outcome == CommandOutcome::Done) session.host().ShowMessage(MessageForm::Product, summary.Text());
    return outcome;
}

CommandOutcome OnRestoreAll(RecoverySession& session, const std::optional<std::string>& selectedDisk) {
    if (auto refused = session.Refusal({.listedRows = true, .rowsListed = session.foundFiles().size()}, selectedDisk))
        return *refused;
    std::vector<std::size_t> rows(session.foundFiles().size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    return OnRestoreRows(session, rows, selectedDisk);
}

}  // namespace kestrova
