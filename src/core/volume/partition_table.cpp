/*
 * Turns the first sector of a disk into a list of partitions with notes on whatever is odd about
 * them. The sector decides the path: a volume's boot sector or a short read gives an empty table,
 * a plain MBR goes to the MBR reader, and the rest goes to the GPT reader. Partitions pass through
 * a shared helper that fits them to the disk's size, and are then sorted by number and checked for
 * overlaps. Separate lookup tables give partition types a readable name.
 */
#include "volume/partition_table.h"

#include <algorithm>
#include <string>

#include "volume/partition_readers.h"

namespace kestrova {

namespace partition_detail {

Result<std::vector<std::uint8_t>> ReadBytes(Volume& disk, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    auto read = disk.ReadAt(offset, bytes);
    if (!read.ok()) return read.error();
    // Shrinking to the count read lets callers recognise the disk's end by a size below length.
    bytes.resize(read.value());
    return bytes;
}

void AddPartition(PartitionTable& table, std::uint64_t diskSize, Partition partition) {
    std::string name = "partition " + std::to_string(partition.number);
    if (partition.start >= diskSize) {
        table.notes.push_back(name + " starts past the disk's end (" + std::to_string(diskSize) + " bytes); refused");
        return;
    }
    // Comparing with the room left, rather than adding start and size, cannot overflow; the check
    // above keeps the subtraction from wrapping. On a disk of 1000 bytes, a partition at 900 with
    // size 200 is cut to 100.
    if (partition.size > diskSize - partition.start) {
        partition.size = diskSize - partition.start;
        partition.clipped = true;
        table.notes.push_back(name + " runs past the disk's end; only its first " + std::to_string(partition.size) +
                              " bytes are on the disk");
    }
    table.partitions.push_back(std::move(partition));
}

}  // namespace partition_detail

namespace {

// Volumes that share bytes: a sign of a damaged or hand-edited table. Extended partitions
// hold their logical partitions by design and are left out.
void NoteOverlaps(PartitionTable& table) {
    std::vector<const Partition*> volumes;
    for (const Partition& partition : table.partitions)
        if (!partition.extended && partition.size != 0) volumes.push_back(&partition);
    std::sort(volumes.begin(), volumes.end(),
              [](const Partition* a, const Partition* b) { return a->start < b->start; });
    // Comparing neighbours alone would miss overlaps: with volumes at 0-100, 10-20 and 50-60, the
    // third is clear of the second but still inside the first.
    const Partition* reaching = nullptr;  // the partition that ends last among those seen
    for (const Partition* partition : volumes) {
        if (reaching != nullptr && partition->start < reaching->start + reaching->size)
            table.notes.push_back("partitions " + std::to_string(reaching->number) + " and " +
                                  std::to_string(partition->number) + " overlap");
        if (reaching == nullptr || partition->start + partition->size > reaching->start + reaching->size)
            reaching = partition;
    }
}

// One such entry in any of the four slots is enough, so an MBR that lists ordinary partitions
// beside it is also read as GPT.
bool HasProtectiveEntry(ByteView mbr) {
    for (const MbrEntry& entry : DecodeMbrEntries(mbr))
        if (entry.type == kMbrTypeGptProtective) return true;
    return false;
}

}  // namespace

// The pointer refers into partitions, so it is good only until that vector changes; null when no
// partition has the number.
const Partition* PartitionTable::Find(unsigned number) const {
    for (const Partition& partition : partitions)
        if (partition.number == number) return &partition;
    return nullptr;
}

Result<PartitionTable> ReadPartitionTable(Volume& disk) {
    using namespace partition_detail;
    PartitionTable table;
    auto first = ReadBytes(disk, 0, kMbrSectorSize);
    if (!first.ok()) return first.error();
    ByteView mbr(*first);
    // A volume's boot sector can end in the same 0x55AA signature, so it is ruled out before its
    // bytes are taken for entries.
    if (mbr.size() < kMbrSectorSize || IsVolumeBootSector(mbr)) return table;
    bool isMbr = LooksLikeMbr(mbr);
    // Without a valid MBR a GPT is still looked for, and finding one adds a note. If neither
    // exists the table stays empty, whereas a protective entry with no GPT behind it is an error.
    if (!isMbr || HasProtectiveEntry(mbr)) {
        auto gpt = ReadGptPartitions(disk, table);
        if (!gpt.ok()) return gpt.error();
        if (gpt.value() && !isMbr) table.notes.push_back("the GPT has no protective MBR in front of it");
        if (!gpt.value() && isMbr)
            return SystemError(kDamagedTableError,
                               "the protective MBR announces a GPT, but there is no GPT header at sector 1 "
                               "(512- or 4096-byte sectors) nor at the disk's end");
    } else {
        if (auto read = ReadMbrPartitions(disk, mbr, table); !read.ok()) return read.error();
    }
    // Logical partitions are added while their extended partition is read, so one in slot 2 can
    // give the order 1, 2, 5, 6, 3; sorting makes it 1, 2, 3, 5, 6.
    std::stable_sort(table.partitions.begin(), table.partitions.end(),
                     [](const Partition& a, const Partition& b) { return a.number < b.number; });
    NoteOverlaps(table);
    return table;
}

namespace {

struct MbrTypeName {
    std::uint8_t type;
    const char* name;
};

constexpr MbrTypeName kMbrTypeNames[] = {
    {0x01, "FAT12"},
    {0x04, "FAT16 <32M"},
    {0x05, "Extended"},
    {0x06, "FAT16"},
    {0x07, "HPFS/NTFS/exFAT"},
    {0x0B, "W95 FAT32"},
    {0x0C, "W95 FAT32 (LBA)"},
    {0x0E, "W95 FAT16 (LBA)"},
    {0x0F, "W95 Extended (LBA)"},
    {0x11, "Hidden FAT12"},
    {0x14, "Hidden FAT16 <32M"},
    {0x16, "Hidden FAT16"},
    {0x17, "Hidden HPFS/NTFS"},
    {0x1B, "Hidden W95 FAT32"},
    {0x1C, "Hidden W95 FAT32 (LBA)"},
    {0x1E, "Hidden W95 FAT16 (LBA)"},
    {0x27, "Hidden NTFS WinRE"},
    {0x42, "Windows dynamic disk"},
    {0x82, "Linux swap"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x8E, "Linux LVM"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA8, "Darwin UFS"},
    {0xAF, "HFS / HFS+"},
    {0xEE, "GPT"},
    {0xEF, "EFI (FAT-12/16/32)"},
    {0xFD, "Linux raid autodetect"},
};

struct GptTypeName {
    const char* guid;
    const char* name;
};

constexpr GptTypeName kGptTypeNames[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Microsoft LDM metadata"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Microsoft LDM data"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
    {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD data"},
};

std::string HexByte(std::uint8_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("0x") + kHex[value >> 4] + kHex[value & 0x0F];
}

}  // namespace

// A known type gives its code and name, as in "0x07 HPFS/NTFS/exFAT"; an unknown one gives the
// code alone. GUIDs are compared as exact text, so the entries in kGptTypeNames must match the
// case and layout FormatGuid writes.
std::string DescribePartitionType(PartitionScheme scheme, const Partition& partition) {
    if (scheme == PartitionScheme::Gpt) {
        std::string guid = FormatGuid(partition.typeGuid);
        for (const GptTypeName& known : kGptTypeNames)
            if (guid == known.guid) return guid + " " + known.name;
        return guid;
    }
    std::string text = HexByte(partition.mbrType);
    for (const MbrTypeName& known : kMbrTypeNames)
        if (known.type == partition.mbrType) return text + " " + known.name;
    return text;
}

}  // namespace kestrova
