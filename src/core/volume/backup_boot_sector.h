// The copies of the boot sector that NTFS, FAT32 and exFAT keep for the day the first sector is
// lost: where each lies, what makes a copy believable, and the exFAT boot region's checksum.
// Only ever read; a damaged volume is never repaired here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "volume/boot_sector.h"
#include "volume/volume.h"

namespace kestrova {

// A head read at one copy of the boot sector: up to kVolumeHeadSize bytes from the copy on, with
// the copy's classification (its copy and copyOffset say which one it is).
struct VolumeHead {
    std::vector<std::uint8_t> bytes;
    BootSectorClass classified;
};

// The head at offset: kVolumeHeadSize bytes, fewer at the volume's end; nothing when not even a
// boot sector's worth can be read there.
std::optional<std::vector<std::uint8_t>> ReadVolumeHeadAt(Volume& volume, std::uint64_t offset);

// The backup copies the volume holds that one kind's rules accept, each with its head, in the
// order of the table: where each file system's copies lie and when one is believable is its
// signature's (backupOffsets, backupFits):
//   NTFS:  the volume's last sector, where its own bytes per sector (512 or 4096) and total
//          sectors (offset 40) place it;
//   FAT32: the sector that BPB_BkBootSec (offset 50) names, 6, counted in the copy's own bytes
//          per sector (6 x 512 and 6 x 4096 are tried);
//   exFAT: the backup boot region, sectors 12-23 in units of 2^BytesPerSectorShift (offset 108;
//          shifts 9-12 are tried), taken only when its checksum holds (ExfatBootRegionHolds).
// A copy that can't be read, or that no kind's rules accept, is left out.
std::vector<VolumeHead> ReadBackupBootSectors(Volume& volume);

// The copies that lie just after the volume's start (backupLeads: FAT32's and exFAT's), which a search for
// lost volumes reads at each place a volume may start.
std::vector<VolumeHead> ReadLeadingBackupBootSectors(Volume& volume);

// Where the volume starts whose backup boot sector (a copy, or the sector at position that the
// classifier accepts as kind) lies at position of the disk: NTFS's at its sector `total
// sectors`, FAT32's at BPB_BkBootSec, exFAT's backup region at sector 12. Nothing when the
// sector names no backup place, or one before the disk's start.
std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, FileSystemKind kind, std::uint64_t position);

// Whether the boot region of kind that begins at regionStart checks by itself (exFAT's checksum);
// true for the kinds whose boot sector carries none.
bool BootRegionHolds(Volume& volume, std::uint64_t regionStart, ByteView sector, FileSystemKind kind);

// The exFAT boot checksum over the first eleven sectors of a boot region (bytesPerSector each),
// skipping VolumeFlags (bytes 106-107) and PercentInUse (byte 112) of the boot sector, which
// change while the volume is in use.
std::uint32_t ExfatBootChecksum(ByteView region, std::size_t bytesPerSector);
// Whether the twelve sectors of the exFAT boot region at regionStart, 2^shift bytes each, hold
// their checksum: every 32-bit word of the twelfth sector equals ExfatBootChecksum.
bool ExfatBootRegionHolds(Volume& volume, std::uint64_t regionStart, unsigned bytesPerSectorShift);

// Whether the boot region the primary head begins checks by itself: an exFAT main boot region's
// checksum; true for the kinds whose boot sector carries none.
bool PrimaryBootRegionHolds(Volume& volume, ByteView head);

}  // namespace kestrova
