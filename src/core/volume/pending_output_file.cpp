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

int TryNameCharacters(int folder, std::string_view characters) {
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        const std::string probe = RandomTemporaryName() + std::string(characters);
        const int fd = ::openat(folder, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(folder, probe.c_str(), 0);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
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

Status PendingOutputFile::Ended() const {
    return SystemError(endError_ != 0 ? endError_ : EBADF, "keep " + name_ + " after its end");
}

Status PendingOutputFile::Keep() {
    if (naming_ == PendingNaming::New) {
        // Its one name: a failure throws the file away, as no other name will be tried.
        Status kept = name_.empty() ? SystemError(EINVAL, "keep a file that was given no name") : KeepAs(name_);
        if (!kept.ok()) Discard();
        return kept;
    }
    if (ended_) return Ended();
    Status kept = file_->Close();
    if (kept.ok()) kept = RenameReplacing();
    if (!kept.ok()) {
        Discard();
        endError_ = kept.error().code;
    }
    ended_ = true;
    temporary_.clear();
    return kept;
}

Status PendingOutputFile::KeepAs(const std::string& name) {
    if (ended_) return Ended();
    if (naming_ != PendingNaming::New) return SystemError(EINVAL, "give a file that replaces another a new name");
    return temporary_.empty() ? LinkUnnamed(name) : RenameTemporary(name);
}

Status PendingOutputFile::LinkUnnamed(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_->fd());
    // A link never replaces: an entry of that name is EEXIST, and the file stays unnamed.
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return SystemError(errno, "name " + name);
    ended_ = true;
    // The end may reveal that the bytes never reached the disk: the name goes again.
    if (Status closed = file_->Close(); !closed.ok()) {
        ::unlinkat(folder_, name.c_str(), 0);
        endError_ = closed.error().code;
        return closed;
    }
    return {};
}

Status PendingOutputFile::RenameTemporary(const std::string& name) {
    // Ended before its first name is tried, so that a failure of the end is never taken for
    // the name's (a second try finds the file closed and ends nothing).
    if (Status closed = file_->Close(); !closed.ok()) {
        Discard();
        endError_ = closed.error().code;
        return closed;
    }
    if (const int code = RenameNoReplace(name); code != 0) {
        // A driver that lost the file in the failed rename (fusefat does) has nothing left to
        // name: every later try answers this failure, not a missing file.
        struct stat temporary {};
        if (::fstatat(folder_, temporary_.c_str(), &temporary, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            ended_ = true;
            temporary_.clear();
            endError_ = code;
        }
        return SystemError(code, "rename to " + name);
    }
    ended_ = true;
    temporary_.clear();
    return {};
}

int PendingOutputFile::RenameNoReplace(const std::string& name) const {
    if (::renameat2(folder_, temporary_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // A file system without the flag (FUSE ones such as fusefat answer EINVAL) is looked at
    // first, then renamed plainly: the flag's EINVAL is never passed on, as a batch's namer
    // would take it for a character the file system refuses. A name it does refuse fails the
    // plain rename too.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat existing {};
    if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(folder_, temporary_.c_str(), folder_, name.c_str()) == 0 ? 0 : errno;
}

Status PendingOutputFile::RenameReplacing() const {
    struct stat existing {};
    // A link planted at the name meanwhile is refused, as one there at the start was.
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode))
        return SystemError(ELOOP, name_ + " is a symbolic link");
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return SystemError(errno, "rename to " + name_);
    return {};
}

}  // namespace kestrova
