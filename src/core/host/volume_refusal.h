// The refusal of a path that is neither a block device nor an image file (a character device
// such as /dev/zero, a FIFO, a socket, a folder): shown in a product box before anything is
// opened for writing or created, so that no command copies an endless or vanishing stream
// and then reports it saved.
#pragma once

#include <string>

#include "base/result.h"
#include "host/recovery_host.h"
#include "volume/boot_sector.h"

namespace kestrova {

inline constexpr char16_t kNeitherDiskNorImage[] = u"This is neither a disk nor an image file";

// Shows the refusal when error is the one an open of such a path gives; true when shown.
bool ShowIfNotAVolume(RecoveryHost& host, const Error& error);
// Shows in an error box why a disk-image container can't be read (encrypted, a missing parent)
// when error is such a refusal (volume/container_words.h); true when shown.
bool ShowIfContainerRefused(RecoveryHost& host, const Error& error);
// Shows the refusal when volumePath ("disk.img#2" is judged by disk.img) exists and is no
// volume; true when shown. A path that cannot be examined passes.
bool RefuseNonVolume(RecoveryHost& host, const std::string& volumePath);
// Shows in an error box why a name's file holds no such volume ("disk.img has no partition 3",
// "The volume starts past the end of the disk: disk.img is 2097152 bytes long, and the volume would start at byte
// 4194304"), when that is why volumePath could not be opened; true when shown. The system text and the command's own
// words follow it.
bool ShowNoSuchVolume(RecoveryHost& host, const std::string& volumePath);

// The words of the refusal of a volume whose head no reader takes: "The boot sector reads as
// both NTFS and FAT32" when two file systems' rules accept it (reading it as either could list
// another file system's bytes as files), else "NTFS, FAT, exFAT and ext file systems are
// supported only".
std::u16string UnreadHeadText(const BootSectorClass& classified);

}  // namespace kestrova
