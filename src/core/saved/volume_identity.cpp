/*
 * Builds the fingerprint that ties a saved scan to its volume, and compares two such fingerprints.
 * IdentifyVolume takes the serial and one hash from the head its caller already holds, then reads
 * the volume itself for a hash of its start. CompareIdentity does no reading: it sorts the
 * differences into those that refuse and the one that marks a write.
 */
#include "saved/volume_identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace kestrova {

namespace {

constexpr std::size_t kBootSectorBytes = 512;
constexpr std::size_t kFirstMib = std::size_t{1} << 20;

// %02x pads, so each byte gives exactly two digits (0x0a becomes 0a); the third char of pair holds
// the terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t at = 0; at < count; ++at) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[at]);
        text += pair;
    }
    return text;
}

// A little-endian serial as the file system's tools print it: "1A2B-3C4D" for four bytes.
std::string DosSerial(ByteView head, std::size_t offset) {
    if (!head.Has(offset, 4)) return {};
    // The bytes 4D 3C 2B 1A read as 0x1A2B3C4D and print as 1A2B-3C4D. Nine characters and the
    // terminator fill text exactly.
    const std::uint32_t serial = head.Le32(offset);
    char text[10];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xffff);
    return text;
}

std::string NtfsSerial(ByteView head) {
    if (!head.Has(0x48, 8)) return {};
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(head.Le64(0x48)));
    return text;
}

// ext's UUID at superblock offset 0x68, in the byte order blkid prints.
std::string ExtUuid(ByteView head) {
    constexpr std::size_t kUuid = 1024 + 0x68;
    if (!head.Has(kUuid, 16)) return {};
    std::string hex = Hex(head.data() + kUuid, 16);
    // The 32 digits are cut into groups of 8, 4, 4, 4 and 12, with no byte swapped, unlike the
    // little-endian serials above.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Reads up to bytes at offset; a short volume gives fewer.
Result<std::vector<std::uint8_t>> ReadUpTo(Volume& volume, std::uint64_t offset, std::size_t bytes) {
    const std::uint64_t size = volume.Size();
    // Must come before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= size) return std::vector<std::uint8_t>();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - offset)));
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto read = volume.ReadAt(offset + done, std::span(buffer).subspan(done));
        if (!read.ok()) return read.error();
        // A read that gives nothing ends the loop, which would otherwise never finish; the resize
        // then cuts off the unfilled zeros so that they don't enter a hash.
        if (*read == 0) break;
        done += *read;
    }
    buffer.resize(done);
    return buffer;
}

}  // namespace

std::string Sha256Hex(ByteView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return Hex(digest, length);
}

std::string FileSystemSerial(FileSystemKind kind, ByteView head) {
    switch (kind) {
        case FileSystemKind::Ntfs:
            return NtfsSerial(head);
        // FAT32's longer parameter block puts the serial at 0x43, where FAT12 and FAT16 have it at
        // 0x27.
        case FileSystemKind::Fat32:
            return DosSerial(head, 0x43);
        case FileSystemKind::Fat16:
        case FileSystemKind::Fat12:
            return DosSerial(head, 0x27);
        case FileSystemKind::ExFat:
            return DosSerial(head, 0x64);
        case FileSystemKind::Ext4:
        case FileSystemKind::Ext3:
        case FileSystemKind::Ext2:
            return ExtUuid(head);
        default:
            return {};
    }
}

Result<VolumeIdentity> IdentifyVolume(Volume& volume, const std::string& path, FileSystemKind kind, ByteView head,
                                      int headCopy, std::uint64_t headOffset) {
    VolumeIdentity identity;
    identity.path = path;
    identity.size = volume.Size();
    identity.kind = kind;
    identity.serial = FileSystemSerial(kind, head);
    identity.headCopy = headCopy;
    identity.headOffset = headOffset;
    identity.bootSectorSha256 = Sha256Hex(head.Sub(0, std::min(head.size(), kBootSectorBytes)));
    auto first = ReadUpTo(volume, 0, kFirstMib);
    // A read error fails the whole identity, so no hash of a partly read start is kept. A volume
    // under 1 MiB is no error: its hash covers the bytes there are.
    if (!first.ok()) return first.error();
    identity.firstMibSha256 = Sha256Hex(ByteView(*first));
    return identity;
}

// path, headCopy and headOffset are left out, so a volume that comes back under another device
// name still matches. written is set whether or not refusing has entries.
IdentityChange CompareIdentity(const VolumeIdentity& saved, const VolumeIdentity& now) {
    IdentityChange change;
    if (saved.size != now.size) change.refusing.emplace_back("size");
    if (saved.kind != now.kind) change.refusing.emplace_back("file system");
    if (saved.serial != now.serial) change.refusing.emplace_back("serial");
    if (saved.bootSectorSha256 != now.bootSectorSha256) change.refusing.emplace_back("boot sector");
    change.written = saved.firstMibSha256 != now.firstMibSha256;
    return change;
}

}  // namespace kestrova
