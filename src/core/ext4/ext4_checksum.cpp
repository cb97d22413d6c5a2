/*
 * Recomputes the checksums kept in ext4 metadata and compares them with the stored values, reading
 * nothing but the bytes it is given. Ext4ChecksumSeed gives the volume seed; descriptors and block
 * bitmaps start from it, while inodes, extent blocks and folder blocks start from the inode seed
 * derived from it. The superblock and the older crc16 of descriptors need neither seed. Where a
 * structure has room for only half of a crc32c, the computed value is cut to its low 16 bits
 * before comparing.
 */
#include "ext4/ext4_checksum.h"

#include <array>

#include "volume/ext4_superblock_fields.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kRoCompatMetadataCsum = 0x400;
constexpr std::uint32_t kIncompatCsumSeed = 0x2000;
constexpr std::size_t kUuid = 0x68, kUuidSize = 16;
constexpr std::size_t kChecksumSeed = 0x270;
constexpr std::size_t kSuperblockChecksum = 0x3FC;

constexpr std::size_t kDescriptorChecksum = 0x1E;
constexpr std::size_t kBlockBitmapCsumLo = 0x18, kBlockBitmapCsumHi = 0x38;
constexpr std::size_t kWideDescriptor = 64;

constexpr std::size_t kInodeChecksumLo = 0x7C, kInodeChecksumHi = 0x82;
constexpr std::size_t kGoodOldInodeSize = 128, kExtraIsize = 0x80, kGeneration = 0x64;

constexpr std::size_t kExtentHeader = 12, kExtentEntry = 12;
constexpr std::size_t kFolderTail = 12;

// Spelling the bytes out low first gives the on-disk little-endian order on a host of any byte
// order.
std::uint32_t Crc32cOfLe32(std::uint32_t seed, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                            static_cast<std::uint8_t>(value >> 16),
                                            static_cast<std::uint8_t>(value >> 24)};
    return Crc32c(seed, bytes);
}

// The crc32c of bytes with the field of width bytes at field read as zeros.
std::uint32_t Crc32cWithout(std::uint32_t seed, ByteView bytes, std::size_t field, std::size_t width) {
    // Four zeros are enough for the 2-byte fields passed here; a width above 4 would read past the
    // array.
    static constexpr std::array<std::uint8_t, 4> kZeros{};
    std::uint32_t crc = Crc32c(seed, bytes.Sub(0, field));
    // Each result seeds the next call, so the three calls equal one pass over the whole structure
    // with the field zeroed.
    crc = Crc32c(crc, ByteView(kZeros.data(), width));
    return Crc32c(crc, bytes.From(field + width));
}

}  // namespace

bool Ext4HasMetadataChecksums(ByteView superblock) {
    return (superblock.Le32(ext_sb::kFeatureRoCompat) & kRoCompatMetadataCsum) != 0;
}

std::uint32_t Ext4ChecksumSeed(ByteView superblock) {
    // A stored seed stays valid when the UUID is changed, so it must win over one computed from
    // the UUID.
    if ((superblock.Le32(ext_sb::kFeatureIncompat) & kIncompatCsumSeed) != 0) return superblock.Le32(kChecksumSeed);
    return Crc32c(~0u, superblock.Sub(kUuid, kUuidSize));
}

bool Ext4SuperblockChecksumHolds(ByteView superblock) {
    // The size is tested first, so the reads up to byte 1024 happen only on a full superblock.
    return superblock.size() == ext_sb::kSize &&
           Crc32c(~0u, superblock.Sub(0, kSuperblockChecksum)) == superblock.Le32(kSuperblockChecksum);
}

std::uint32_t Ext4InodeSeed(std::uint32_t volumeSeed, std::uint32_t number, std::uint32_t generation) {
    // Number first, then generation: swapping them gives another seed, and every structure of the
    // inode would fail.
    return Crc32cOfLe32(Crc32cOfLe32(volumeSeed, number), generation);
}

namespace {

// crc16 as Linux's lib/crc16 computes it: polynomial 0x8005 reflected, no inversion.
std::uint16_t Crc16(std::uint16_t crc, ByteView bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        crc = static_cast<std::uint16_t>(crc ^ bytes.data()[i]);
        // 0xA001 is 0x8005 with its bits reversed, which is why the low bit is tested and the
        // shift goes right.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

}  // namespace

bool Ext4DescriptorCrc16Holds(ByteView uuid, std::uint32_t group, ByteView descriptor) {
    const std::array<std::uint8_t, 4> number{static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(group >> 8),
                                             static_cast<std::uint8_t>(group >> 16),
                                             static_cast<std::uint8_t>(group >> 24)};
    std::uint16_t crc = Crc16(0xFFFF, uuid);
    crc = Crc16(crc, number);
    // Here the checksum field is skipped, not read as zeros as in the crc32c variant.
    crc = Crc16(crc, descriptor.Sub(0, kDescriptorChecksum));
    // The rest of a 64-byte descriptor, past the checksum field.
    crc = Crc16(crc, descriptor.From(kDescriptorChecksum + 2));
    return crc == descriptor.Le16(kDescriptorChecksum);
}

bool Ext4DescriptorChecksumHolds(std::uint32_t volumeSeed, std::uint32_t group, ByteView descriptor) {
    const std::uint32_t crc = Crc32cWithout(Crc32cOfLe32(volumeSeed, group), descriptor, kDescriptorChecksum, 2);
    return (crc & 0xFFFF) == descriptor.Le16(kDescriptorChecksum);
}

namespace {

// i_checksum_hi lies in the inode only when i_extra_isize reaches past it.
bool HasHighChecksum(ByteView inode) {
    // The sum is 0x82 + 2 - 128 = 4, so i_extra_isize must be at least 4. The size test comes
    // first because a 128-byte inode has no i_extra_isize.
    return inode.size() > kGoodOldInodeSize && inode.Le16(kExtraIsize) >= kInodeChecksumHi + 2 - kGoodOldInodeSize;
}

}  // namespace

// Needs at least 128 bytes, which Ext4InodeChecksumHolds tests before calling. Both checksum
// halves count as zeros, so the result does not depend on what they hold.
std::uint32_t Ext4InodeChecksum(std::uint32_t volumeSeed, std::uint32_t number, ByteView inode) {
    const std::uint32_t seed = Ext4InodeSeed(volumeSeed, number, inode.Le32(kGeneration));
    std::uint32_t crc = Crc32cWithout(seed, inode.Sub(0, kGoodOldInodeSize), kInodeChecksumLo, 2);
    const ByteView extra = inode.From(kGoodOldInodeSize);
    // Without room for the high half, those bytes are ordinary content and are summed as they
    // stand.
    crc = HasHighChecksum(inode) ? Crc32cWithout(crc, extra, kInodeChecksumHi - kGoodOldInodeSize, 2)
                                 : Crc32c(crc, extra);
    return HasHighChecksum(inode) ? crc : crc & 0xFFFF;
}

bool Ext4InodeChecksumHolds(std::uint32_t volumeSeed, std::uint32_t number, ByteView inode) {
    if (inode.size() < kGoodOldInodeSize) return false;
    std::uint32_t stored = inode.Le16(kInodeChecksumLo);
    if (HasHighChecksum(inode)) stored |= std::uint32_t{inode.Le16(kInodeChecksumHi)} << 16;
    return Ext4InodeChecksum(volumeSeed, number, inode) == stored;
}

bool Ext4ExtentBlockChecksumHolds(std::uint32_t inodeSeed, ByteView block) {
    // With 4096-byte blocks and eh_max 340, the tail is at 12 + 340 * 12 = 4092, the last four
    // bytes. An eh_max of 341 gives 4104, and the block fails instead of being read past its end.
    const std::size_t tail = kExtentHeader + std::size_t{block.Le16(4)} * kExtentEntry;  // after eh_max entries
    if (!block.Has(tail, 4)) return false;
    return Crc32c(inodeSeed, block.Sub(0, tail)) == block.Le32(tail);
}

std::optional<bool> Ext4FolderBlockChecksumHolds(std::uint32_t inodeSeed, ByteView block) {
    if (block.size() < kFolderTail) return std::nullopt;
    const std::size_t at = block.size() - kFolderTail;
    // The tail poses as an entry of inode 0 with a 12-byte record; in a 4096-byte block it starts
    // at 4084 and its checksum lies at 4092.
    const bool isTail =
        block.Le32(at) == 0 && block.Le16(at + 4) == kFolderTail && block.Le8(at + 6) == 0 && block.Le8(at + 7) == 0xDE;
    if (!isTail) return std::nullopt;
    return Crc32c(inodeSeed, block.Sub(0, at)) == block.Le32(at + 8);
}

std::uint32_t Ext4BlockBitmapChecksumOf(ByteView descriptor) {
    std::uint32_t stored = descriptor.Le16(kBlockBitmapCsumLo);
    if (descriptor.size() >= kWideDescriptor) stored |= std::uint32_t{descriptor.Le16(kBlockBitmapCsumHi)} << 16;
    return stored;
}

// The flag wide must agree with the descriptor stored came from: true for 64 bytes or more,
// otherwise a 16-bit value is compared with a 32-bit one.
bool Ext4BlockBitmapChecksumHolds(std::uint32_t volumeSeed, ByteView bitmap, std::uint32_t stored, bool wide) {
    const std::uint32_t crc = Crc32c(volumeSeed, bitmap);
    return (wide ? crc : crc & 0xFFFF) == stored;
}

}  // namespace kestrova
