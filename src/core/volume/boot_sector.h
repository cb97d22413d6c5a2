// The head of a volume, which every recovery command reads first, and the one classifier that
// says which file system's boot sector it holds. The rules of each kind are in its signature
// (volume/file_system_signature.h), which only the classifier asks: the dispatcher, the readers'
// Probe, the partition-table reader and the names shown for partitions all ask ClassifyBootSector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/file_system_kind.h"
#include "volume/volume.h"

namespace kestrova {

// The boot sector proper: every field the classifier and the readers use lies in it, whatever
// the volume's sector size.
constexpr std::size_t kBootSectorSize = 512;
using BootSectorBytes = std::array<std::uint8_t, kBootSectorSize>;
// How much of a volume's start a command reads before it chooses a reader: a whole 4 KiB
// sector, and the sectors after the boot sector on 512-byte volumes (exFAT's boot region,
// FAT32's FSInfo). A smaller volume gives what it has.
constexpr std::size_t kVolumeHeadSize = 4096;

// A FAT with fewer clusters than this has 12-bit entries; the boundary is the cluster count
// the format fixes, not the formatter's label.
constexpr std::uint32_t kFat12ClusterLimit = 4085;

// Reads the volume's head from its first byte: kVolumeHeadSize bytes, or all of a smaller
// volume. When that read fails, the boot sector alone is read, so that an unreadable sector
// after it costs nothing the classifier or a reader needs; the error is that read's.
Result<std::vector<std::uint8_t>> ReadVolumeHead(Volume& volume);

// Which copy of the boot sector a classification read: the primary one at the volume's first
// byte, or the file system's own backup (NTFS's last sector, FAT32's sector 6, exFAT's backup
// boot region from sector 12), read when the primary is damaged (volume/backup_boot_sector.h).
enum class BootSectorCopy : std::uint8_t { Primary, Backup };

// What a head holds.
struct BootSectorClass {
    static constexpr std::size_t kKinds = 8;  // the most kinds one sector is told to pass

    // The one kind whose rules accept the boot sector; None when no kind's rules do, and when
    // more than one kind's do (see accepted).
    FileSystemKind kind = FileSystemKind::None;
    BootSectorCopy copy = BootSectorCopy::Primary;
    std::uint64_t copyOffset = 0;  // byte offset of that copy on the volume
    // Every kind whose rules accept it, in the order of the table (volume/file_systems.def). Two kinds' rules leave
    // no real boot sector to both, but damage or a crafted sector can: such a head is read as
    // neither, since nothing tells which is true.
    std::array<FileSystemKind, kKinds> accepted{};
    std::size_t acceptedCount = 0;

    std::span<const FileSystemKind> Accepted() const { return {accepted.data(), acceptedCount}; }
    bool Accepts(FileSystemKind candidate) const;
    bool IsAmbiguous() const { return acceptedCount > 1; }
};

// Classifies the boot sector at the start of head (a volume's first kVolumeHeadSize bytes, or
// fewer) by every signature's rule (the rules are written in each file system's signature file,
// volume/<name>_signature.cpp): only its first 4 KiB are read, and every read is
// bounds-checked. Whether a reader can use the layout is its own test, after this one.
BootSectorClass ClassifyBootSector(ByteView head);

// The bytes of the volume a boot sector of this kind describes, from its own fields (its
// signature's describedSize). 0 for None, or when the fields give nothing or more than 64 bits hold.
std::uint64_t DescribedVolumeSize(ByteView sector, FileSystemKind kind);

// The kind's name ("NTFS", "FAT32", "FAT16", "FAT12", "exFAT"), or "other" for None: what a
// partition's file system is shown as.
const char* ClassifiedKindName(FileSystemKind kind);

}  // namespace kestrova
