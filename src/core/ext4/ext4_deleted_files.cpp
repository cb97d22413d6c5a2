#include "ext4/ext4_deleted_files.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "base/text.h"
#include "ext4/ext4_checksum.h"
#include "ext4/ext4_inline.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_block_map.h"
#include "ext4/ext_deleted_inodes.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kRootInode = 2;
constexpr std::size_t kEntryHeader = 8;
constexpr std::uint32_t kNoFolder = 0;  // of an inode whose name was not found
constexpr std::uint8_t kTypeRegular = 1;
constexpr std::uint8_t kTypeDirectory = 2;
constexpr std::uint8_t kTypeMax = 7;
constexpr int kMaxFolderDepth = 64;

struct Entry {
    std::uint32_t inode = 0;
    std::uint8_t type = 0;
    std::string name;
    std::uint64_t where = 0;  // the entry's byte offset on the volume
    bool inGap = false;       // left in a rec_len gap: a deleted entry as kernels before 5.14 left it
    bool damaged = false;     // read from an inline folder's inode copy that fails its checksum
};

constexpr std::size_t EntrySpan(std::size_t nameLength) { return (kEntryHeader + nameLength + 3) / 4 * 4; }

// The entry at at, when it makes sense as one within limit bytes of the block: an inode of the
// volume, a name without NUL or '/', a known file type, a rec_len that holds its name.
std::optional<Entry> SensibleEntry(ByteView block, std::size_t at, std::size_t limit, std::uint64_t where,
                                   std::uint32_t inodesCount) {
    if (limit - at < kEntryHeader) return std::nullopt;
    const std::uint32_t inode = block.Le32(at);
    const std::uint16_t recordLength = block.Le16(at + 4);
    const std::uint8_t nameLength = block.Le8(at + 6), type = block.Le8(at + 7);
    if (inode == 0 || inode > inodesCount || nameLength == 0 || type == 0 || type > kTypeMax) return std::nullopt;
    if (EntrySpan(nameLength) > limit - at || recordLength < kEntryHeader + nameLength || recordLength % 4 != 0)
        return std::nullopt;
    const ByteView name = block.Sub(at + kEntryHeader, nameLength);
    std::string text(reinterpret_cast<const char*>(name.data()), name.size());
    if (text.find('\0') != std::string::npos || text.find('/') != std::string::npos) return std::nullopt;
    return Entry{inode, type, std::move(text), where + at, true};
}

// The deleted entries left in the bytes [from, to) past a live entry's name: an old kernel removed
// an entry by adding its rec_len to the previous one's, its inode number and name left in place.
void GapEntries(ByteView block, std::size_t from, std::size_t to, std::uint64_t where, std::uint32_t inodesCount,
                std::vector<Entry>& entries) {
    for (std::size_t at = from; to - at >= kEntryHeader;) {
        auto entry = SensibleEntry(block, at, to, where, inodesCount);
        if (!entry) {
            at += 4;
            continue;
        }
        const std::size_t recordLength = block.Le16(at + 4);
        at += recordLength <= to - at ? recordLength : EntrySpan(entry->name.size());
        entries.push_back(std::move(*entry));
    }
}

// The entries of a block read as a linear directory block (an htree block's leaves read so), the
// deleted ones in rec_len gaps among them: nothing unless every rec_len chains through the block
// exactly and each live entry makes sense. A folder's first block (its "." first) is what a
// logged copy is known by; a live folder's other blocks are read with firstBlockOnly false.
std::optional<std::vector<Entry>> DirectoryEntries(ByteView block, std::uint64_t where, std::uint32_t inodesCount,
                                                   bool firstBlockOnly = true) {
    std::vector<Entry> entries;
    for (std::size_t at = 0; at < block.size();) {
        const std::uint32_t inode = block.Le32(at);
        const std::uint16_t recordLength = block.Le16(at + 4);
        const std::uint8_t nameLength = block.Le8(at + 6), type = block.Le8(at + 7);
        if (recordLength < kEntryHeader || recordLength % 4 != 0 || recordLength > block.size() - at)
            return std::nullopt;
        // The checksum tail of metadata_csum: a 12-byte entry of inode 0, type 0xDE.
        const bool tail = inode == 0 && nameLength == 0 && type == 0xDE && recordLength == 12;
        std::size_t used = kEntryHeader;
        if (!tail && inode != 0) {
            if (nameLength == 0 || kEntryHeader + nameLength > recordLength || type > kTypeMax || inode > inodesCount)
                return std::nullopt;
            const ByteView name = block.Sub(at + kEntryHeader, nameLength);
            std::string text(reinterpret_cast<const char*>(name.data()), name.size());
            if (text.find('\0') != std::string::npos || text.find('/') != std::string::npos) return std::nullopt;
            entries.push_back({inode, type, std::move(text), where + at});
            used = std::min<std::size_t>(EntrySpan(nameLength), recordLength);
        } else if (!tail) {
            // A removed entry whose inode number was cleared (a block's first, or wiped since 5.14).
            used = std::min<std::size_t>(EntrySpan(nameLength), recordLength);
        }
        if (!tail) GapEntries(block, at + used, at + recordLength, where, inodesCount, entries);
        at += recordLength;
    }
    if (firstBlockOnly && (entries.empty() || entries[0].inGap || entries[0].name != ".")) return std::nullopt;
    return entries;
}

std::optional<std::vector<std::uint8_t>> ReadBytes(Volume& volume, std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    auto read = volume.ReadAt(offset, bytes);
    if (!read.ok() || read.value() < size) return std::nullopt;
    return bytes;
}

// The entries of an inline folder's inode (bytes, lying at where on the volume), from both of its
// areas, deleted ones in rec_len gaps among them; an area whose rec_len chain does not hold gives
// none.
std::vector<Entry> InlineFolderEntries(ByteView bytes, std::uint64_t where, std::uint32_t inodesCount) {
    std::vector<Entry> entries;
    Ext4InlineArea areas[2];
    Ext4InlineFolderAreas(bytes, areas);
    for (const Ext4InlineArea& area : areas) {
        if (area.size == 0) continue;
        auto found = DirectoryEntries(bytes.Sub(area.offset, area.size), where + area.offset, inodesCount, false);
        if (found) entries.insert(entries.end(), found->begin(), found->end());
    }
    return entries;
}

// A logged inode copy, by where it lies: read again when its row is made, so that a journal of
// many inode-table blocks costs a map node per inode, not its bytes.
struct InodeCopy {
    std::uint32_t sequence = 0;
    std::uint64_t where = 0;  // 0: none yet
    bool damaged = false;     // fails its checksum
};

// Whether a copy from transaction sequence replaces kept: a copy that holds its checksum is
// preferred to any that fails it, then the newer.
bool Replaces(const InodeCopy& kept, std::uint32_t sequence, bool damaged) {
    if (kept.where == 0) return true;
    if (kept.damaged != damaged) return kept.damaged;
    return sequence >= kept.sequence;
}

// The generations each folder inode had in the copies that hold their checksums (and live).
using FolderGenerations = std::map<std::uint32_t, std::set<std::uint32_t>>;

// The logged copies of folder blocks, by the folder each belongs to, whose checksum tail holds for
// none of that folder's generations: their entries are listed, with a reason. Empty on a volume
// without metadata_csum, or for blocks without a tail.
std::set<std::uint64_t> FolderBlocksFailingChecksums(Volume& volume, const Ext4Geometry& geometry,
                                                     const std::vector<std::pair<std::uint64_t, std::uint32_t>>& copies,
                                                     const FolderGenerations& generations) {
    std::set<std::uint64_t> failing;
    if (!geometry.checksums) return failing;
    std::vector<std::uint8_t> block(geometry.blockSize);
    for (const auto& [offset, folder] : copies) {
        auto read = volume.ReadAt(offset, block);
        if (!read.ok() || read.value() < block.size()) continue;
        const auto found = generations.find(folder);
        bool holds = false, judged = false;
        for (const std::uint32_t generation : found != generations.end() ? found->second : std::set<std::uint32_t>{}) {
            const auto check =
                Ext4FolderBlockChecksumHolds(Ext4InodeSeed(geometry.checksumSeed, folder, generation), block);
            judged = judged || check.has_value();
            holds = holds || check.value_or(false);
        }
        // Without a generation of its folder that can be trusted, the block is not judged.
        if (judged && !holds) failing.insert(offset);
    }
    return failing;
}

// Whether inode number's bytes can be trusted: they hold their checksum, or the volume keeps none.
bool InodeHolds(const Ext4Geometry& geometry, std::uint64_t number, ByteView bytes) {
    return !geometry.checksums ||
           Ext4InodeChecksumHolds(geometry.checksumSeed, static_cast<std::uint32_t>(number), bytes);
}

// An inline file's bytes as a layout: i_block's first, then the system.data value's, size of them
// in all (fewer when the attribute holds fewer: the copier says the file ends early).
FileLayout InlineLayout(ByteView inodeBytes, std::uint64_t size) {
    FileLayout layout;
    layout.realSize = size;
    const ByteView head = inodeBytes.Sub(0x28, 60);
    const std::size_t inBlock = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
    layout.AddLiteral(head.Sub(0, inBlock));
    const ByteView tail = Ext4InlineDataTail(inodeBytes);
    if (size > inBlock)
        layout.AddLiteral(tail.Sub(0, static_cast<std::size_t>(std::min<std::uint64_t>(size - inBlock, tail.size()))));
    return layout;
}

// The runs of a regular file's inode copy as a layout of size bytes: holes between runs, an
// unwritten run as zeros, nothing past size.
std::optional<FileLayout> LayoutOfRuns(const Ext4Geometry& geometry, std::vector<Ext4Run> runs, std::uint64_t size) {
    std::sort(runs.begin(), runs.end(), [](const Ext4Run& a, const Ext4Run& b) { return a.logical < b.logical; });
    FileLayout layout;
    layout.realSize = size;
    std::uint64_t done = 0;
    for (const Ext4Run& run : runs) {
        const std::uint64_t start = run.logical * geometry.blockSize;
        if (start < done) return std::nullopt;  // overlapping runs: no file's tree
        if (start >= size) break;
        if (start > done) layout.AddHole(start - done);
        const std::uint64_t length =
            std::min<std::uint64_t>(std::uint64_t{run.count} * geometry.blockSize, size - start);
        if (run.unwritten)
            layout.AddZeros(length);
        else
            layout.AddData(geometry.BlockOffset(run.physical), length);
        done = start + length;
    }
    if (done < size) layout.AddHole(size - done);
    return layout;
}

// The blocks of a live folder (its extents' written blocks, at most limit of them).
std::vector<std::uint64_t> LiveFolderBlocks(Volume& volume, const Ext4Geometry& geometry, const Ext4Inode& folder,
                                            std::uint64_t limit) {
    std::vector<std::uint64_t> blocks;
    if (!folder.IsDirectory() || !HasFileBlocks(folder)) return blocks;
    const auto runs = ReadExtFileRuns(volume, geometry, folder);
    if (!runs) return blocks;
    for (const Ext4Run& run : *runs)
        for (std::uint32_t i = 0; i < run.count && !run.unwritten && blocks.size() < limit; ++i)
            blocks.push_back(run.physical + i);
    return blocks;
}

// A row's written blocks, for telling which rows claim the same free blocks.
struct RowBlocks {
    std::size_t row = 0;
    std::uint32_t inode = 0;
    std::uint32_t sequence = 0;  // of the transaction its inode copy was logged in
    std::vector<Ext4Run> runs;
    std::uint64_t freeBlocks = 0;
};

// A free block two rows of different inodes claim was last given to the one whose inode copy is
// newer: for the older row it is not free. The pairs compared are bounded, so that a journal of
// hostile copies all naming the same blocks ends the comparison.
void LowerForBlocksOfNewerRows(const std::vector<RowBlocks>& claims, const Ext4BlockInUse& inUse,
                               std::vector<FoundFile>& rows) {
    struct Span {
        std::uint64_t start = 0, end = 0;
        std::size_t claim = 0;
    };
    std::vector<Span> spans;
    for (std::size_t index = 0; index < claims.size(); ++index)
        for (const Ext4Run& run : claims[index].runs) spans.push_back({run.physical, run.physical + run.count, index});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<std::vector<std::uint64_t>> taken(claims.size());
    std::uint64_t budget = std::uint64_t{1} << 22;
    for (std::size_t i = 0; i < spans.size() && budget > 0; ++i) {
        for (std::size_t j = i + 1; j < spans.size() && spans[j].start < spans[i].end && budget > 0; ++j) {
            const RowBlocks &a = claims[spans[i].claim], &b = claims[spans[j].claim];
            if (a.inode == b.inode || a.sequence == b.sequence) continue;
            const std::size_t older = a.sequence < b.sequence ? spans[i].claim : spans[j].claim;
            const std::uint64_t end = std::min(spans[i].end, spans[j].end);
            for (std::uint64_t block = spans[j].start; block < end && budget > 0; ++block, --budget)
                if (!inUse(block)) taken[older].push_back(block);
        }
    }
    for (std::size_t index = 0; index < claims.size(); ++index) {
        std::vector<std::uint64_t>& blocks = taken[index];
        if (blocks.empty()) continue;
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        std::uint64_t total = 0;
        for (const Ext4Run& run : claims[index].runs) total += run.count;
        const std::uint64_t free =
            claims[index].freeBlocks - std::min<std::uint64_t>(claims[index].freeBlocks, blocks.size());
        FoundFile& row = rows[claims[index].row];
        row.conditionPercent = static_cast<std::int8_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(row.conditionPercent), free * 100 / total));
    }
}

}  // namespace

namespace {

// A deleted file's tree as its scan read it: the volume's blocks first; only when one of them is
// no node of the tree (freed and reused) or fails its checksum, the journal's copies too, as the
// scan had them at hand. The journal is swept for the first such file of the opened volume only.
std::optional<std::vector<Ext4Run>> ReadFileTree(Volume& volume, const Ext4Geometry& geometry, std::uint32_t number,
                                                 const Ext4Inode& inode, ExtJournalCopies& journal) {
    Ext4TreeReading reading;
    if (geometry.checksums) reading.inodeSeed = Ext4InodeSeed(geometry.checksumSeed, number, inode.generation);
    auto runs = ReadExt4Extents(volume, geometry, inode.blockArea, &reading);
    if (runs && !reading.damaged) return runs;
    Ext4TreeReading throughJournal{reading.inodeSeed, journal.Copies()};
    return ReadExt4Extents(volume, geometry, inode.blockArea, &throughJournal);
}

}  // namespace

std::vector<FoundFile> FindExt4DeletedFiles(Volume& volume, const Ext4Geometry& geometry,
                                            const std::vector<Ext4GroupBitmap>& groups,
                                            const std::vector<Ext4LoggedBlock>& logged, const Ext4BlockInUse& inUse) {
    std::vector<FoundFile> rows;
    if (logged.empty() && geometry.kind == FileSystemKind::Ext4) return rows;
    const ExtBlockCopies copies = ExtLoggedCopies(logged);
    FolderGenerations folderGenerations;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> folderBlockCopies;  // copy offset, folder
    std::set<std::uint64_t> damagedLiveFolderBlocks;

    // Which inodes each inode-table block holds.
    const std::uint64_t perBlock = geometry.blockSize / geometry.inodeSize;
    const std::uint64_t tableBlocks = (std::uint64_t{geometry.inodesPerGroup} + perBlock - 1) / perBlock;
    std::map<std::uint64_t, std::uint32_t> tableStarts;  // first block -> group
    for (std::uint32_t group = 0; group < groups.size(); ++group)
        if (groups[group].inodeTable != 0) tableStarts[groups[group].inodeTable] = group;
    auto firstInodeOf = [&](std::uint64_t block) -> std::optional<std::uint64_t> {
        auto found = tableStarts.upper_bound(block);
        if (found == tableStarts.begin()) return std::nullopt;
        --found;
        if (block - found->first >= tableBlocks) return std::nullopt;
        return std::uint64_t{found->second} * geometry.inodesPerGroup + (block - found->first) * perBlock + 1;
    };

    std::map<std::uint32_t, InodeCopy> newestWithExtents, newestFolderCopy;
    std::vector<std::pair<Ext4LoggedBlock, std::vector<Entry>>> laterBlocks;
    std::map<std::uint64_t, std::uint32_t> folderOfBlock;
    std::map<std::tuple<std::uint32_t, std::string, std::uint32_t>, std::pair<std::uint32_t, Entry>> names;
    std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> folders;  // folder inode -> (name, parent)
    std::vector<std::uint8_t> block(geometry.blockSize);
    for (const Ext4LoggedBlock& copy : logged) {
        auto read = volume.ReadAt(copy.copyOffset, block);
        if (!read.ok() || read.value() < block.size()) continue;
        const ByteView bytes(block);
        if (const auto first = firstInodeOf(copy.fsBlock)) {
            for (std::uint64_t slot = 0; slot < perBlock; ++slot) {
                const std::uint64_t number = *first + slot;
                if (number > geometry.inodesCount) break;
                const ByteView inodeBytes = bytes.Sub(slot * geometry.inodeSize, geometry.inodeSize);
                const Ext4Inode inode = DecodeExt4Inode(inodeBytes);
                if (!inode.IsRegular() && !inode.IsDirectory()) continue;
                const bool damaged = !InodeHolds(geometry, number, inodeBytes);
                if (inode.IsDirectory() && !damaged)
                    folderGenerations[static_cast<std::uint32_t>(number)].insert(inode.generation);
                if (inode.IsDirectory() && inode.HasInlineData()) {
                    // A small folder's entries in its inode: known as the folder's by its number.
                    const auto folder = static_cast<std::uint32_t>(number);
                    for (Entry& entry : InlineFolderEntries(inodeBytes, copy.copyOffset + slot * geometry.inodeSize,
                                                            geometry.inodesCount)) {
                        entry.damaged = damaged;
                        if (entry.type == kTypeDirectory) folders[entry.inode] = {entry.name, folder};
                        auto& kept = names[{folder, entry.name, entry.inode}];
                        if (kept.second.where == 0 || copy.sequence >= kept.first) kept = {copy.sequence, entry};
                    }
                    continue;
                }
                const bool hasData = inode.HasInlineData() ? inode.IsRegular() : HasFileBlocks(inode);
                if (!hasData || inode.size == 0) continue;
                InodeCopy& kept =
                    (inode.IsRegular() ? newestWithExtents : newestFolderCopy)[static_cast<std::uint32_t>(number)];
                if (Replaces(kept, copy.sequence, damaged))
                    kept = {copy.sequence, copy.copyOffset + slot * geometry.inodeSize, damaged};
            }
            continue;
        }
        const auto entries = DirectoryEntries(bytes, copy.copyOffset, geometry.inodesCount);
        if (!entries) {
            // Perhaps a folder's later block (or an htree leaf): known by the folder whose extents
            // name it, once those are known.
            auto later = DirectoryEntries(bytes, copy.copyOffset, geometry.inodesCount, false);
            if (later && !later->empty()) laterBlocks.push_back({copy, std::move(*later)});
            continue;
        }
        if (entries->size() < 2) continue;
        const std::uint32_t folder = (*entries)[0].inode, parent = (*entries)[1].inode;
        folderBlockCopies.push_back({copy.copyOffset, folder});
        for (const Entry& entry : *entries) {
            if (entry.name == "." || entry.name == "..") continue;
            if (entry.type == kTypeDirectory) folders[entry.inode] = {entry.name, folder};
            auto& kept = names[{folder, entry.name, entry.inode}];
            if (kept.second.where == 0 || copy.sequence >= kept.first) kept = {copy.sequence, entry};
        }
        (void)parent;
    }

    std::vector<std::uint32_t> deletedFolders;
    // A block-mapped volume's deleted inodes may keep their pointers in the table itself (as ext2
    // drivers left them): each is a copy, older than any the journal logged.
    if (geometry.kind != FileSystemKind::Ext4)
        for (ExtDeletedInode& deleted : FindExtDeletedInodes(volume, geometry, groups)) {
            if (DecodeExt4Inode(deleted.bytes).IsDirectory())
                deletedFolders.push_back(deleted.number);
            else if (!newestWithExtents.contains(deleted.number))
                newestWithExtents[deleted.number] = {0, deleted.where, false};
        }

    // The live folders, walked from the root: their deleted entries left in rec_len gaps, and the
    // names of live folders that no logged copy holds. A live gap entry is the newest word on its
    // name. The walk reads each folder once and at most a volume's worth of blocks in all.
    constexpr std::uint32_t kLive = UINT32_MAX;
    // Deleted folders that kept their pointers are walked after the live tree (its names of
    // them come first); one whose name no folder holds is named by its number under its parent.
    std::vector<std::uint32_t> toVisit(deletedFolders.rbegin(), deletedFolders.rend());
    toVisit.push_back(kRootInode);
    std::set<std::uint32_t> visited;
    std::uint64_t blockBudget = geometry.blockCount;
    while (!toVisit.empty() && blockBudget > 0) {
        const std::uint32_t folder = toVisit.back();
        toVisit.pop_back();
        if (!visited.insert(folder).second) continue;
        const auto at = Ext4InodeOffset(geometry, groups, folder);
        const auto bytes = at ? ReadBytes(volume, *at, geometry.inodeSize) : std::nullopt;
        if (!bytes) continue;
        // A deleted folder whose inode kept its pointers (ext2's) is read where its blocks are
        // still free: its removed entries are left in its rec_len gaps.
        const Ext4Inode folderInode = DecodeExt4Inode(*bytes);
        if (InodeHolds(geometry, folder, *bytes)) folderGenerations[folder].insert(folderInode.generation);
        if (folderInode.IsDirectory() && folderInode.InUse() && folderInode.HasInlineData())
            for (const Entry& entry : InlineFolderEntries(*bytes, *at, geometry.inodesCount)) {
                if (entry.type == kTypeDirectory) {
                    folders.emplace(entry.inode, std::make_pair(entry.name, folder));
                    if (!entry.inGap) toVisit.push_back(entry.inode);
                }
                if (entry.inGap) names[{folder, entry.name, entry.inode}] = {kLive, entry};
            }
        for (const std::uint64_t number : LiveFolderBlocks(volume, geometry, folderInode, blockBudget)) {
            --blockBudget;
            if (!folderInode.InUse() && inUse(number)) continue;
            folderOfBlock[number] = folder;
            const std::uint64_t offset = geometry.BlockOffset(number);
            auto read = volume.ReadAt(offset, block);
            if (!read.ok() || read.value() < block.size()) continue;
            if (geometry.checksums && !Ext4FolderBlockChecksumHolds(
                                           Ext4InodeSeed(geometry.checksumSeed, folder, folderInode.generation), block)
                                           .value_or(true))
                damagedLiveFolderBlocks.insert(offset);
            const auto entries = DirectoryEntries(ByteView(block), offset, geometry.inodesCount, false);
            if (!entries) continue;
            for (const Entry& entry : *entries) {
                if (entry.name == ".." && !entry.inGap && entry.inode != folder)
                    folders.emplace(folder, std::make_pair("(folder " + std::to_string(folder) + ")", entry.inode));
                if (entry.name == "." || entry.name == ".." || entry.inode == folder) continue;
                if (entry.type == kTypeDirectory) {
                    folders.emplace(entry.inode, std::make_pair(entry.name, folder));
                    toVisit.push_back(entry.inode);
                }
                if (entry.inGap) names[{folder, entry.name, entry.inode}] = {kLive, entry};
            }
        }
    }

    // The logged folder blocks that are not a folder's first: the live folders' extents, then
    // the newest logged copy of each folder inode, say whose they are.
    for (const auto& [number, copy] : newestFolderCopy) {
        const auto bytes = ReadBytes(volume, copy.where, geometry.inodeSize);
        if (!bytes) continue;
        const auto runs = ReadExtFileRuns(volume, geometry, DecodeExt4Inode(*bytes), copies);
        if (!runs) continue;
        for (const Ext4Run& run : *runs)
            for (std::uint32_t i = 0; i < run.count && blockBudget > 0; ++i, --blockBudget)
                folderOfBlock.emplace(run.physical + i, number);
    }
    for (const auto& [copy, entries] : laterBlocks) {
        const auto owner = folderOfBlock.find(copy.fsBlock);
        if (owner == folderOfBlock.end()) continue;
        folderBlockCopies.push_back({copy.copyOffset, owner->second});
        for (const Entry& entry : entries) {
            if (entry.name == "." || entry.name == "..") continue;
            if (entry.type == kTypeDirectory) folders.emplace(entry.inode, std::make_pair(entry.name, owner->second));
            auto& kept = names[{owner->second, entry.name, entry.inode}];
            if (kept.second.where == 0 || (kept.first != kLive && copy.sequence >= kept.first))
                kept = {copy.sequence, entry};
        }
    }

    auto folderPath = [&](std::uint32_t folder) -> std::u16string {
        if (folder == kNoFolder) return u"/(no name)";
        std::string path;
        for (int depth = 0; folder != kRootInode; ++depth) {
            auto found = folders.find(folder);
            if (found == folders.end() || depth >= kMaxFolderDepth)
                return FromUtf8("/(unknown folder " + std::to_string(folder) + ")" + path);
            path = "/" + found->second.first + path;
            folder = found->second.second;
        }
        return FromUtf8(path.empty() ? "/" : path);
    };

    // The deleted inodes no name was found for are listed too, under a folder that says so; their
    // entry is their inode copy.
    std::set<std::uint32_t> named;
    for (const auto& [key, value] : names) named.insert(std::get<2>(key));
    for (const auto& [number, copy] : newestWithExtents)
        if (!named.contains(number))
            names[{kNoFolder, "inode " + std::to_string(number), number}] = {
                copy.sequence, Entry{number, kTypeRegular, "inode " + std::to_string(number), copy.where, false}};

    std::vector<RowBlocks> claims;
    const std::set<std::uint64_t> damagedFolderBlocks = [&] {
        std::set<std::uint64_t> failing =
            FolderBlocksFailingChecksums(volume, geometry, folderBlockCopies, folderGenerations);
        failing.insert(damagedLiveFolderBlocks.begin(), damagedLiveFolderBlocks.end());
        return failing;
    }();
    for (const auto& [key, value] : names) {
        const Entry& entry = value.second;
        if (entry.type == kTypeDirectory) continue;
        const auto found = newestWithExtents.find(entry.inode);
        if (found == newestWithExtents.end()) continue;
        const auto liveAt = Ext4InodeOffset(geometry, groups, entry.inode);
        if (!liveAt) continue;
        const auto liveBytes = ReadBytes(volume, *liveAt, geometry.inodeSize);
        if (!liveBytes) continue;
        const Ext4Inode live = DecodeExt4Inode(*liveBytes);
        const auto copyBytes = ReadBytes(volume, found->second.where, geometry.inodeSize);
        if (!copyBytes) continue;
        const Ext4Inode inode = DecodeExt4Inode(*copyBytes);
        // A copy whose generation is not the live inode's is of an earlier file of that number;
        // one of the live file's own generation is a file still in use, renamed or moved. A live
        // inode that fails its checksum says neither.
        const bool liveHolds = InodeHolds(geometry, entry.inode, *liveBytes);
        const bool reused = liveHolds && live.generation != inode.generation;
        if (liveHolds && live.InUse() && !reused) continue;
        Ext4TreeReading reading;
        if (geometry.checksums) reading.inodeSeed = Ext4InodeSeed(geometry.checksumSeed, entry.inode, inode.generation);
        reading.olderCopies = copies;
        // An inline file's bytes are its inode copy's: no blocks to judge.
        auto runs = inode.HasInlineData() ? std::vector<Ext4Run>{}
                    : inode.HasExtents()  ? ReadExt4Extents(volume, geometry, inode.blockArea, &reading)
                                          : ReadExtFileRuns(volume, geometry, inode, copies);
        if (!runs) continue;
        std::uint64_t blocks = 0, free = 0;
        RowBlocks claim{rows.size(), entry.inode, found->second.sequence, {}, 0};
        for (const Ext4Run& run : *runs) {
            if (run.unwritten) continue;
            for (std::uint32_t i = 0; i < run.count; ++i) free += inUse(run.physical + i) ? 0u : 1u;
            blocks += run.count;
            claim.runs.push_back(run);
        }
        claim.freeBlocks = free;
        FoundFile row;
        row.fileSystem = geometry.kind;
        row.name = FromUtf8(entry.name);
        row.folder = folderPath(std::get<0>(key));
        row.size = inode.size;
        row.position = static_cast<std::int64_t>(found->second.where);
        row.entryPosition = static_cast<std::int64_t>(entry.where);
        row.unixTime = inode.mtime;
        row.hasUnixTime = true;
        row.time = LocalTimeOf(inode.mtime);
        std::uint64_t percent = blocks == 0 ? 100 : free * 100 / blocks;
        // The name's block failing its checksum leaves the data as its inode gives it; an inode
        // or tree failing its own may give other blocks than the file's.
        if (entry.damaged || damagedFolderBlocks.contains(entry.where - entry.where % geometry.blockSize))
            row.shortfall = RestoreShortfall::DamagedFolder;
        if (found->second.damaged || reading.damaged) {
            percent = std::min<std::uint64_t>(percent, 50);
            row.shortfall = RestoreShortfall::DamagedInode;
        }
        if (reused) {
            percent = std::min<std::uint64_t>(percent, 50);
            row.shortfall = RestoreShortfall::InodeReused;
        }
        // Without the user's key its blocks are ciphertext: listed, never given back as the file.
        if (inode.IsEncrypted()) {
            percent = 0;
            row.shortfall = RestoreShortfall::Encrypted;
        }
        row.conditionPercent = static_cast<std::int8_t>(percent);
        rows.push_back(std::move(row));
        claims.push_back(std::move(claim));
    }
    LowerForBlocksOfNewerRows(claims, inUse, rows);
    return rows;
}

std::vector<FoundFile> FindExt4DeletedFiles(Volume& volume, const Ext4Geometry& geometry,
                                            const std::vector<Ext4GroupBitmap>& groups, const Ext4BlockInUse& inUse) {
    return FindExt4DeletedFiles(volume, geometry, groups, ReadExt4JournalOf(volume, geometry, groups).copies, inUse);
}

std::optional<FileLayout> Ext4DeletedFileLayout(Volume& volume, const Ext4Geometry& geometry, const FoundFile& file,
                                                ExtJournalCopies& journal) {
    if (file.position <= 0 || file.entryPosition <= 0) return std::nullopt;
    const auto inodeBytes = ReadBytes(volume, static_cast<std::uint64_t>(file.position), geometry.inodeSize);
    if (!inodeBytes) return std::nullopt;
    const Ext4Inode inode = DecodeExt4Inode(*inodeBytes);
    if (!inode.IsRegular() || (!HasFileBlocks(inode) && !inode.HasInlineData()) || inode.size != file.size)
        return std::nullopt;
    // A row with no name found has its inode copy for an entry, and its number in its name.
    std::uint32_t number = 0;
    if (file.entryPosition != file.position) {
        const auto entryBytes = ReadBytes(volume, static_cast<std::uint64_t>(file.entryPosition), kEntryHeader + 255);
        if (!entryBytes) return std::nullopt;
        const ByteView entry(*entryBytes);
        const std::string name(reinterpret_cast<const char*>(entry.data()) + kEntryHeader, entry.Le8(6));
        if (FromUtf8(name) != file.name.view()) return std::nullopt;
        number = entry.Le32(0);
    } else {
        const std::string name = ToUtf8(file.name.view());
        if (name.starts_with("inode "))
            number = static_cast<std::uint32_t>(std::strtoul(name.c_str() + 6, nullptr, 10));
    }
    if (inode.IsEncrypted()) {
        FileLayout encrypted;
        encrypted.realSize = inode.size;
        encrypted.where = static_cast<std::uint64_t>(file.position);
        encrypted.shortfall = RestoreShortfall::Encrypted;
        return encrypted;
    }
    if (inode.HasInlineData()) {
        FileLayout inline_ = InlineLayout(*inodeBytes, inode.size);
        inline_.where = static_cast<std::uint64_t>(file.position);
        return inline_;
    }
    auto runs = inode.HasExtents() ? ReadFileTree(volume, geometry, number, inode, journal)
                                   : ReadExtFileRuns(volume, geometry, inode, ExtIndirectCopiesFor(inode, journal));
    if (!runs) return std::nullopt;
    auto layout = LayoutOfRuns(geometry, std::move(*runs), inode.size);
    if (layout) layout->where = static_cast<std::uint64_t>(file.position);
    return layout;
}

}  // namespace kestrova

namespace kestrova {

std::optional<std::vector<Ext4FolderEntry>> Ext4FolderFirstBlockEntries(ByteView block, std::uint64_t where,
                                                                        std::uint32_t inodesCount) {
    auto entries = DirectoryEntries(block, where, inodesCount);
    if (!entries) return std::nullopt;
    std::vector<Ext4FolderEntry> read;
    for (Entry& entry : *entries) read.push_back({entry.inode, entry.type, std::move(entry.name), entry.where});
    return read;
}

}  // namespace kestrova
