#include "volume/pending_output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace kestrova {

namespace {

constexpr char kTemporaryPrefix[] = ".kestrova-";
constexpr std::size_t kTemporaryDigits = 8;
// Names are random; a clash means another run's file, and a few tries find a free one.
constexpr int kTemporaryTries = 16;

std::string RandomTemporaryName() {
    static std::mt19937 generator{std::random_device{}()};
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(generator()));
    return kTemporaryPrefix + std::string(digits);
}

// Linking an unnamed file needs /proc's view of the descriptor; without /proc it could never
// be named, so it is not started.
bool UnnamedFilesCanBeLinked() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// An unnamed file in folder, or -1 where the file system or the kernel has none.
int OpenUnnamed(int folder) {
    if (!UnnamedFilesCanBeLinked()) return -1;
    return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

Result<std::string> CreateTemporary(int folder, int& fd) {
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        std::string name = RandomTemporaryName();
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return name;
        if (errno != EEXIST) return SystemError(errno, "create a temporary file");
    }
    return SystemError(EEXIST, "create a temporary file");
}

}  // namespace

bool IsPendingOutputName(const std::string& name) {
    const std::string prefix = kTemporaryPrefix;
    return name.size() == prefix.size() + kTemporaryDigits && name.starts_with(prefix);
}

Result<std::unique_ptr<PendingOutputFile>> PendingOutputFile::Create(int folder, std::string name, PendingNaming naming,
                                                                     bool unnamedAllowed, bool adoptFolder) {
    // Replacing needs a rename, which an unnamed file can't do: it starts under a name.
    int fd = unnamedAllowed && naming == PendingNaming::New ? OpenUnnamed(folder) : -1;
    std::string temporary;
    if (fd < 0) {
        auto created = CreateTemporary(folder, fd);
        if (!created.ok()) {
            if (adoptFolder) ::close(folder);
            return created.error();
        }
        temporary = std::move(created).value();
    }
    auto file = std::unique_ptr<PendingOutputFile>(
        new PendingOutputFile(folder, std::move(name), naming, FdOutputFile::Adopt(fd), std::move(temporary)));
    file->ownsFolder_ = adoptFolder;
    return file;
}

PendingOutputFile::~PendingOutputFile() {
    Discard();
    if (ownsFolder_) ::close(folder_);
}

void PendingOutputFile::Discard() {
    if (ended_) return;
    ended_ = true;
    (void)file_->Close();
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
}

Status PendingOutputFile::Close() {
    Discard();
    return {};
}

Status PendingOutputFile::Keep() {
    if (ended_) return SystemError(EBADF, "keep " + name_ + " after its end");
    Status kept = temporary_.empty() ? KeepUnnamed() : KeepTemporary();
    ended_ = true;
    return kept;
}

Status PendingOutputFile::KeepUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(file_->fd());
    // A link never replaces: an entry that took the name meanwhile is EEXIST.
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int code = errno;
        (void)file_->Close();
        return SystemError(code, "name " + name_);
    }
    // The end may reveal that the bytes never reached the disk: the name goes again.
    if (Status closed = file_->Close(); !closed.ok()) {
        ::unlinkat(folder_, name_.c_str(), 0);
        return closed;
    }
    return {};
}

Status PendingOutputFile::KeepTemporary() {
    Status ended = file_->Close();
    if (ended.ok()) ended = RenameIntoPlace();
    if (!ended.ok()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    return ended;
}

Status PendingOutputFile::RenameIntoPlace() {
    struct stat existing {};
    const bool exists = ::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (naming_ == PendingNaming::Replace) {
        // A link planted at the name meanwhile is refused, as one there at the start was.
        if (exists && S_ISLNK(existing.st_mode)) return SystemError(ELOOP, name_ + " is a symbolic link");
        if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
            return SystemError(errno, "rename to " + name_);
        return {};
    }
    if (::renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) return {};
    // A file system without the flag (some FUSE ones): the look above is the best there is.
    if (errno != EINVAL && errno != ENOSYS) return SystemError(errno, "rename to " + name_);
    if (exists) return SystemError(EEXIST, "rename to " + name_);
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return SystemError(errno, "rename to " + name_);
    return {};
}

}  // namespace kestrova
