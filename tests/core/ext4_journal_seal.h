// Test support: gives a journal its v2/v3 checksums again after a test changed its blocks, as
// the kernel would have written them, so that a test of another structure reaches it through
// copies the journal still vouches for. A tag whose copy is its own descriptor block can't hold
// one (its checksum would cover itself) and is left failing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/crc32c.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "ext4/ext_block_map.h"
#include "volume/memory_volume.h"

namespace kestrova::testing {

inline std::uint32_t JournalBe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}
inline void JournalStoreBe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The journal whose block j lies at image byte offsetOf(j), blockSize bytes a block.
inline void SealJournal(std::span<std::uint8_t> image, std::uint32_t blockSize,
                        const std::function<std::uint64_t(std::uint64_t)>& offsetOf) {
    auto block = [&](std::uint64_t j) { return image.subspan(offsetOf(j), blockSize); };
    const auto superblock = block(0);
    const std::uint32_t incompat = JournalBe32(superblock, 0x28);
    const bool v3 = (incompat & 0x10) != 0, v2 = (incompat & 0x8) != 0, wide = (incompat & 0x2) != 0;
    if (!v2 && !v3) return;
    const std::uint32_t seed = Crc32c(~0u, ByteView(superblock.data() + 0x30, 16));
    const std::uint64_t first = JournalBe32(superblock, 0x14), length = JournalBe32(superblock, 0x10);
    const std::size_t tagBytes = v3 ? 16 : (wide ? 12 : 8) + 2;
    auto isType = [&](std::uint64_t j, std::uint32_t type) {
        return JournalBe32(block(j), 0) == 0xC03B3998 && JournalBe32(block(j), 4) == type;
    };
    for (std::uint64_t j = first; j < length; ++j) {
        if (!isType(j, 2)) continue;
        JournalStoreBe32(block(j), 16, 0);
        JournalStoreBe32(block(j), 16, Crc32c(seed, ByteView(block(j).data(), blockSize)));
    }
    for (std::uint64_t j = first; j < length; ++j) {
        if (!isType(j, 1)) continue;
        const std::uint32_t sequence = JournalBe32(block(j), 8);
        std::uint8_t sequenceBytes[4];
        JournalStoreBe32(sequenceBytes, 0, sequence);
        std::uint64_t data = j;
        for (std::size_t at = 12; at + tagBytes + 4 <= blockSize;) {
            const std::size_t tag = at;
            const std::uint32_t flags =
                v3 ? JournalBe32(block(j), tag + 4) : (std::uint32_t{block(j)[tag + 6]} << 8) | block(j)[tag + 7];
            at += tagBytes + ((flags & 0x2) == 0 ? 16 : 0);
            data = data + 1 < length ? data + 1 : first;
            const std::uint32_t checksum =
                Crc32c(Crc32c(seed, ByteView(sequenceBytes, 4)), ByteView(block(data).data(), blockSize));
            if (v3) {
                JournalStoreBe32(block(j), tag + 12, checksum);
            } else {
                block(j)[tag + 4] = static_cast<std::uint8_t>(checksum >> 8);
                block(j)[tag + 5] = static_cast<std::uint8_t>(checksum);
            }
            if ((flags & 0x8) != 0) break;
        }
    }
}

// The byte offset of each block of a fixture's internal journal (inode 8), read through its own
// map; none without one.
inline std::vector<std::uint64_t> FixtureJournalBlocks(const std::vector<std::uint8_t>& image) {
    auto geometry = ReadExt4Geometry(ByteView(image).Sub(0, 64 * 1024), image.size());
    if (!geometry.ok() || geometry->journalInode == 0) return {};
    MemoryVolume volume(image);
    auto groups = ReadExt4GroupBitmaps(volume, *geometry);
    if (!groups.ok()) return {};
    const std::uint64_t at = geometry->BlockOffset((*groups)[0].inodeTable) +
                             std::uint64_t{geometry->journalInode - 1} * geometry->inodeSize;
    const Ext4Inode journal = DecodeExt4Inode(ByteView(image).Sub(at, geometry->inodeSize));
    auto runs = ReadExtFileRuns(volume, *geometry, journal);
    if (!runs) return {};
    std::vector<std::uint64_t> blocks(journal.size / geometry->blockSize, 0);
    for (const Ext4Run& run : *runs)
        for (std::uint32_t i = 0; i < run.count && run.logical + i < blocks.size(); ++i)
            blocks[run.logical + i] = geometry->BlockOffset(run.physical + i);
    return blocks;
}

// SealJournal for a fixture's internal journal.
inline void SealFixtureJournal(std::vector<std::uint8_t>& image) {
    const std::vector<std::uint64_t> blocks = FixtureJournalBlocks(image);
    if (blocks.empty()) return;
    const std::uint32_t blockSize = 1024u << ByteView(image).Le32(1024 + 0x18);
    SealJournal(image, blockSize, [&](std::uint64_t j) { return blocks[j]; });
}

}  // namespace kestrova::testing
