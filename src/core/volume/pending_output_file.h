// An output file that gets its name only once it is kept. Until then it is an unnamed file of
// its folder (O_TMPFILE, where the file system has them) or a hidden temporary name there, so a
// restore that fails, is cancelled or is killed never leaves something under the real name
// that looks restored: a full disk, a dying source or Ctrl-C leave the name as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "volume/fd_volume.h"

namespace kestrova {

// What the kept file does to an entry that holds its name by then.
enum class PendingNaming {
    New,      // a new name: an entry of that name (a symbolic link included) is EEXIST
    Replace,  // replaces a regular file of that name; a symbolic link there is refused (ELOOP)
};

class PendingOutputFile final : public OutputSink {
public:
    // A file to be named name inside folder, which must stay open until the file is kept or
    // dropped (adoptFolder: the file closes it then). A new file may be created without a name
    // (name empty) and be given one by KeepAs. unnamedAllowed lets a new name start as an
    // unnamed file; otherwise, and where the file system refuses them (vfat, exFAT, ntfs-3g), it
    // starts under a hidden temporary name.
    static Result<std::unique_ptr<PendingOutputFile>> Create(int folder, std::string name, PendingNaming naming,
                                                             bool unnamedAllowed = true, bool adoptFolder = false);
    ~PendingOutputFile() override;
    PendingOutputFile(const PendingOutputFile&) = delete;
    PendingOutputFile& operator=(const PendingOutputFile&) = delete;

    Status Write(std::span<const std::uint8_t> bytes) override { return file_->Write(bytes); }
    Status WriteZeros(std::uint64_t count) override { return file_->WriteZeros(count); }
    std::optional<std::uint64_t> RoomLeft() const override { return file_->RoomLeft(); }
    Status SetModificationTime(std::int64_t unixSeconds) override { return file_->SetModificationTime(unixSeconds); }
    // Throws the file away.
    Status Close() override;
    // Ends the file and gives it its name; on any failure nothing is left under either name.
    Status Keep() override;
    // A new file: ends it and gives it name, never replacing an entry (a symbolic link
    // included). A name that can't be given (EEXIST, too long, a character the file system
    // refuses) leaves the file as it was, to be given another name or thrown away; a failure to
    // end it throws it away, and every later call answers that failure again.
    Status KeepAs(const std::string& name) override;

    // The hidden name it is written under; empty for an unnamed file or once it has ended.
    const std::string& temporaryName() const { return temporary_; }

private:
    PendingOutputFile(int folder, std::string name, PendingNaming naming, std::unique_ptr<FdOutputFile> file,
                      std::string temporary)
        : folder_(folder),
          name_(std::move(name)),
          naming_(naming),
          file_(std::move(file)),
          temporary_(std::move(temporary)) {}
    Status Ended() const;
    Status LinkUnnamed(const std::string& name);
    Status RenameTemporary(const std::string& name);
    // 0, or the errno of a rename of the temporary name to name that replaces nothing.
    int RenameNoReplace(const std::string& name) const;
    Status RenameReplacing() const;
    void Discard();

    int folder_;
    std::string name_;
    PendingNaming naming_;
    std::unique_ptr<FdOutputFile> file_;
    std::string temporary_;
    bool ended_ = false;
    int endError_ = 0;  // the errno of an end that failed, answered to every later call
    bool ownsFolder_ = false;
};

// The hidden names that temporary files are written under: ".kestrova-" and 8 hex digits.
bool IsPendingOutputName(const std::string& name);

// 0 when the file system of folder takes names holding characters (an empty file of a hidden
// name with them is made and removed at once), else the errno it refused them with. A rename
// to a name that fusefat refuses loses the file renamed; a create it refuses loses nothing.
int TryNameCharacters(int folder, std::string_view characters);

}  // namespace kestrova
