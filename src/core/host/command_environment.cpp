#include "host/command_environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/messages.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"
#include "volume/pending_output_file.h"

namespace kestrova {

CommandEnvironment::CommandEnvironment(RecoveryHost& host)
    : openVolume(OpenNamedVolume), createOutput(CreateOutputFile), host_(host) {}

CommandEnvironment::ProgressScope::ProgressScope(CommandEnvironment& environment) : environment_(environment) {
    environment_.processing_ = true;
    environment_.host_.ShowProgress(true);
}

// Scopes must not nest: the inner one's end would clear the flag and hide the dialog for the outer
// one too. The busy flag is left to BusyScope.
CommandEnvironment::ProgressScope::~ProgressScope() {
    environment_.processing_ = false;
    environment_.host_.ShowProgress(false);
}

std::optional<CommandOutcome> CommandEnvironment::Refusal(const CommandNeeds& needs,
                                                          const std::optional<std::string>& selectedDisk) {
    // Only tests the flag; a caller that gets nothing back must open its own BusyScope.
    if (busy_) return CommandOutcome::Refused;
    const char16_t* missing = nullptr;
    // One box at most: with no row selected and no disk either, only kSelectFile is shown.
    if (needs.rows && needs.rowsSelected == 0)
        missing = messages::kSelectFile;
    else if (needs.disk && !selectedDisk)
        missing = messages::kSelectDisk;
    else if (needs.listedRows && needs.rowsListed == 0)
        missing = messages::kNoFiles;
    if (missing == nullptr) return std::nullopt;
    host_.ShowMessage(MessageForm::Error, missing);
    return CommandOutcome::Failed;
}

std::string MakeVolumePath(const std::string& diskRowText) { return diskRowText; }

Result<std::unique_ptr<Volume>> OpenNamedVolume(const std::string& path) { return OpenVolumePath(path); }

namespace {

Result<std::unique_ptr<OutputSink>> AsSink(Result<std::unique_ptr<FdOutputFile>> file) {
    if (!file.ok()) return file.error();
    return std::unique_ptr<OutputSink>(std::move(file).value());
}

// A batch's file in an open folder, without a name until the batch's namer gives it one.
Result<std::unique_ptr<OutputSink>> CreateUnnamedInFolder(const OutputRequest& request) {
    auto file = PendingOutputFile::Create(request.folder, {}, PendingNaming::New, request.unnamedAllowed);
    if (!file.ok()) return file.error();
    return std::unique_ptr<OutputSink>(std::move(file).value());
}

// A restored file at a path of its own, replacing a regular file there when it is kept.
Result<std::unique_ptr<OutputSink>> CreateRestoredAtPath(const OutputRequest& request) {
    const std::string& path = request.path;
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return SystemError(errno, "examine " + path);
    // A symbolic link at the name would send the bytes to whatever file it names.
    if (exists && S_ISLNK(existing.st_mode)) return SystemError(ELOOP, path + " is a symbolic link");
    if (exists && S_ISDIR(existing.st_mode)) return SystemError(EISDIR, "create " + path);
    // A device or a FIFO (/dev/null) is written where it is: there is no name to give it.
    if (exists && !S_ISREG(existing.st_mode)) return AsSink(FdOutputFile::Create(path));
    const std::size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return SystemError(EISDIR, "create " + path);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return SystemError(errno, "open folder " + folderPath);
    auto file = PendingOutputFile::Create(folder, name, PendingNaming::Replace, request.unnamedAllowed, true);
    if (file.ok()) return std::unique_ptr<OutputSink>(std::move(file).value());
    // A folder that may not be changed still lets a file of its own be written in place.
    const int code = file.error().code;
    if (exists && (code == EACCES || code == EPERM)) return AsSink(FdOutputFile::Create(path));
    return file.error();
}

}  // namespace

Result<std::unique_ptr<OutputSink>> CreateOutputFile(const OutputRequest& request) {
    if (request.createNew) return CreateUnnamedInFolder(request);
    if (request.namedWhenKept) return CreateRestoredAtPath(request);
    return AsSink(FdOutputFile::Create(request.path));
}

}  // namespace kestrova
