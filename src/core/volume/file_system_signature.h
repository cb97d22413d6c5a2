// What the volume layer knows of one file system, all in its own signature file
// (volume/<name>_signature.cpp): the rule its boot sector passes, the name it gives itself, the
// size it describes and where its backup boot sectors lie. The classifier, the backup-boot-sector
// reader and the lost-volume search ask every signature of the table (volume/file_systems.def)
// and know no file system themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "volume/file_system_kind.h"
#include "volume/volume.h"

namespace kestrova {

struct FileSystemSignature {
    FileSystemKind kind = FileSystemKind::None;
    const char* name = "";
    // Whether the volume's head (its first 4 KiB, or fewer: missing bytes read as zeros) passes
    // this file system's rules: the boot sector in its first 512 bytes, or ext's superblock at
    // byte 1024.
    bool (*accepts)(ByteView sector) = nullptr;
    // Whether the sector names this file system by its own label (as opposed to numbers that
    // pass its rules): how a damaged volume is worded.
    bool (*claims)(ByteView sector) = nullptr;
    // Whether a sector whose label names no file system claims this one by passing its rules
    // alone (FAT32 is known by its parameter block: cameras and formatters leave its label
    // blank or wrong).
    bool rulesClaim = false;
    // The bytes of the volume the boot sector describes; 0 when its fields give nothing.
    std::uint64_t (*describedSize)(ByteView sector) = nullptr;

    // The backup boot sectors, when the file system keeps any (null fields otherwise).
    // Where a copy may lie on a volume of volumeSize bytes, in the order they are tried.
    std::vector<std::uint64_t> (*backupOffsets)(std::uint64_t volumeSize) = nullptr;
    // Whether a copy this file system's rules accept, read at offset, is believable there.
    bool (*backupFits)(Volume& volume, std::uint64_t offset, ByteView copy) = nullptr;
    // Whether the copies lie just after the volume's start, so that a search for lost volumes
    // reads them at each place a volume may start.
    bool backupLeads = false;
    // Where the volume starts whose backup boot sector is sector, found at position of a disk.
    std::optional<std::uint64_t> (*startOfBackupAt)(ByteView sector, std::uint64_t position) = nullptr;
    // The start a backup copy in the last sector before end of disk points to (a copy kept in
    // the volume's last sector).
    std::optional<std::uint64_t> (*startBeforeEnd)(Volume& disk, std::uint64_t end) = nullptr;
    // Whether the boot region beginning at regionStart checks by itself (a checksum); null for a
    // file system whose boot sector carries none.
    bool (*bootRegionHolds)(Volume& volume, std::uint64_t regionStart, ByteView sector) = nullptr;
};

// The signatures of volume/file_systems.def, in its order, then those registered at run time.
std::span<const FileSystemSignature* const> FileSystemSignatures();
// The signature of kind; nothing for None or a kind no signature has.
const FileSystemSignature* SignatureOf(FileSystemKind kind);
// Adds a file system the table does not list (a test's); its kind must be one no other has.
void RegisterFileSystemSignature(const FileSystemSignature& signature);

// Each line of the table names one of these, defined in the file system's signature file.
#define KESTROVA_FILE_SYSTEM(kind, signature, reader) const FileSystemSignature& signature();
#include "volume/file_systems.def"
#undef KESTROVA_FILE_SYSTEM

}  // namespace kestrova
