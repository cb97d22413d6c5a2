#include "ext4/ext4_geometry.h"

#include <algorithm>

#include "ext4/ext4_checksum.h"
#include "volume/ext4_superblock_fields.h"
#include "volume/ext_superblock_kind.h"

namespace kestrova {

namespace {

// The incompatible features this reader knows; any other bit is refused.
constexpr std::uint32_t kIncompatCompression = 0x1;
constexpr std::uint32_t kIncompatJournalDevice = 0x8;
constexpr std::uint32_t kIncompatDirData = 0x1000;
constexpr std::uint32_t kIncompatKnown = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x1000 |
                                         0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000;
constexpr std::uint32_t kRoCompatBigalloc = 0x200;
constexpr std::uint32_t kIncompatMetaBg = 0x10;
constexpr std::uint32_t kIncompatRecover = 0x4;

constexpr std::size_t kDescriptorSize32 = 32;
constexpr std::size_t kBlockBitmapLo = 0x00;
constexpr std::size_t kBgFlags = 0x12;
constexpr std::size_t kBlockBitmapHi = 0x20;
constexpr std::size_t kInodeTableLo = 0x08;
constexpr std::size_t kInodeTableHi = 0x28;
constexpr std::size_t kJournalInum = 0xE0;
constexpr std::uint32_t kCompatHasJournal = 0x4;
constexpr std::uint16_t kBgBlockUninit = 0x2;
constexpr std::size_t kBlockGroupNr = 0x5A;
constexpr std::size_t kBackupBgs = 0x24C;
constexpr std::uint32_t kRoCompatSparseSuper = 0x1;
constexpr std::uint32_t kRoCompatGdtCsum = 0x10;
constexpr std::size_t kUuid = 0x68;
constexpr std::uint32_t kCompatSparseSuper2 = 0x200;
// Backup tables tried for a descriptor that fails its checksum.
constexpr std::size_t kBackupTablesTried = 2;

ReadProblem Refusal(ProblemSubject subject, std::uint32_t value = 0) {
    return LayoutRefusedProblem(FileSystemKind::Ext4, subject, value);
}

}  // namespace

std::uint32_t Ext4UnsafeFeatures(ByteView superblock) {
    const std::uint32_t incompat = superblock.Le32(ext_sb::kFeatureIncompat);
    std::uint32_t unsafe = 0;
    if ((incompat & kIncompatCompression) != 0) unsafe |= kUnsafeCompression;
    if ((incompat & kIncompatJournalDevice) != 0) unsafe |= kUnsafeJournalDevice;
    if ((incompat & kIncompatDirData) != 0) unsafe |= kUnsafeDirData;
    if ((incompat & ~kIncompatKnown) != 0) unsafe |= kUnsafeUnknown;
    if ((superblock.Le32(ext_sb::kFeatureRoCompat) & kRoCompatBigalloc) != 0) unsafe |= kUnsafeBigalloc;
    return unsafe;
}

Result<Ext4Geometry, ReadProblem> ReadExt4Geometry(ByteView head, std::uint64_t volumeSize) {
    const ByteView superblock = head.Sub(ext_sb::kOffset, ext_sb::kSize);
    if (superblock.size() != ext_sb::kSize || superblock.Le16(ext_sb::kMagic) != ext_sb::kMagicValue)
        return NotThisFileSystemProblem();
    if (const std::uint32_t unsafe = Ext4UnsafeFeatures(superblock); unsafe != 0)
        return Refusal(ProblemSubject::Features, unsafe);
    const std::uint32_t logBlockSize = superblock.Le32(ext_sb::kLogBlockSize);
    if (logBlockSize > ext_sb::kMaxLogBlockSize) return Refusal(ProblemSubject::ClusterSize, logBlockSize);
    Ext4Geometry geometry;
    geometry.kind = ext_sb::ExtKindOf(superblock);
    geometry.blockSize = 1024u << logBlockSize;
    geometry.blockCount = ext_sb::BlockCount(superblock);
    geometry.firstDataBlock = superblock.Le32(ext_sb::kFirstDataBlock);
    geometry.blocksPerGroup = superblock.Le32(ext_sb::kBlocksPerGroup);
    geometry.inodesPerGroup = superblock.Le32(ext_sb::kInodesPerGroup);
    geometry.inodesCount = superblock.Le32(ext_sb::kInodesCount);
    geometry.inodeSize = superblock.Le32(ext_sb::kRevLevel) == 0 ? 128u : superblock.Le16(ext_sb::kInodeSize);
    if (geometry.inodeSize < 128 || geometry.inodeSize > geometry.blockSize ||
        (geometry.inodeSize & (geometry.inodeSize - 1)) != 0 || geometry.inodesPerGroup == 0)
        return Refusal(ProblemSubject::Layout);
    if ((superblock.Le32(ext_sb::kFeatureCompat) & kCompatHasJournal) != 0)
        geometry.journalInode = superblock.Le32(kJournalInum);
    geometry.needsRecovery = (superblock.Le32(ext_sb::kFeatureIncompat) & kIncompatRecover) != 0;
    const bool wide = (superblock.Le32(ext_sb::kFeatureIncompat) & ext_sb::kIncompat64Bit) != 0;
    geometry.descriptorSize = wide ? superblock.Le16(ext_sb::kDescSize) : kDescriptorSize32;
    const bool descriptorFits = geometry.descriptorSize >= kDescriptorSize32 &&
                                geometry.descriptorSize <= geometry.blockSize &&
                                (geometry.descriptorSize & (geometry.descriptorSize - 1)) == 0;
    if (!descriptorFits || geometry.blocksPerGroup == 0 || geometry.blocksPerGroup > 8 * geometry.blockSize ||
        geometry.firstDataBlock >= geometry.blockCount)
        return Refusal(ProblemSubject::Layout);
    // A count of blocks that overflows, or that describes far more than the volume holds, is no
    // layout to judge free space by.
    if (geometry.blockCount > UINT64_MAX / geometry.blockSize ||
        geometry.BlockOffset(geometry.blockCount) / 2 > volumeSize)
        return Refusal(ProblemSubject::Layout);
    const std::uint64_t groups =
        (geometry.blockCount - geometry.firstDataBlock + geometry.blocksPerGroup - 1) / geometry.blocksPerGroup;
    if (groups == 0 || groups > UINT32_MAX) return Refusal(ProblemSubject::Layout);
    geometry.groupCount = static_cast<std::uint32_t>(groups);
    // meta_bg spreads the descriptors over the volume; this reader reads them only in one table.
    if ((superblock.Le32(ext_sb::kFeatureIncompat) & kIncompatMetaBg) != 0) return Refusal(ProblemSubject::Layout);
    geometry.checksums = Ext4HasMetadataChecksums(superblock);
    if (geometry.checksums) {
        geometry.checksumSeed = Ext4ChecksumSeed(superblock);
        geometry.superblockDamaged = !Ext4SuperblockChecksumHolds(superblock);
    }
    geometry.descriptorCrc16 =
        !geometry.checksums && (superblock.Le32(ext_sb::kFeatureRoCompat) & kRoCompatGdtCsum) != 0;
    for (std::size_t i = 0; i < sizeof geometry.uuid; ++i) geometry.uuid[i] = superblock.Le8(kUuid + i);
    geometry.superblockGroup = superblock.Le16(kBlockGroupNr);
    geometry.sparseSuper = (superblock.Le32(ext_sb::kFeatureRoCompat) & kRoCompatSparseSuper) != 0;
    geometry.sparseSuper2 = (superblock.Le32(ext_sb::kFeatureCompat) & kCompatSparseSuper2) != 0;
    geometry.sparseSuper2Groups[0] = superblock.Le32(kBackupBgs);
    geometry.sparseSuper2Groups[1] = superblock.Le32(kBackupBgs + 4);
    return geometry;
}

std::vector<std::uint32_t> Ext4BackupGroups(const Ext4Geometry& geometry, std::size_t limit) {
    std::vector<std::uint32_t> groups;
    auto add = [&](std::uint64_t group) {
        if (group > 0 && group < geometry.groupCount) groups.push_back(static_cast<std::uint32_t>(group));
    };
    if (geometry.sparseSuper2) {
        add(geometry.sparseSuper2Groups[0]);
        add(geometry.sparseSuper2Groups[1]);
    } else if (geometry.sparseSuper) {
        add(1);
        for (const std::uint64_t base : {3u, 5u, 7u})
            for (std::uint64_t power = base; power < geometry.groupCount; power *= base) add(power);
    } else {
        for (std::uint64_t group = 1; group < geometry.groupCount && group <= limit; ++group) add(group);
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    if (groups.size() > limit) groups.resize(limit);
    return groups;
}

namespace {

// What descriptor says of its group, its positions checked against the volume; tableBlock is
// the primary descriptor table's first block, before which no bitmap or inode table lies.
Ext4GroupBitmap DecodeDescriptor(const Ext4Geometry& geometry, ByteView descriptor, std::uint64_t tableBlock) {
    const bool wide = geometry.descriptorSize > kDescriptorSize32;
    Ext4GroupBitmap bitmap;
    std::uint64_t block = descriptor.Le32(kBlockBitmapLo);
    if (wide) block |= std::uint64_t{descriptor.Le32(kBlockBitmapHi)} << 32;
    bitmap.block = block;
    std::uint64_t inodeTable = descriptor.Le32(kInodeTableLo);
    if (wide) inodeTable |= std::uint64_t{descriptor.Le32(kInodeTableHi)} << 32;
    const std::uint64_t tableBlocks =
        (std::uint64_t{geometry.inodesPerGroup} * geometry.inodeSize + geometry.blockSize - 1) / geometry.blockSize;
    const bool tableFits =
        inodeTable >= tableBlock && inodeTable < geometry.blockCount && tableBlocks <= geometry.blockCount - inodeTable;
    bitmap.inodeTable = tableFits ? inodeTable : 0;
    // A bitmap outside the volume is judged as one never written: nothing of its group is free.
    bitmap.uninitialised =
        (descriptor.Le16(kBgFlags) & kBgBlockUninit) != 0 || block < tableBlock || block >= geometry.blockCount;
    bitmap.bitmapChecksum = Ext4BlockBitmapChecksumOf(descriptor);
    return bitmap;
}

// Whether a descriptor can be taken as it is: its checksum holds, or without checksums its
// inode table lies on the volume.
bool DescriptorHolds(const Ext4Geometry& geometry, std::uint32_t group, ByteView descriptor,
                     const Ext4GroupBitmap& decoded) {
    if (geometry.checksums) return Ext4DescriptorChecksumHolds(geometry.checksumSeed, group, descriptor);
    if (geometry.descriptorCrc16)
        return Ext4DescriptorCrc16Holds(ByteView(geometry.uuid, sizeof geometry.uuid), group, descriptor);
    return decoded.inodeTable != 0;
}

// The descriptor table whose first block is tableBlock, read whole; nothing when it leaves the
// volume or can't be read.
Result<std::vector<std::uint8_t>, ReadProblem> ReadDescriptorTable(Volume& volume, const Ext4Geometry& geometry,
                                                                   std::uint64_t tableBlock) {
    // Its size is bounded by the group count, which the block count bounds.
    const std::uint64_t tableBytes = std::uint64_t{geometry.groupCount} * geometry.descriptorSize;
    const std::uint64_t tableOffset = geometry.BlockOffset(tableBlock);
    if (tableOffset > volume.Size() || tableBytes > volume.Size() - tableOffset)
        return Refusal(ProblemSubject::RegionsPastEnd);
    std::vector<std::uint8_t> table(tableBytes);
    auto read = volume.ReadAt(tableOffset, table);
    if (!read.ok()) return IoProblem(read.error().code, tableOffset);
    if (read.value() < table.size()) return Refusal(ProblemSubject::RegionsPastEnd);
    return table;
}

}  // namespace

Result<std::vector<Ext4GroupBitmap>, ReadProblem> ReadExt4GroupBitmaps(Volume& volume, const Ext4Geometry& geometry) {
    // The primary table follows the superblock's block.
    const std::uint64_t tableBlock = geometry.firstDataBlock + 1;
    auto table = ReadDescriptorTable(volume, geometry, tableBlock);
    if (!table.ok()) return table.error();
    const ByteView bytes(*table);
    std::vector<std::vector<std::uint8_t>> backups;  // read the first time a descriptor fails
    bool backupsRead = false;
    std::vector<Ext4GroupBitmap> bitmaps(geometry.groupCount);
    for (std::uint32_t group = 0; group < geometry.groupCount; ++group) {
        const std::size_t at = std::size_t{group} * geometry.descriptorSize;
        const ByteView descriptor = bytes.Sub(at, geometry.descriptorSize);
        bitmaps[group] = DecodeDescriptor(geometry, descriptor, tableBlock);
        if (DescriptorHolds(geometry, group, descriptor, bitmaps[group])) continue;
        if (!backupsRead) {
            backupsRead = true;
            for (const std::uint32_t backup : Ext4BackupGroups(geometry, kBackupTablesTried))
                if (auto copy = ReadDescriptorTable(volume, geometry, geometry.GroupStart(backup) + 1); copy.ok())
                    backups.push_back(std::move(*copy));
        }
        const std::uint32_t keptChecksum = bitmaps[group].bitmapChecksum;
        bool replaced = false;
        for (const std::vector<std::uint8_t>& backup : backups) {
            const ByteView copy = ByteView(backup).Sub(at, geometry.descriptorSize);
            const Ext4GroupBitmap decoded = DecodeDescriptor(geometry, copy, tableBlock);
            if (!DescriptorHolds(geometry, group, copy, decoded)) continue;
            bitmaps[group] = decoded;
            replaced = true;
            break;
        }
        if (geometry.descriptorCrc16) {
            // No bitmap checksums to prove a bitmap by: the positions serve, the bitmap does not.
            bitmaps[group].uninitialised = true;
            bitmaps[group].damaged = true;
            continue;
        }
        if (!geometry.checksums) continue;
        // The positions (a backup's where one holds, else the damaged ones, still checked against
        // the volume) find the group's inodes. A backup is as old as the last resize, its flags
        // and bitmap checksum with it: the bitmap is trusted only when it matches, in full, the
        // checksum the damaged primary kept for it (a damage elsewhere in the descriptor).
        Ext4GroupBitmap& kept = bitmaps[group];
        kept.uninitialised = kept.block < tableBlock || kept.block >= geometry.blockCount;
        kept.bitmapChecksum = keptChecksum;
        kept.bitmapNeedsFullChecksum = true;
        kept.damaged = !replaced;
    }
    return bitmaps;
}

std::optional<std::uint64_t> Ext4InodeOffset(const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& groups,
                                             std::uint32_t inode) {
    if (inode == 0 || inode > geometry.inodesCount) return std::nullopt;
    const std::uint32_t group = (inode - 1) / geometry.inodesPerGroup, index = (inode - 1) % geometry.inodesPerGroup;
    if (group >= groups.size() || groups[group].inodeTable == 0) return std::nullopt;
    return geometry.BlockOffset(groups[group].inodeTable) + std::uint64_t{index} * geometry.inodeSize;
}

}  // namespace kestrova
