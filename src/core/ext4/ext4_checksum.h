// The checksums of metadata_csum: crc32c over each structure, seeded from the volume's UUID (or
// the superblock's own seed), and for what belongs to one inode from that inode's number and
// generation too. A structure that fails its checksum is still read: the caller decides what it
// no longer trusts, so that one damaged block never hides the rest of the volume.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/crc32c.h"

namespace kestrova {

// Whether the 1024-byte superblock uses metadata_csum, and the seed every other checksum starts
// from: s_checksum_seed with csum_seed, otherwise the crc32c of the UUID.
bool Ext4HasMetadataChecksums(ByteView superblock);
std::uint32_t Ext4ChecksumSeed(ByteView superblock);
// Whether the superblock's own checksum (its last four bytes) holds.
bool Ext4SuperblockChecksumHolds(ByteView superblock);

// The seed of the structures that belong to inode number (its extent blocks, its folder blocks).
std::uint32_t Ext4InodeSeed(std::uint32_t volumeSeed, std::uint32_t number, std::uint32_t generation);

// Whether group's descriptor holds the crc16 of gdt_csum (uninit_bg), the checksum volumes kept
// before metadata_csum: over the volume's UUID (16 bytes), the group's number and the descriptor.
bool Ext4DescriptorCrc16Holds(ByteView uuid, std::uint32_t group, ByteView descriptor);
// Whether group's descriptor (descriptorSize bytes) holds its 16-bit checksum.
bool Ext4DescriptorChecksumHolds(std::uint32_t volumeSeed, std::uint32_t group, ByteView descriptor);
// Whether inode number's bytes (one inode's worth) hold their checksum; the high half is
// compared only where i_extra_isize gives the inode room for it.
bool Ext4InodeChecksumHolds(std::uint32_t volumeSeed, std::uint32_t number, ByteView inode);
// That checksum as the inode should keep it: 32 bits with room for the high half, else 16.
std::uint32_t Ext4InodeChecksum(std::uint32_t volumeSeed, std::uint32_t number, ByteView inode);
// Whether an extent tree block (index or leaf) holds the checksum after its eh_max entries.
bool Ext4ExtentBlockChecksumHolds(std::uint32_t inodeSeed, ByteView block);
// Whether a folder block's checksum tail holds; nothing when the block has no tail (an htree
// node, or a block that is no leaf).
std::optional<bool> Ext4FolderBlockChecksumHolds(std::uint32_t inodeSeed, ByteView block);
// The block bitmap's checksum that group descriptor keeps (its high half only in descriptors of
// 64 bytes), and whether bitmap holds it.
std::uint32_t Ext4BlockBitmapChecksumOf(ByteView descriptor);
bool Ext4BlockBitmapChecksumHolds(std::uint32_t volumeSeed, ByteView bitmap, std::uint32_t stored, bool wide);

}  // namespace kestrova
