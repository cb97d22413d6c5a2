// Partition tables: the fixtures that sfdisk wrote, and hand-made tables for the damage no
// tool writes (EBR loops, absurd GPT counts, entries past the disk's end, boot sectors that
// end in 0x55AA like an MBR).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "support/fixtures.h"
#include "volume/fat_parameter_block.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"
#include "volume/partition_table.h"
#include "volume/range_volume.h"

namespace kestrova {
namespace {

using testing::FixtureImage;

// 1,048,576 bytes, which is 2048 sectors of 512, so a hand-made disk of this size has LBAs 0 to
// 2047.
constexpr std::uint64_t kMiB = 1u << 20;

// --- builders of hand-made disks ---

struct RawEntry {
    std::uint8_t type;
    // Counted from the disk's start in the MBR. In an EBR, a logical partition counts from that
    // EBR and a link from the start of the extended partition.
    std::uint32_t firstLba;
    std::uint32_t sectorCount;
    // Comes last so that most entries can leave it out; 0 is an inactive entry and 0x80 an active
    // one.
    std::uint8_t status = 0;
};

// Fills the table slots of one 512-byte sector in list order and signs it. Bytes that belong to no
// listed entry stay as they were, including the CHS fields, which remain zero on a fresh disk. The
// sector must lie within the disk, and at most four entries fit: a fifth would start at 446 + 4 *
// 16 = 510, on the signature.
void PutMbr(std::vector<std::uint8_t>& disk, std::uint64_t lba, std::initializer_list<RawEntry> entries) {
    std::span<std::uint8_t> sector = std::span(disk).subspan(lba * 512, 512);
    std::size_t slot = 0;
    for (const RawEntry& entry : entries) {
        std::size_t at = kMbrEntriesOffset + kMbrEntrySize * slot++;
        StoreLe(sector, at, entry.status, 1);
        StoreLe(sector, at + 4, entry.type, 1);
        StoreLe(sector, at + 8, entry.firstLba, 4);
        StoreLe(sector, at + 12, entry.sectorCount, 4);
    }
    // Written for an empty list too, which is how a test makes a signed sector with no entries
    // yet.
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// Takes the bytes by value, so a caller that passes an lvalue keeps its disk unchanged. The volume
// is gone when this returns, so the tests look at the table after its source has been destroyed.
Result<PartitionTable> Read(std::vector<std::uint8_t> bytes) {
    MemoryVolume disk(std::move(bytes));
    return ReadPartitionTable(disk);
}

// Matches a part of one note, so a test pins the words that matter and not the whole sentence or
// its place among the notes.
bool HasNote(const PartitionTable& table, const std::string& part) {
    return std::any_of(table.notes.begin(), table.notes.end(),
                       [&](const std::string& note) { return note.find(part) != std::string::npos; });
}

// Keeps the table's own order, so comparing the result checks the order of the partitions as well
// as which ones are there.
std::vector<unsigned> Numbers(const PartitionTable& table) {
    std::vector<unsigned> numbers;
    for (const Partition& partition : table.partitions) numbers.push_back(partition.number);
    return numbers;
}

// In on-disk order: the first three fields are little-endian and the last eight bytes are stored
// as read. A2 A0 D0 EB therefore prints as EBD0A0A2 and E5 B9 as B9E5.
const Guid kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

struct GptPart {
    std::uint64_t firstLba;
    // Inclusive, as GPT stores it: 40 to 99 is 60 sectors, not 59.
    std::uint64_t lastLba;
    std::u16string name;
};

// A GPT disk: protective MBR, header at LBA 1, entries at LBA 2, backup header at the last LBA
// (pointing at the same entries).
class GptDisk {
    unsigned sectorSize_;
    std::uint64_t sectors_;

public:
    // Writes the parts into slots 1, 2 and so on, each with the basic data type. The entries must
    // be in place before the headers, because each header stores a CRC of the entry array. The
    // count goes into the headers as given and isn't derived from the parts, so a test can claim
    // more or fewer slots than it fills.
    GptDisk(unsigned sectorSize, std::uint64_t sectors, std::vector<GptPart> parts, std::uint32_t count = 128,
            std::uint32_t entrySize = 128)
        : sectorSize_(sectorSize), sectors_(sectors), bytes(sectorSize * sectors) {
        // Covers LBA 1 to the last one. PutMbr signs bytes 510 and 511 whatever the sector size,
        // which is where an MBR ends on a 4096-byte sector too.
        PutMbr(bytes, 0, {{kMbrTypeGptProtective, 1, static_cast<std::uint32_t>(sectors - 1)}});
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Bounded by the entry size, so a name has to fit behind its offset of 56: in 128
            // bytes that is (128 - 56) / 2 = 36 UTF-16 units. A shorter name is ended by the zeros
            // already there.
            std::span<std::uint8_t> entry = Entries().subspan(i * entrySize, entrySize);
            std::copy(kBasicData.begin(), kBasicData.end(), entry.begin());
            StoreLe(entry, 32, parts[i].firstLba, 8);
            StoreLe(entry, 40, parts[i].lastLba, 8);
            for (std::size_t unit = 0; unit < parts[i].name.size(); ++unit)
                StoreLe(entry, 56 + 2 * unit, parts[i].name[unit], 2);
        }
        WriteHeader(1, sectors - 1, count, entrySize);
        WriteHeader(sectors - 1, 1, count, entrySize);
    }

    // A live view of the 92 bytes that the header CRC covers; a store through it changes the disk
    // and leaves that CRC stale until Rehash.
    std::span<std::uint8_t> Header(std::uint64_t lba) { return std::span(bytes).subspan(lba * sectorSize_, 92); }
    // The room for 128 entries of 128 bytes, 16384 bytes from LBA 2, whatever count and entry size
    // the headers claim. With 512-byte sectors it ends at sector 34, the first usable LBA that the
    // headers name.
    std::span<std::uint8_t> Entries() { return std::span(bytes).subspan(2 * sectorSize_, 128 * 128); }
    // Makes the header's CRC match after a test changed a field.
    void Rehash(std::uint64_t lba) {
        // The CRC is defined over the header with its own field zero, so the old value has to go
        // before the new one is computed.
        StoreLe(Header(lba), 16, 0, 4);
        // Runs over the 92 bytes of the view and ignores the size field at 12, so a header that
        // claims an absurd size can still be given a matching CRC.
        StoreLe(Header(lba), 16, Crc32Of(ByteView(Header(lba))), 4);
    }
    std::uint64_t lastLba() const { return sectors_ - 1; }

    // Open to the tests, which damage the disk in place and then pass a copy to Read.
    std::vector<std::uint8_t> bytes;

private:
    // Writes one header with its own LBA at 24 and the other header's at 32. Both point to the
    // entry array at LBA 2, so damaging an entry affects the primary and the backup alike.
    void WriteHeader(std::uint64_t lba, std::uint64_t alternate, std::uint32_t count, std::uint32_t entrySize) {
        std::span<std::uint8_t> header = Header(lba);
        std::copy_n("EFI PART", 8, header.begin());
        StoreLe(header, 8, 0x00010000, 4);
        StoreLe(header, 12, 92, 4);
        StoreLe(header, 24, lba, 8);
        StoreLe(header, 32, alternate, 8);
        StoreLe(header, 40, 34, 8);
        StoreLe(header, 48, sectors_ - 34, 8);
        StoreLe(header, 72, 2, 8);
        StoreLe(header, 80, count, 4);
        StoreLe(header, 84, entrySize, 4);
        // Limits the CRC to the 16384 bytes that exist, so a large count can't take first() past
        // the end of the view.
        std::size_t arrayBytes = std::min<std::size_t>(std::size_t{count} * entrySize, 128 * 128);
        StoreLe(header, 88, Crc32Of(ByteView(Entries().first(arrayBytes))), 4);
        // Has to come last: the header CRC covers the fields above, the array CRC at 88 among
        // them.
        Rehash(lba);
    }
};

// --- the fixtures ---

struct FixturePartition {
    unsigned number;
    // In sectors of 512 bytes from the disk's start, for logical partitions too; the test
    // multiplies by 512 to compare with the table's byte offsets.
    std::uint64_t startSector;
    std::uint64_t sectors;
    // The full text that DescribePartitionType gives. It also decides whether the partition is
    // expected to be flagged as extended.
    std::string type;
};

struct FixtureCase {
    std::string image;
    PartitionScheme scheme;
    std::vector<FixturePartition> partitions;
};

// Checks scheme, numbering, byte ranges and type text of each fixture. In disk-ext the extended
// partition is listed beside the logical ones it holds: it spans sectors 43008 to 196607, and
// partitions 5 to 7 lie inside it without a note about overlap.
TEST(PartitionTableTest, ReadsTheTablesThatSfdiskWrote) {
    const std::vector<FixtureCase> cases = {
        {"disk-mbr",
         PartitionScheme::Mbr,
         {{1, 2048, 49152, "0x07 HPFS/NTFS/exFAT"}, {2, 51200, 73728, "0x0c W95 FAT32 (LBA)"}}},
        {"disk-ext",
         PartitionScheme::Mbr,
         {{1, 2048, 40960, "0x07 HPFS/NTFS/exFAT"},
          {2, 43008, 153600, "0x05 Extended"},
          {5, 45056, 73728, "0x0c W95 FAT32 (LBA)"},
          {6, 120832, 40960, "0x07 HPFS/NTFS/exFAT"},
          {7, 163840, 8192, "0x83 Linux"}}},
        {"disk-gpt",
         PartitionScheme::Gpt,
         {{1, 2048, 40960, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 Microsoft basic data"},
          {2, 43008, 73728, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 Microsoft basic data"},
          {3, 116736, 8192, "0FC63DAF-8483-4772-8E79-3D69D8477DE4 Linux filesystem"}}},
    };
    for (const FixtureCase& fixture : cases) {
        SCOPED_TRACE(fixture.image);
        auto disk = FdVolume::Open(FixtureImage(fixture.image).string());
        ASSERT_TRUE(disk.ok());
        auto table = ReadPartitionTable(**disk);
        ASSERT_TRUE(table.ok()) << table.error().context;
        EXPECT_EQ(table->scheme, fixture.scheme);
        EXPECT_EQ(table->sectorSize, 512u);
        // The streamed part is evaluated only if the check fails, so front() isn't called on an
        // empty list.
        EXPECT_TRUE(table->notes.empty()) << table->notes.front();
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(table->partitions.size(), fixture.partitions.size());
        for (std::size_t i = 0; i < fixture.partitions.size(); ++i) {
            const Partition& got = table->partitions[i];
            const FixturePartition& want = fixture.partitions[i];
            EXPECT_EQ(got.number, want.number);
            EXPECT_EQ(got.start, want.startSector * 512);
            EXPECT_EQ(got.size, want.sectors * 512);
            EXPECT_EQ(DescribePartitionType(table->scheme, got), want.type);
            EXPECT_EQ(got.extended, want.type == "0x05 Extended");
            EXPECT_FALSE(got.clipped);
        }
    }
}

// The comparison is of whole strings, so the zero units that pad a name in its entry must not end
// up in the decoded text.
TEST(PartitionTableTest, GptNamesAreDecodedFromUtf16) {
    auto disk = FdVolume::Open(FixtureImage("disk-gpt").string());
    ASSERT_TRUE(disk.ok());
    auto table = ReadPartitionTable(**disk);
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table->partitions.size(), 3u);
    EXPECT_EQ(table->partitions[0].name, u"Windows data");
    EXPECT_EQ(table->partitions[1].name, u"USB stick");
}

// A volume's own boot sector ends in 0x55AA too; its boot code at 446 is not a table.
TEST(PartitionTableTest, AVolumeBootSectorIsNotAPartitionTable) {
    auto disk = FdVolume::Open(FixtureImage("disk-mbr").string());
    ASSERT_TRUE(disk.ok());
    for (std::uint64_t startSector : {2048u, 51200u}) {  // the NTFS and the FAT32 partition
        // 24 MiB is all of the NTFS partition (49152 sectors) but only the front of the FAT32 one
        // (73728 sectors, 36 MiB). The boot sector is at offset 0 of the range in both cases.
        RangeVolume volume(**disk, startSector * 512, 24 * kMiB);
        auto table = ReadPartitionTable(volume);
        ASSERT_TRUE(table.ok());
        EXPECT_EQ(table->scheme, PartitionScheme::None) << startSector;
    }
    // A FAT16 boot sector (4975 clusters of 4 sectors) whose boot code happens to read as a
    // plausible entry.
    std::vector<std::uint8_t> fat16(kMiB);
    // Goes in first; the boot sector fields set below lie ahead of the entries at 446, so the
    // entry and the signature survive.
    PutMbr(fat16, 0, {{0x06, 1, 100}});
    fat16[0] = 0xEB;
    StoreLe(fat16, fat_bpb::kBytesPerSector, 512, 2);
    StoreLe(fat16, fat_bpb::kSectorsPerCluster, 4, 1);
    StoreLe(fat16, fat_bpb::kReservedSectors, 1, 2);
    StoreLe(fat16, fat_bpb::kNumberOfFats, 2, 1);
    StoreLe(fat16, fat_bpb::kRootEntryCount, 512, 2);
    // Gives the cluster count: 20000 sectors less 1 reserved, 2 * 32 for the FATs and 32 for the
    // root directory (512 entries of 32 bytes) leave 19903, and 19903 / 4 is 4975, within the
    // FAT16 range. The image holds only 2048 of these sectors, and the answer must still be None.
    StoreLe(fat16, fat_bpb::kTotalSectors16, 20000, 2);
    StoreLe(fat16, fat_bpb::kSectorsPerFat16, 32, 2);
    auto table = Read(fat16);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table->scheme, PartitionScheme::None);
}

// Three ways to have no table: no signature, a signed sector whose entry has a status that is
// neither 0x00 nor 0x80, and a disk shorter than one sector. Each is a successful read with scheme
// None, not an error.
TEST(PartitionTableTest, SectorsThatAreNoTableGiveNone) {
    std::vector<std::uint8_t> zeros(kMiB);
    std::vector<std::uint8_t> badStatus(kMiB);
    PutMbr(badStatus, 0, {{0x83, 2048, 100, 0x12}});
    std::vector<std::uint8_t> tiny(100);
    for (auto* bytes : {&zeros, &badStatus, &tiny}) {
        auto table = Read(*bytes);
        ASSERT_TRUE(table.ok());
        EXPECT_EQ(table->scheme, PartitionScheme::None);
    }
}

// A number is the slot's position in the MBR, so the empty slots 1 and 3 are skipped without
// moving 2 and 4 down. Status 0x80 is as valid as 0.
TEST(PartitionTableTest, PrimariesKeepTheirSlotNumbers) {
    std::vector<std::uint8_t> disk(kMiB);
    PutMbr(disk, 0, {{0, 0, 0}, {0x83, 100, 100}, {0, 0, 0}, {0x07, 300, 100, 0x80}});
    auto table = Read(disk);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table->scheme, PartitionScheme::Mbr);
    EXPECT_EQ(Numbers(*table), (std::vector<unsigned>{2, 4}));
    EXPECT_TRUE(table->notes.empty());
}

TEST(PartitionTableTest, EntriesPastTheDiskEndAreRefusedOrCut) {
    std::vector<std::uint8_t> disk(kMiB);  // 2048 sectors
    // Entry 2 would end at sector 6000 and is cut to the 1048 sectors from 1000 to 2047. Entry 3
    // starts beyond sector 2047. Entry 4 has a start and a length whose sum doesn't fit in 32
    // bits, so arithmetic of that width would wrap.
    PutMbr(disk, 0, {{0x83, 100, 100}, {0x83, 1000, 5000}, {0x83, 4000, 10}, {0x83, 0xFFFFFFFF, 0xFFFFFFFF}});
    auto table = Read(disk);
    ASSERT_TRUE(table.ok());
    // Refused entries leave the list and the rest keep their numbers; only the notes still mention
    // 3 and 4.
    EXPECT_EQ(Numbers(*table), (std::vector<unsigned>{1, 2}));
    const Partition* cut = table->Find(2);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->clipped);
    EXPECT_EQ(cut->start + cut->size, kMiB);
    EXPECT_TRUE(HasNote(*table, "partition 2 runs past the disk's end"));
    EXPECT_TRUE(HasNote(*table, "partition 3 starts past the disk's end"));
    EXPECT_TRUE(HasNote(*table, "partition 4 starts past the disk's end"));
}

TEST(PartitionTableTest, OverlappingPartitionsAreNoted) {
    std::vector<std::uint8_t> disk(kMiB);
    // Sectors 100 to 599 and 400 to 499: the second lies wholly inside the first. Both stay in the
    // list, as an overlap is reported and not resolved.
    PutMbr(disk, 0, {{0x83, 100, 500}, {0x83, 400, 100}});
    auto table = Read(disk);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table->partitions.size(), 2u);
    EXPECT_TRUE(HasNote(*table, "partitions 1 and 2 overlap"));
}

// An extended partition at sector 1000; EBRs inside it.
TEST(PartitionTableTest, LogicalPartitionsFollowTheEbrChain) {
    std::vector<std::uint8_t> disk(kMiB);
    // Spans sectors 1000 to 1999. Its number comes from its MBR slot, 2, while logical partitions
    // are numbered from 5 however few primaries there are.
    PutMbr(disk, 0, {{0x07, 100, 800}, {0x0F, 1000, 1000}});
    PutMbr(disk, 1000, {{0x0C, 10, 90}, {0x05, 200, 300}});  // logical at 1010; next EBR at 1200
    PutMbr(disk, 1200, {{0x83, 10, 90}});                    // logical at 1210; end of chain
    auto table = Read(disk);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(Numbers(*table), (std::vector<unsigned>{1, 2, 5, 6}));
    EXPECT_EQ(table->Find(5)->start, 1010u * 512);
    EXPECT_EQ(table->Find(6)->start, 1210u * 512);
    EXPECT_EQ(table->Find(6)->mbrType, 0x83);
    // The logical partitions lie within partition 2 by design, so that containment must not be
    // noted as an overlap.
    EXPECT_TRUE(table->notes.empty()) << table->notes.front();
}

// A chain that goes wrong ends the walk, not the read: what was found before the fault stays
// listed and a note names the cause. Partition 1 is the extended partition itself, at sectors 1000
// to 1499.
TEST(PartitionTableTest, BrokenEbrChainsEndWithANote) {
    struct Case {
        std::string what;
        // Pairs of an EBR's absolute LBA and its entries; the entries inside keep the relative
        // addresses that the disk would hold.
        std::vector<std::pair<std::uint64_t, std::vector<RawEntry>>> ebrs;
        std::vector<unsigned> numbers;
        std::string note;
    };
    // Links count from sector 1000, so a link of 0 leads back there even from the EBR at 1100, and
    // 5000 leads to sector 6000. With no EBR given, sector 1000 is all zeros and lacks the
    // signature. The last logical would end at sector 1910: past 1500, where the extended
    // partition ends, yet still on the disk.
    const std::vector<Case> cases = {
        {"links to itself", {{1000, {{0x83, 10, 10}, {0x05, 0, 100}}}}, {1, 5}, "loops back to sector 1000"},
        {"two EBRs in a ring",
         {{1000, {{0x83, 10, 10}, {0x05, 100, 100}}}, {1100, {{0x83, 10, 10}, {0x05, 0, 100}}}},
         {1, 5, 6},
         "loops back to sector 1000"},
        {"link outside the extended partition",
         {{1000, {{0x83, 10, 10}, {0x05, 5000, 100}}}},
         {1, 5},
         "outside its extended partition"},
        {"EBR without signature", {}, {1}, "has no 0x55AA signature"},
        {"logical past its extended partition",
         {{1000, {{0x83, 10, 900}}}},
         {1, 5},
         "logical partition 5 runs past the end of its extended partition"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::uint8_t> disk(kMiB);
        PutMbr(disk, 0, {{0x05, 1000, 500}});
        for (const auto& [lba, entries] : test.ebrs) {
            std::span<std::uint8_t> sector = std::span(disk).subspan(lba * 512, 512);
            // An initializer_list can't be built from a vector at run time, so PutMbr only signs
            // the sector here and the loop below stores the entries at the same offsets.
            PutMbr(disk, lba, {});
            for (std::size_t slot = 0; slot < entries.size(); ++slot) {
                StoreLe(sector, 446 + 16 * slot + 4, entries[slot].type, 1);
                StoreLe(sector, 446 + 16 * slot + 8, entries[slot].firstLba, 4);
                StoreLe(sector, 446 + 16 * slot + 12, entries[slot].sectorCount, 4);
            }
        }
        auto table = Read(disk);
        ASSERT_TRUE(table.ok());
        EXPECT_EQ(Numbers(*table), test.numbers);
        EXPECT_TRUE(HasNote(*table, test.note)) << (table->notes.empty() ? "no notes" : table->notes.front());
    }
}

TEST(PartitionTableTest, AnEndlessEbrChainIsBounded) {
    // 400 EBRs, each linking to the next: a chain longer than any real disk holds.
    constexpr std::uint32_t kEbrs = 400;
    std::vector<std::uint8_t> disk(std::size_t{kEbrs + 10} * 2 * 512);
    // Starts at sector 2 and is 802 sectors long, so all 400 EBRs lie inside it and no link is out
    // of bounds.
    PutMbr(disk, 0, {{0x05, 2, kEbrs * 2 + 2}});
    // EBR i is at 2 + 2 * i with its logical partition in the next sector. Its link of 2 * (i + 1)
    // counts from sector 2: EBR 0 links to sector 4, where EBR 1 is. No sector repeats, so loop
    // detection alone wouldn't end this walk early.
    for (std::uint32_t i = 0; i < kEbrs; ++i) PutMbr(disk, 2 + 2 * i, {{0x83, 1, 1}, {0x05, 2 * (i + 1), 2}});
    auto table = Read(disk);
    ASSERT_TRUE(table.ok());
    // The extended partition and one logical partition from each of the 256 EBRs that are
    // followed.
    EXPECT_EQ(table->partitions.size(), 1u + 256u);
    EXPECT_TRUE(HasNote(*table, "more than 256 extended boot records"));
}

// Unlike a damaged chain, an EBR that can't be read fails the whole call and passes on the
// volume's error code, although the MBR was read and partition 1 is known.
TEST(PartitionTableTest, AFailedReadIsAnError) {
    std::vector<std::uint8_t> bytes(kMiB);
    PutMbr(bytes, 0, {{0x05, 1000, 500}});
    MemoryVolume disk(bytes);
    // Needs the volume itself, which is why this test doesn't go through Read. Only the EBR's
    // sector fails.
    disk.FailReadsAt(1000 * 512, 512, EIO);
    auto table = ReadPartitionTable(disk);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().code, EIO);
}

// --- GPT ---

TEST(PartitionTableTest, ReadsAGpt) {
    // The sector size isn't passed in: the reader has to find it from where the header lies, byte
    // 512 or byte 4096.
    for (unsigned sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        GptDisk disk(sectorSize, 256, {{40, 99, u"data"}, {100, 199, u""}});
        auto table = Read(disk.bytes);
        ASSERT_TRUE(table.ok()) << table.error().context;
        EXPECT_EQ(table->scheme, PartitionScheme::Gpt);
        EXPECT_EQ(table->sectorSize, sectorSize);
        EXPECT_TRUE(table->notes.empty()) << table->notes.front();
        ASSERT_EQ(Numbers(*table), (std::vector<unsigned>{1, 2}));
        EXPECT_EQ(table->partitions[0].start, 40u * sectorSize);
        // The last LBA is inclusive, so 40 to 99 gives 60 sectors: 30720 bytes with 512-byte
        // sectors and 245760 with 4096-byte ones.
        EXPECT_EQ(table->partitions[0].size, 60u * sectorSize);
        EXPECT_EQ(table->partitions[0].name, u"data");
        EXPECT_EQ(DescribePartitionType(table->scheme, table->partitions[1]),
                  "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 Microsoft basic data");
    }
}

TEST(PartitionTableTest, GptEmptySlotsKeepTheirNumbers) {
    GptDisk disk(512, 256, {{40, 99, u"a"}, {0, 0, u""}, {100, 199, u"c"}});
    // The constructor gives each part a type, even one with zero LBAs, so the 16 type bytes have
    // to be cleared for the slot to count as empty.
    std::fill_n(disk.Entries().begin() + 128, 16, 0);  // slot 2: no type GUID
    // The array CRC is a header field, so it has to be stored before Rehash computes the header's
    // own CRC over it.
    StoreLe(disk.Header(1), 88, Crc32Of(ByteView(disk.Entries())), 4);
    disk.Rehash(1);
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(Numbers(*table), (std::vector<unsigned>{1, 3}));
}

TEST(PartitionTableTest, AGptWithNoEntrySlotsListsNoPartition) {
    // An entry array of 0 bytes is read as 0 bytes (the sanitizer build checks no copy is made
    // to or from nowhere).
    GptDisk disk(512, 256, {}, /*count=*/0);
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok()) << table.error().context;
    // Still a GPT: a table without partitions differs from a disk without a table, which gives
    // None.
    EXPECT_EQ(table->scheme, PartitionScheme::Gpt);
    EXPECT_TRUE(table->partitions.empty());
}

TEST(PartitionTableTest, GptCrcMismatchesAreNotedNotFatal) {
    GptDisk disk(512, 256, {{40, 99, u"a"}});
    // Byte 56 of the array is the first name unit of slot 1, so the type and the LBAs of the entry
    // stay valid.
    disk.Entries()[56] = 'b';            // the name changes; the array CRC no longer matches
    StoreLe(disk.Header(1), 40, 35, 8);  // firstUsableLba changes; the header CRC no longer matches
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok());
    // The partition is still listed: a wrong CRC adds a note and doesn't hide entries that can be
    // read.
    EXPECT_EQ(table->partitions.size(), 1u);
    EXPECT_TRUE(HasNote(*table, "the GPT header's CRC-32 does not match"));
    EXPECT_TRUE(HasNote(*table, "CRC-32 of the GPT partition entries does not match"));
}

TEST(PartitionTableTest, AbsurdGptHeadersAreErrors) {
    struct Case {
        std::string what;
        // Byte offset in the header: 12 is the header size, 72 the LBA of the entries, 80 their
        // count and 84 the size of one.
        std::size_t field;
        std::uint64_t value;
        std::size_t width;
        std::string context;
    };
    const std::vector<Case> cases = {
        {"four billion entries", 80, 0xFFFFFFFF, 4, "claims 4294967295 partition entries"},
        {"entries of 0 bytes", 84, 0, 4, "partition entries of 0 bytes"},
        {"entries of 100 bytes", 84, 100, 4, "partition entries of 100 bytes"},
        {"a header of 4 GiB", 12, 0xFFFFFFFF, 4, "GPT header size 4294967295"},
        {"entries past the disk", 72, 0xFFFFFFFFFFFF, 8, "lie past the disk's end"},
        {"entries at LBA 0", 72, 0, 8, "lie past the disk's end"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        GptDisk disk(512, 256, {{40, 99, u"a"}});
        // Both headers get the bad value, or the reader could fall back to the backup and succeed.
        for (std::uint64_t lba : {std::uint64_t{1}, disk.lastLba()}) {
            StoreLe(disk.Header(lba), test.field, test.value, test.width);
            // With a matching CRC, the error has to come from the field's value and not from a
            // checksum.
            disk.Rehash(lba);
        }
        auto table = Read(disk.bytes);
        ASSERT_FALSE(table.ok());
        EXPECT_EQ(table.error().code, kDamagedTableError);
        EXPECT_NE(table.error().context.find(test.context), std::string::npos) << table.error().context;
    }
}

// An entry is judged on its own, so bad ones don't end the list: 1 is kept, 4 is cut to the 56
// sectors from 200 to 255, and the others are refused. The extreme LBAs test for overflow: a last
// LBA of 2^64 - 1 plus one wraps to 0, and the far start times 512 doesn't fit in 64 bits.
TEST(PartitionTableTest, GptEntriesThatMakeNoSenseAreRefused) {
    GptDisk disk(512, 256,
                 {{40, 99, u"ok"},
                  {120, 110, u"backwards"},
                  {300, 400, u"past"},
                  {200, 0xFFFFFFFFFFFFFFFF, u"huge"},
                  {0xFFFFFFFFFFFFFF00, 0xFFFFFFFFFFFFFFFF, u"far"}});
    StoreLe(disk.Header(1), 88, Crc32Of(ByteView(disk.Entries())), 4);
    disk.Rehash(1);
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(Numbers(*table), (std::vector<unsigned>{1, 4}));
    EXPECT_TRUE(table->Find(4)->clipped);
    EXPECT_EQ(table->Find(4)->start + table->Find(4)->size, 256u * 512);
    EXPECT_TRUE(HasNote(*table, "partition 2 ends (LBA 110) before it starts (LBA 120); refused"));
    EXPECT_TRUE(HasNote(*table, "partition 3 starts past the disk's end"));
    EXPECT_TRUE(HasNote(*table, "partition 5 starts past the disk's end"));
}

TEST(PartitionTableTest, ADamagedPrimaryGptHeaderFallsBackToTheBackup) {
    GptDisk disk(512, 256, {{40, 99, u"a"}});
    // Only the primary at LBA 1 is changed; the backup at LBA 255 still gives 128-byte entries and
    // points to the same array.
    StoreLe(disk.Header(1), 84, 7, 4);  // entry size 7: unusable
    disk.Rehash(1);
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok()) << table.error().context;
    EXPECT_EQ(table->partitions.size(), 1u);
    EXPECT_TRUE(HasNote(*table, "the backup header at the disk's end is used"));
}

TEST(PartitionTableTest, AProtectiveMbrWithoutAGptIsAnError) {
    std::vector<std::uint8_t> disk(kMiB);
    // The protective entry promises a GPT, but LBA 1 and the last LBA are zeros. That is a damaged
    // table, not a disk with none.
    PutMbr(disk, 0, {{kMbrTypeGptProtective, 1, 2047}});
    auto table = Read(disk);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().code, kDamagedTableError);
    EXPECT_NE(table.error().context.find("no GPT header"), std::string::npos);
}

TEST(PartitionTableTest, AGptWithoutProtectiveMbrIsReadWithANote) {
    GptDisk disk(512, 256, {{40, 99, u"a"}});
    // Clears only the MBR; the header at LBA 1 starts right after it and is enough to recognise
    // the GPT.
    std::fill_n(disk.bytes.begin(), 512, 0);
    auto table = Read(disk.bytes);
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(table->scheme, PartitionScheme::Gpt);
    EXPECT_TRUE(HasNote(*table, "no protective MBR"));
}

TEST(PartitionTableTest, Crc32AndGuidText) {
    const char* text = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. The length of 9
    // leaves out the string's terminating zero.
    EXPECT_EQ(Crc32Of(ByteView(reinterpret_cast<const std::uint8_t*>(text), 9)), 0xCBF43926u);
    EXPECT_EQ(FormatGuid(kBasicData), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

}  // namespace
}  // namespace kestrova
