/*
 * Gates a command and brackets its run. Refusal tests whether the command may start; a
 * ProgressScope then keeps the processing flag and the progress dialog in step for as long as it
 * lives. Volumes and output files go through two replaceable function members, which the
 * constructor sets to the defaults defined below.
 */
#include "host/command_environment.h"

#include <fcntl.h>

#include <cerrno>

#include "host/messages.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"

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

Result<std::unique_ptr<OutputSink>> CreateOutputFile(const OutputRequest& request) {
    // request.path must be relative here, since openat ignores the folder for an absolute path.
    if (request.createNew) {
        // O_EXCL with O_NOFOLLOW: an entry of that name, a symbolic link included, is EEXIST.
        const int fd =
            ::openat(request.folder, request.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return SystemError(errno, "create " + request.path);
        return std::unique_ptr<OutputSink>(FdOutputFile::Adopt(fd));
    }
    auto file = FdOutputFile::Create(request.path);
    if (!file.ok()) return file.error();
    return std::unique_ptr<OutputSink>(std::move(file).value());
}

}  // namespace kestrova
