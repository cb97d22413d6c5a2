// ext2/3/4's superblock: 1024 bytes from byte 1024 of the volume, known by its magic 0xEF53 and
// by sizes that hold together (a FAT32 volume's boot code may run past byte 1080, so the magic
// alone is not enough). The first 1024 bytes are the boot block, left to a boot loader.
// Its backup copies start the groups that keep one; without the primary the group size is not
// known, so the one mke2fs gives (8 x block size blocks, all a bitmap block counts) is tried for
// each block size. A copy is read as a head of its own from 1024 bytes before it, so that it lies
// where the primary would.
#include "base/crc32c.h"
#include "volume/ext4_superblock_fields.h"
#include "volume/ext_superblock_kind.h"
#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

bool HoldsTogether(ByteView head) {
    const ByteView superblock = head.Sub(ext_sb::kOffset, ext_sb::kSize);
    if (superblock.size() != ext_sb::kSize || superblock.Le16(ext_sb::kMagic) != ext_sb::kMagicValue) return false;
    const std::uint32_t logBlockSize = superblock.Le32(ext_sb::kLogBlockSize);
    if (logBlockSize > ext_sb::kMaxLogBlockSize) return false;
    const std::uint32_t blockSize = 1024u << logBlockSize;
    const std::uint32_t firstDataBlock = superblock.Le32(ext_sb::kFirstDataBlock);
    // Block 0 holds the superblock on every block size but 1 KiB, where it is block 1.
    if (firstDataBlock != (blockSize == 1024 ? 1u : 0u)) return false;
    const std::uint32_t blocksPerGroup = superblock.Le32(ext_sb::kBlocksPerGroup);
    const std::uint32_t inodesPerGroup = superblock.Le32(ext_sb::kInodesPerGroup);
    // A group's block bitmap is one block: it holds at most 8 x block size blocks, and inodes.
    return blocksPerGroup != 0 && blocksPerGroup <= 8 * blockSize && inodesPerGroup != 0 &&
           inodesPerGroup <= 8 * blockSize && superblock.Le32(ext_sb::kRevLevel) <= 1;
}

std::uint64_t DescribedSize(ByteView head) {
    if (!HoldsTogether(head)) return 0;
    const ByteView superblock = head.Sub(ext_sb::kOffset, ext_sb::kSize);
    std::uint64_t bytes = 0;
    const std::uint64_t blockSize = std::uint64_t{1024} << superblock.Le32(ext_sb::kLogBlockSize);
    if (__builtin_mul_overflow(ext_sb::BlockCount(superblock), blockSize, &bytes)) return 0;
    return bytes;
}

// A superblock that holds together, of the kind its features name (volume/ext_superblock_kind.h).
template <FileSystemKind kKind>
bool Accepts(ByteView head) {
    return HoldsTogether(head) && ext_sb::ExtKindOf(head.Sub(ext_sb::kOffset, ext_sb::kSize)) == kKind;
}

constexpr std::size_t kBlockGroupNr = 0x5A;
constexpr std::size_t kSuperblockChecksum = 0x3FC;
constexpr std::uint32_t kRoCompatMetadataCsum = 0x400;
// The first groups that keep a copy with sparse_super: 1, then 3, 5, 7 and 9 (3 squared).
constexpr std::uint32_t kBackupGroups[] = {1, 3, 5, 7, 9};

std::uint64_t CopyByte(std::uint32_t group, std::uint32_t logBlockSize, std::uint64_t blocksPerGroup) {
    const std::uint64_t blockSize = std::uint64_t{1024} << logBlockSize;
    return (group * blocksPerGroup + (logBlockSize == 0 ? 1 : 0)) * blockSize;
}

std::vector<std::uint64_t> BackupOffsets(std::uint64_t volumeSize) {
    std::vector<std::uint64_t> offsets;
    for (const std::uint32_t group : kBackupGroups)
        for (std::uint32_t log = 0; log <= ext_sb::kMaxLogBlockSize; ++log) {
            const std::uint64_t at = CopyByte(group, log, std::uint64_t{8} * (1024u << log));
            if (at < volumeSize && ext_sb::kSize <= volumeSize - at) offsets.push_back(at - ext_sb::kOffset);
        }
    return offsets;
}

// A copy lies where its own fields place its group's first block, says it is that group's, and
// holds its checksum where it keeps one.
bool BackupFits(Volume&, std::uint64_t offset, ByteView copy) {
    const ByteView superblock = copy.Sub(ext_sb::kOffset, ext_sb::kSize);
    const std::uint32_t group = superblock.Le16(kBlockGroupNr);
    if (group == 0 || CopyByte(group, superblock.Le32(ext_sb::kLogBlockSize),
                               superblock.Le32(ext_sb::kBlocksPerGroup)) != offset + ext_sb::kOffset)
        return false;
    if ((superblock.Le32(ext_sb::kFeatureRoCompat) & kRoCompatMetadataCsum) == 0) return true;
    return Crc32c(~0u, superblock.Sub(0, kSuperblockChecksum)) == superblock.Le32(kSuperblockChecksum);
}

}  // namespace

const FileSystemSignature& Ext4Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Ext4,
        .name = "ext4",
        .accepts = Accepts<FileSystemKind::Ext4>,
        .claims = Accepts<FileSystemKind::Ext4>,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
    };
    return signature;
}

// ext3 and ext2 are ext4's rows under their own names; the same reader reads them.
const FileSystemSignature& Ext3Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Ext3,
        .name = "ext3",
        .accepts = Accepts<FileSystemKind::Ext3>,
        .claims = Accepts<FileSystemKind::Ext3>,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
    };
    return signature;
}

const FileSystemSignature& Ext2Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Ext2,
        .name = "ext2",
        .accepts = Accepts<FileSystemKind::Ext2>,
        .claims = Accepts<FileSystemKind::Ext2>,
        .describedSize = DescribedSize,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
    };
    return signature;
}

}  // namespace kestrova
