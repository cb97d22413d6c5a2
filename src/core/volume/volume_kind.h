// What may be opened as a volume: a block device or a regular file (an image). A character
// device (/dev/zero), a FIFO, a socket or a folder has no first sector and no end that a copy
// could trust: /dev/zero never ends, a FIFO's bytes are gone once read, and opening a FIFO
// waits for a writer. Such a path is refused before anything is opened or created.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/result.h"

namespace kestrova {

// The code of that refusal. ENOTBLK ("Block device required") is never the errno of an open
// or a read, so the refusal cannot be mistaken for another failure.
inline constexpr int kNotAVolumeCode = ENOTBLK;

// True for the kinds of file that are volumes.
inline bool IsVolumeKind(mode_t mode) { return S_ISBLK(mode) || S_ISREG(mode); }

// Refuses (kNotAVolumeCode) a path that exists and is neither a block device nor a regular
// file; symbolic links are followed, as an open would. A path that cannot be examined passes:
// its open then fails with its own error. "disk.img#2" and "disk.img@1048576" are judged by disk.img.
Status CheckVolumeKind(const std::string& volumePath);

inline bool IsNotAVolume(const Error& error) { return error.code == kNotAVolumeCode; }

}  // namespace kestrova
