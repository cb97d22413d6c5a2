#include "ext4/ext4_journal.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/crc32c.h"
#include "ext4/ext_block_map.h"

namespace kestrova {

namespace {

// jbd2 writes its own structures big-endian.
std::uint32_t Be32(ByteView bytes, std::size_t offset) {
    return (std::uint32_t{bytes.Le8(offset)} << 24) | (std::uint32_t{bytes.Le8(offset + 1)} << 16) |
           (std::uint32_t{bytes.Le8(offset + 2)} << 8) | bytes.Le8(offset + 3);
}
std::uint16_t Be16(ByteView bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes.Le8(offset) << 8) | bytes.Le8(offset + 1));
}

constexpr std::uint32_t kJournalMagic = 0xC03B3998;
constexpr std::uint32_t kDescriptor = 1, kCommit = 2, kSuperblockV1 = 3, kSuperblockV2 = 4, kRevoke = 5;
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint32_t kIncompat64Bit = 0x2, kIncompatCsumV2 = 0x8, kIncompatCsumV3 = 0x10;
constexpr std::uint32_t kTagEscaped = 0x1, kTagSameUuid = 0x2, kTagLast = 0x8;
constexpr std::size_t kUuidSize = 16;
constexpr std::size_t kChecksumTail = 4;

// The volume block of each journal block, from the journal inode's extents.
std::vector<std::uint64_t> JournalBlocks(Volume& volume, const Ext4Geometry& geometry, const Ext4Inode& journal) {
    // An ext3 journal is block-mapped; an ext4 one is an extent tree, known by its root's magic
    // even where its flag was not set.
    auto runs = journal.blockArea.Le16(0) == 0xF30A ? ReadExt4Extents(volume, geometry, journal.blockArea)
                                                    : ReadExtFileRuns(volume, geometry, journal);
    if (!runs) return {};
    const std::uint64_t count = journal.size / geometry.blockSize;
    if (count > geometry.blockCount) return {};
    std::vector<std::uint64_t> blocks(count, 0);
    for (const Ext4Run& run : *runs)
        for (std::uint32_t i = 0; i < run.count && run.logical + i < count; ++i)
            blocks[run.logical + i] = run.physical + i;
    return blocks;
}

struct Tag {
    std::uint64_t block = 0;
    std::uint32_t flags = 0;
};

struct TagFormat {
    std::size_t bytes = 8;
    bool v3 = false;
    bool wide = false;
};

TagFormat FormatOf(std::uint32_t incompat) {
    TagFormat format;
    format.wide = (incompat & kIncompat64Bit) != 0;
    if ((incompat & kIncompatCsumV3) != 0) {
        format.bytes = 16;
        format.v3 = true;
        return format;
    }
    format.bytes = std::size_t{12} + ((incompat & kIncompatCsumV2) != 0 ? 2u : 0u) - (format.wide ? 0u : 4u);
    return format;
}

Tag ReadTag(ByteView tag, const TagFormat& format) {
    Tag read;
    read.block = Be32(tag, 0);
    read.flags = format.v3 ? Be32(tag, 4) : Be16(tag, 6);
    if (format.wide) read.block |= std::uint64_t{Be32(tag, 8)} << 32;
    return read;
}

// v2 keeps the low 16 bits of a tag's checksum, v3 all 32.
std::uint32_t TagChecksum(ByteView tag, const TagFormat& format) { return format.v3 ? Be32(tag, 12) : Be16(tag, 4); }

// jbd2's checksums (v2, v3): crc32c from the journal's seed (the crc32c of its UUID). A commit
// block's covers the block with its own first checksum word zeroed; a logged copy's, its
// transaction's sequence (big-endian) then the copy.
constexpr std::size_t kCommitChecksumAt = 16;
constexpr std::size_t kUuidAt = 0x30;

bool CommitChecksumHolds(std::uint32_t seed, ByteView block) {
    std::vector<std::uint8_t> zeroed(block.data(), block.data() + block.size());
    std::fill_n(zeroed.begin() + kCommitChecksumAt, 4, 0);
    return Crc32c(seed, zeroed) == Be32(block, kCommitChecksumAt);
}

bool TagChecksumHolds(std::uint32_t seed, std::uint32_t sequence, ByteView copy, std::uint32_t stored, bool v3) {
    const std::uint8_t sequenceBytes[4] = {
        static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
        static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
    const std::uint32_t checksum = Crc32c(Crc32c(seed, ByteView(sequenceBytes, 4)), copy);
    return v3 ? checksum == stored : (checksum & 0xFFFF) == stored;
}

// A logged copy whose tag checksum is still to be checked against the block it names.
struct TagCheck {
    std::size_t copy = 0;            // its index among the logged copies
    std::uint64_t journalBlock = 0;  // where in the log the copy lies
    std::uint32_t stored = 0;
    bool ahead = false;  // the block lies after its descriptor in the sweep, and was checked there
    bool read = false;   // its block could be read (one that could not is no checksum's failure)
    bool holds = false;
};

// Marks each copy whose block a committed transaction revoked, in its own or a later one.
void MarkRevoked(std::vector<Ext4LoggedBlock>& logged,
                 const std::vector<std::pair<std::uint64_t, std::uint32_t>>& revokes,
                 const std::set<std::uint32_t>& committed) {
    std::map<std::uint64_t, std::uint32_t> newestRevoke;
    for (const auto& [revokedBlock, sequence] : revokes) {
        if (!committed.contains(sequence)) continue;
        auto [kept, added] = newestRevoke.emplace(revokedBlock, sequence);
        if (!added) kept->second = std::max(kept->second, sequence);
    }
    for (Ext4LoggedBlock& copy : logged) {
        const auto found = newestRevoke.find(copy.fsBlock);
        copy.revoked = found != newestRevoke.end() && found->second >= copy.sequence;
    }
}

}  // namespace

Ext4Journal ReadExt4Journal(Volume& volume, const Ext4Geometry& geometry, const Ext4Inode& journal) {
    const std::vector<std::uint64_t> blocks = JournalBlocks(volume, geometry, journal);
    if (blocks.empty() || blocks[0] == 0) return {};
    std::vector<std::uint8_t> buffer(geometry.blockSize);
    auto readBlock = [&](std::uint64_t journalBlock) {
        if (journalBlock >= blocks.size() || blocks[journalBlock] == 0) return false;
        auto read = volume.ReadAt(geometry.BlockOffset(blocks[journalBlock]), buffer);
        return read.ok() && read.value() == buffer.size();
    };
    if (!readBlock(0)) return {};
    const ByteView superblock(buffer);
    const std::uint32_t type = Be32(superblock, 4);
    if (Be32(superblock, 0) != kJournalMagic || (type != kSuperblockV1 && type != kSuperblockV2)) return {};
    if (Be32(superblock, 0x0C) != geometry.blockSize) return {};
    const std::uint64_t first = Be32(superblock, 0x14);
    const std::uint64_t length = std::min<std::uint64_t>(Be32(superblock, 0x10), blocks.size());
    const std::uint32_t incompat = type == kSuperblockV2 ? Be32(superblock, 0x28) : 0;
    const TagFormat format = FormatOf(incompat);
    const bool checksums = (incompat & (kIncompatCsumV2 | kIncompatCsumV3)) != 0;
    const std::size_t tail = checksums ? kChecksumTail : 0;
    const std::uint32_t seed = Crc32c(~0u, superblock.Sub(kUuidAt, kUuidSize));
    if (first == 0 || first >= length) return {};
    Ext4Journal read;
    read.pending = Be32(superblock, 0x1C) != 0;

    // The block after j in the circular log.
    auto next = [&](std::uint64_t j) { return j + 1 < length ? j + 1 : first; };
    std::vector<Ext4LoggedBlock>& logged = read.copies;
    std::set<std::uint32_t> committed;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> revokes;  // block, transaction
    // The newest transaction that wrote each journal block: a copy an older one logged there and a
    // newer one wrote over is gone, not damaged.
    std::map<std::uint64_t, std::uint32_t> writtenBy;
    auto wrote = [&](std::uint64_t j, std::uint32_t sequence) {
        auto [kept, added] = writtenBy.emplace(j, sequence);
        if (!added) kept->second = std::max(kept->second, sequence);
    };
    std::vector<std::uint64_t> placeOf;  // each copy's journal block
    std::vector<TagCheck> checks;
    std::multimap<std::uint64_t, std::size_t> checksAt;  // journal block -> check, for blocks ahead
    for (std::uint64_t j = first; j < length; ++j) {
        if (!readBlock(j)) continue;
        const ByteView block(buffer);
        for (auto [at, end] = checksAt.equal_range(j); at != end; ++at) {
            TagCheck& check = checks[at->second];
            check.read = true;
            check.holds = TagChecksumHolds(seed, logged[check.copy].sequence, block, check.stored, format.v3);
        }
        if (Be32(block, 0) != kJournalMagic) continue;
        const std::uint32_t blockType = Be32(block, 4), sequence = Be32(block, 8);
        if (blockType == kDescriptor || blockType == kCommit || blockType == kRevoke) wrote(j, sequence);
        if (blockType == kCommit) {
            if (!checksums || CommitChecksumHolds(seed, block))
                committed.insert(sequence);
            else
                ++read.failedChecksums;
        }
        if (blockType == kRevoke) {
            // r_count: the bytes the header and the records take, bounded by the block.
            const std::size_t used = std::min<std::size_t>(Be32(block, kHeaderSize), block.size() - tail);
            const std::size_t record = format.wide ? 8 : 4;
            for (std::size_t at = kHeaderSize + 4; at + record <= used; at += record) {
                std::uint64_t revokedBlock = Be32(block, at);
                if (format.wide) revokedBlock = (revokedBlock << 32) | Be32(block, at + 4);
                revokes.push_back({revokedBlock, sequence});
            }
        }
        if (blockType != kDescriptor) continue;
        // A descriptor's tags name the blocks that follow it; each tag is bounded by the block.
        std::uint64_t data = j;
        for (std::size_t at = kHeaderSize; at + format.bytes + tail <= block.size();) {
            const ByteView tagBytes = block.Sub(at, format.bytes);
            const Tag tag = ReadTag(tagBytes, format);
            at += format.bytes;
            if ((tag.flags & kTagSameUuid) == 0) at += kUuidSize;
            data = next(data);
            wrote(data, sequence);
            if ((tag.flags & kTagEscaped) == 0 && tag.block < geometry.blockCount && blocks[data] != 0) {
                if (checksums) {
                    checks.push_back({logged.size(), data, TagChecksum(tagBytes, format), data > j});
                    if (data > j) checksAt.emplace(data, checks.size() - 1);
                }
                logged.push_back({tag.block, sequence, geometry.BlockOffset(blocks[data])});
                placeOf.push_back(data);
            }
            if ((tag.flags & kTagLast) != 0) break;
        }
    }
    // A copy is used when its transaction committed and no newer one wrote over its journal block;
    // with checksums, when its tag's holds too (a failing one is damage).
    std::vector<bool> usable(logged.size(), false);
    for (std::size_t index = 0; index < logged.size(); ++index)
        usable[index] =
            committed.contains(logged[index].sequence) && writtenBy[placeOf[index]] <= logged[index].sequence;
    for (TagCheck& check : checks) {
        if (!usable[check.copy]) continue;
        const std::uint32_t sequence = logged[check.copy].sequence;
        // Copies the log wrapped to its start were passed before their descriptor: read again.
        if (!check.ahead && readBlock(check.journalBlock)) {
            check.read = true;
            check.holds = TagChecksumHolds(seed, sequence, ByteView(buffer), check.stored, format.v3);
        }
        if (check.holds) continue;
        usable[check.copy] = false;
        if (check.read) ++read.failedChecksums;
    }
    std::size_t used = 0;
    for (std::size_t index = 0; index < logged.size(); ++index)
        if (usable[index]) logged[used++] = logged[index];
    logged.resize(used);
    MarkRevoked(logged, revokes, committed);
    return read;
}

Ext4Journal ReadExt4JournalOf(Volume& volume, const Ext4Geometry& geometry,
                              const std::vector<Ext4GroupBitmap>& groups) {
    const auto journalAt = Ext4InodeOffset(geometry, groups, geometry.journalInode);
    if (!journalAt) return {};
    std::vector<std::uint8_t> journalBytes(geometry.inodeSize);
    auto read = volume.ReadAt(*journalAt, journalBytes);
    if (!read.ok() || read.value() < journalBytes.size()) return {};
    return ReadExt4Journal(volume, geometry, DecodeExt4Inode(journalBytes));
}

}  // namespace kestrova
