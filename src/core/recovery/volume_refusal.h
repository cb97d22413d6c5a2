// The refusal of a path that is neither a block device nor an image file (a character device
// such as /dev/zero, a FIFO, a socket, a folder): shown in a product box before anything is
// opened for writing or created, so that no command copies an endless or vanishing stream
// and then reports it saved.
#pragma once

#include <string>

#include "base/result.h"
#include "recovery/recovery_host.h"

namespace kestrova {

inline constexpr char16_t kNeitherDiskNorImage[] = u"This is neither a disk nor an image file";

// Shows the refusal when error is the one an open of such a path gives; true when shown.
bool ShowIfNotAVolume(RecoveryHost& host, const Error& error);
// Shows the refusal when volumePath ("disk.img#2" is judged by disk.img) exists and is no
// volume; true when shown. A path that cannot be examined passes.
bool RefuseNonVolume(RecoveryHost& host, const std::string& volumePath);

}  // namespace kestrova
