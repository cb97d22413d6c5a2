// What tells a volume from another, and the same volume after it changed: kept in a scan file
// when the scan runs, compared with the volume before a restore from that file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/file_system_kind.h"
#include "volume/volume.h"

namespace kestrova {

struct VolumeIdentity {
    std::string path;  // the volume's name as the scan was given it ("disk.img#2", "/dev/sdb1")
    std::uint64_t size = 0;
    FileSystemKind kind = FileSystemKind::None;
    // The file system's serial number or UUID as its own tools print it ("1A2B-3C4D"); "" when it
    // keeps none.
    std::string serial;
    // SHA-256, in lowercase hex, of the boot sector the scan read (512 bytes at headOffset) and of
    // the volume's first MiB. The boot sector changes only with a format or a resize; the first
    // MiB of a FAT holds its tables, so it changes with any write.
    std::string bootSectorSha256;
    std::string firstMibSha256;
    // Which copy of the boot sector was read (BootSectorCopy's value) and where.
    int headCopy = 0;
    std::uint64_t headOffset = 0;
};

// The identity of volume, read now; the head is the boot-sector copy the scan reads through.
Result<VolumeIdentity> IdentifyVolume(Volume& volume, const std::string& path, FileSystemKind kind, ByteView head,
                                      int headCopy, std::uint64_t headOffset);

// The file system's serial or UUID in its head (the volume's first bytes, or the backup copy).
std::string FileSystemSerial(FileSystemKind kind, ByteView head);

// How the volume now differs from the one a scan file names.
struct IdentityChange {
    // Size, file system, serial or boot sector: another volume, or this one formatted again. A
    // restore from the file would read other files' bytes at the rows' places.
    std::vector<std::string> refusing;  // the fields that differ ("size", "serial")
    // The first MiB changed: the volume was written to since the scan; each row's entry is read
    // again before its restore, so this alone is a warning.
    bool written = false;

    bool Same() const { return refusing.empty() && !written; }
};
IdentityChange CompareIdentity(const VolumeIdentity& saved, const VolumeIdentity& now);

// SHA-256 of bytes, lowercase hex.
std::string Sha256Hex(ByteView bytes);

}  // namespace kestrova
