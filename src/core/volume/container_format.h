// Disk-image containers: the formats forensic labs and virtual machines keep disks in (Expert
// Witness E01, VHD, VHDX, VMDK, qcow2). A container is recognised by its own signature, never by
// its name, so a raw image called disk.vhd stays raw and a renamed E01 still opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"

namespace kestrova {

enum class ContainerFormat : std::uint8_t { None, Ewf, Vhd, Vhdx, Vmdk, Qcow };

// "E01", "VHD", "VHDX", "VMDK", "qcow2"; "raw" for None.
const char* ContainerFormatName(ContainerFormat format);

// The bytes recognition reads: the file's first 512 bytes (fewer for a shorter file) and its
// last 512 (a fixed VHD is raw data with its footer there and nothing at its start).
inline constexpr std::size_t kContainerProbeSize = 512;

// The container whose signature head (or, for a fixed VHD, tail) holds; None for anything else,
// a raw image included.
ContainerFormat RecogniseContainer(ByteView head, ByteView tail);

// A fixed VHD is the disk's bytes as they are, then its footer: the disk's size when tail (the
// file's last 512 bytes) is a fixed disk's footer whose size fits in front of it; none for any
// other file. Such a disk is read as a raw image of that size, at raw speed.
std::optional<std::uint64_t> FixedVhdDiskSize(ByteView head, ByteView tail, std::uint64_t fileSize);

// What Kestrova reads of a qcow2 header itself, before the library is called, so that a header
// the library would refuse in its own terms is refused in the user's.
struct QcowHeaderCheck {
    bool zstd = false;             // the clusters are compressed with zstd, which the library can't inflate
    std::uint32_t encryption = 0;  // the header's method: 0 none, 1 AES, 2 LUKS
};
std::optional<QcowHeaderCheck> CheckQcowHeader(ByteView head);

}  // namespace kestrova
