// exFAT directory entry sets: live and deleted sets, the set checksum, the damage a set can
// carry, timestamps with their UTC offset, the directory reader and the allocation bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "exfat/exfat_bitmap.h"
#include "exfat/exfat_entry_set.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A set as exfat-fuse wrote it for a 5000-byte "a.txt" (NoFatChain, cluster 10), modified
// 2026-12-16 08:46:40 with a UTC offset of 0; its checksum 0x4FA1 is the driver's own.
Bytes DriverWrittenSet() {
    // Three entries of 32 bytes: file (0x85), stream extension (0xC0) and name (0xC1). Numbers are
    // little-endian, so a1 4f at offset 2 is the checksum 0x4FA1 and 88 13 is the length 5000. The
    // stamp 0x5D9045D4 splits into date 0x5D90, that is year 46 after 1980, month 12, day 16, and
    // time 0x45D4, that is 8 h, 46 min and 20 two-second steps.
    Bytes set = {
        0x85, 0x02, 0xa1, 0x4f, 0x20, 0x00, 0x00, 0x00, 0xd4, 0x45, 0x90, 0x5d, 0xd4, 0x45, 0x90, 0x5d,
        0xd4, 0x45, 0x90, 0x5d, 0x00, 0x00, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xc0, 0x03, 0x00, 0x05, 0xb8, 0x1c, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xc1, 0x00, 0x61, 0x00, 0x2e, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    return set;
}

// Clears the in-use bit of each entry type, as deleting the file does.
Bytes DeletedCopy(Bytes set) {
    // 0x85 becomes 0x05, 0xC0 becomes 0x40 and 0xC1 becomes 0x41. The stored checksum is left
    // alone, so it still covers the types as they were when the file was live.
    for (std::size_t entry = 0; entry < set.size(); entry += kExfatEntrySize) set[entry] &= 0x7F;
    return set;
}

// A live set for name (a folder when directory), with extra vendor secondaries after the
// name entries and the checksum filled in.
Bytes MakeSet(const std::u16string& name, bool directory = false, std::uint8_t extraSecondaries = 0) {
    // A name entry holds 15 UTF-16 units, and the division rounds up: 15 units take one entry, 16
    // take two and 255 take 17.
    const std::size_t nameEntries = (name.size() + 14) / 15;
    // The count leaves out the file entry itself, hence the + 1 in the size below. One stream
    // entry and 17 name entries make 18, the most that a name can need.
    const std::size_t secondaries = 1 + nameEntries + extraSecondaries;
    Bytes set((secondaries + 1) * kExfatEntrySize, 0);
    set[0] = ExfatEntryType::kFile;
    set[1] = static_cast<std::uint8_t>(secondaries);
    StoreLe(set, 4, directory ? 0x10 : 0x20, 2);
    StoreLe(set, 12, 0x5d9045d4, 4);
    // Bit 7 marks the offset of the modified time as valid, and the zero bits below it mean UTC.
    set[23] = 0x80;
    set[32] = ExfatEntryType::kStreamExtension;
    // The same flags as in the driver's set, which decodes as NoFatChain: the data lies in one run
    // of clusters.
    set[33] = 0x03;
    // The length is stored in one byte, so names may have at most 255 units.
    set[35] = static_cast<std::uint8_t>(name.size());
    StoreLe(set, 40, 12345, 8);
    StoreLe(set, 52, 77, 4);
    StoreLe(set, 56, 12345, 8);
    for (std::size_t entry = 0; entry < nameEntries; ++entry) set[(2 + entry) * 32] = ExfatEntryType::kFileName;
    // Each name entry starts with two bytes of type and flags, followed by its units. Unit 14
    // lands at offset 94, the end of the first name entry, and unit 15 at offset 98, in the
    // second.
    for (std::size_t unit = 0; unit < name.size(); ++unit)
        StoreLe(set, (2 + unit / 15) * 32 + 2 + 2 * (unit % 15), name[unit], 2);
    for (std::size_t entry = 0; entry < extraSecondaries; ++entry) set[(2 + nameEntries + entry) * 32] = 0xE0;
    // This has to come last, because the sum covers every entry of the set. Its own two bytes are
    // left out of the sum by the format, so storing it does not invalidate it.
    StoreLe(set, 2, ExfatSetChecksum(set, false), 2);
    return set;
}

TEST(ExfatEntrySet, DecodesTheDriversLiveAndDeletedSet) {
    // Both passes expect the same values apart from the deleted flag. For the deleted copy this
    // works only if the decoder puts the in-use bits back before it sums, since the stored
    // checksum was taken with them set.
    for (bool deleted : {false, true}) {
        Bytes bytes = deleted ? DeletedCopy(DriverWrittenSet()) : DriverWrittenSet();
        ExfatEntrySetDecoding decoding = DecodeExfatEntrySet(bytes);
        ASSERT_TRUE(decoding.ok()) << "deleted " << deleted << " problem " << int(decoding.problem);
        const ExfatEntrySet& set = decoding.set;
        EXPECT_EQ(set.deleted, deleted);
        EXPECT_EQ(set.name, u"a.txt");
        // The file entry counts too: one primary and two secondaries.
        EXPECT_EQ(set.entryCount(), 3u);
        EXPECT_EQ(set.setChecksum, 0x4FA1);
        EXPECT_FALSE(set.IsDirectory());
        EXPECT_TRUE(set.NoFatChain());
        EXPECT_EQ(set.firstCluster, 10u);
        EXPECT_EQ(set.dataLength, 5000u);
        EXPECT_EQ(set.validDataLength, 5000u);
        EXPECT_EQ(set.modified.local.year, 2026);
        EXPECT_EQ(set.modified.local.month, 12);
        EXPECT_EQ(set.modified.local.day, 16);
        EXPECT_EQ(set.modified.local.hour, 8);
        EXPECT_EQ(set.modified.local.minute, 46);
        EXPECT_EQ(set.modified.local.second, 40);
        // Comparing whole optionals makes a missing time a plain test failure, where reading the
        // value directly would be undefined.
        EXPECT_EQ(set.modified.utcUnixTime, std::optional<std::int64_t>(1797410800));
    }
}

TEST(ExfatEntrySet, LongNamesAndVendorSecondaries) {
    std::u16string longName;
    // The letters run from U+0410 to U+042F, so the high byte of each unit is not zero and a
    // decoder that dropped it would fail. At 255 units the set reaches 19 entries.
    for (int i = 0; i < 255; ++i) longName += static_cast<char16_t>(u'А' + i % 32);  // Cyrillic
    struct Case {
        std::u16string name;
        std::uint8_t extra;
        bool directory;
    } cases[] = {{u"x", 0, false},
                 {u"fifteen units..", 0, false},
                 {u"sixteen units...", 0, true},
                 {longName, 0, false},
                 {u"report.txt", 3, false}};
    for (const Case& c : cases) {
        ExfatEntrySetDecoding decoding = DecodeExfatEntrySet(MakeSet(c.name, c.directory, c.extra));
        ASSERT_TRUE(decoding.ok()) << c.name.size() << " problem " << int(decoding.problem);
        EXPECT_EQ(decoding.set.name, c.name);
        EXPECT_EQ(decoding.set.IsDirectory(), c.directory);
        // The file and stream entries make 2, then come the name entries and the extras:
        // report.txt gives 2 + 1 + 3 = 6.
        EXPECT_EQ(decoding.set.entryCount(), 2 + (c.name.size() + 14) / 15 + c.extra);
    }
}

TEST(ExfatEntrySet, DamagedSetsAreRefusedWithTheirProblem) {
    using P = ExfatSetProblem;
    struct Case {
        const char* what;
        Bytes bytes;
        P problem;
    };
    // bytes is taken by value, so live and deleted stay intact for the cases that follow.
    auto changed = [](Bytes bytes, std::size_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return bytes;
    };
    const Bytes live = DriverWrittenSet();
    const Bytes deleted = DeletedCopy(live);
    Bytes recomputedOverClearedBits = deleted;
    // The sum is taken over the types with bit 7 cleared and stored as if it were right. The
    // decoder must still refuse it, because a genuine deleted set keeps the sum of its live form.
    StoreLe(recomputedOverClearedBits, 2, ExfatSetChecksum(deleted, false), 2);
    // The name has 22 units and so needs two name entries, at offsets 64 and 96. The cases that
    // damage offset 96 rely on that.
    const Bytes twoNames = MakeSet(u"a name of twenty units");
    Bytes takenOver = DeletedCopy(twoNames);  // a new live set took its last entry
    takenOver[96] = ExfatEntryType::kFile;

    // The changed copies keep their old checksum, so most of these sets would fail the sum as
    // well. Expecting the more specific problem fixes the order: structure is checked first and
    // the checksum last. For the count, 0, 1 and 19 are refused, while 2 and 18 are accepted in
    // the tests above.
    Case cases[] = {
        {"a stream extension first", changed(live, 0, 0xC0), P::NotAFileEntry},
        {"an unused entry", Bytes(96, 0), P::NotAFileEntry},
        {"fewer than 32 bytes", Bytes(live.begin(), live.begin() + 31), P::NotAFileEntry},
        {"secondary count 0", changed(live, 1, 0), P::SecondaryCountOutOfRange},
        {"secondary count 1", changed(live, 1, 1), P::SecondaryCountOutOfRange},
        {"secondary count 19", changed(live, 1, 19), P::SecondaryCountOutOfRange},
        {"secondary count 255", changed(live, 1, 255), P::SecondaryCountOutOfRange},
        {"a set longer than the bytes", changed(live, 1, 3), P::SetPastEnd},
        {"a name entry second", changed(live, 32, 0xC1), P::NoStreamExtension},
        {"a live stream in a deleted set", changed(deleted, 32, 0xC0), P::NoStreamExtension},
        {"a deleted stream in a live set", changed(live, 32, 0x40), P::NoStreamExtension},
        {"name length 0", changed(live, 35, 0), P::BadNameLength},
        {"name length 16 in one name entry", changed(live, 35, 16), P::NameLongerThanEntries},
        {"name length 255 in one name entry", changed(live, 35, 255), P::NameLongerThanEntries},
        {"a vendor entry where the name goes on", changed(twoNames, 96, 0xE0), P::NameEntryMissing},
        {"a deleted set whose entry a live set took", takenOver, P::NameEntryMissing},
        {"a checksum off by one", changed(live, 2, 0xa2), P::ChecksumMismatch},
        {"a name letter changed", changed(live, 66, 0x62), P::ChecksumMismatch},
        {"a size changed", changed(live, 56, 0x89), P::ChecksumMismatch},
        {"a deleted set summed without its in-use bits", recomputedOverClearedBits, P::ChecksumMismatch},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeExfatEntrySet(c.bytes).problem, c.problem) << c.what;
}

TEST(ExfatTimestamp, LocalTimeAndUtcFromTheOffsetField) {
    // 2021-06-07 08:09:10 as the FAT date and time, in the high and low half.
    const std::uint32_t stamp = ((41u << 9 | 6u << 5 | 7u) << 16) | (8u << 11 | 9u << 5 | 5u);
    const std::int64_t asUtc = 1623053350;  // 2021-06-07 08:09:10 UTC
    struct Case {
        const char* what;
        // Adds up to 1.99 s to a stamp that counts in steps of two seconds. 150 is 1.5 s, of which
        // the whole second is added, so 10 becomes 11. From 200 on the value is ignored.
        std::uint8_t tenMilliseconds;
        // Bit 7 says whether the offset is valid, and the low seven bits are a signed count of
        // quarter hours. 8 is 120 minutes; 0x80 - 16 is 112, which reads as -16 and gives -240; 63
        // gives 945 and 64 wraps to -64, or -960.
        std::uint8_t utcOffset;
        std::uint8_t second;
        // UTC is the local time minus the offset, so a zone east of Greenwich gives a smaller
        // number. Without a valid offset there is no value, rather than a guess that the time is
        // UTC.
        std::optional<std::int64_t> utc;
        std::optional<std::int16_t> offsetMinutes;
    } cases[] = {
        {"UTC", 0, 0x80, 10, asUtc, 0},
        {"Berlin summer time, +2 h", 0, 0x80 | 8, 10, asUtc - 7200, 120},
        {"New York, -4 h", 0, 0x80 | (0x80 - 16), 10, asUtc + 4 * 3600, -240},
        {"+15:45, the largest", 0, 0x80 | 63, 10, asUtc - (15 * 3600 + 45 * 60), 945},
        {"-16 h, the smallest", 0, 0x80 | 64, 10, asUtc + 16 * 3600, -960},
        {"no valid offset", 0, 0x08, 10, std::nullopt, std::nullopt},
        {"one more second from the 10 ms field", 150, 0x80, 11, asUtc + 1, 0},
        {"199 is still one second", 199, 0x80, 11, asUtc + 1, 0},
        {"200 is no valid 10 ms count", 200, 0x80, 10, asUtc, 0},
    };
    for (const Case& c : cases) {
        ExfatTimestamp time = DecodeExfatTimestamp(stamp, c.tenMilliseconds, c.utcOffset);
        EXPECT_EQ(time.local.year, 2021) << c.what;
        EXPECT_EQ(time.local.month, 6) << c.what;
        EXPECT_EQ(time.local.day, 7) << c.what;
        EXPECT_EQ(time.local.hour, 8) << c.what;
        EXPECT_EQ(time.local.minute, 9) << c.what;
        // The offset moves only utcUnixTime. The local fields stay as stored, apart from the
        // second that the 10 ms field may add.
        EXPECT_EQ(time.local.second, c.second) << c.what;
        EXPECT_EQ(time.utcUnixTime, c.utc) << c.what;
        EXPECT_EQ(time.utcOffsetMinutes, c.offsetMinutes) << c.what;
    }
    // An impossible date (month 13) keeps its fields but has no moment in UTC.
    ExfatTimestamp impossible = DecodeExfatTimestamp((41u << 9 | 13u << 5 | 7u) << 16, 0, 0x80);
    EXPECT_EQ(impossible.local.month, 13);
    EXPECT_FALSE(impossible.utcUnixTime.has_value());
}

// An entry with only its type set, enough for kinds the reader steps over. The bitmap entry gets
// its cluster and length filled in afterwards.
Bytes Entry(std::uint8_t type) {
    Bytes entry(kExfatEntrySize, 0);
    entry[0] = type;
    return entry;
}

void Append(Bytes& directory, const Bytes& more) { directory.insert(directory.end(), more.begin(), more.end()); }

// The directory mixes good, damaged, deleted and partly overwritten sets. The offsets noted beside
// the calls follow from the sizes: three single entries fill 0 to 95, and each three-entry set
// takes another 96 bytes.
TEST(ExfatDirectoryReader, HandsOutSetsAndTheBitmapAndStepsOverTheRest) {
    Bytes directory;
    Append(directory, Entry(ExfatEntryType::kVolumeLabel));
    Bytes bitmap = Entry(ExfatEntryType::kAllocationBitmap);
    // Offset 20 holds the bitmap's first cluster and offset 24 its length in bytes.
    StoreLe(bitmap, 20, 2, 4);
    StoreLe(bitmap, 24, 96, 8);
    Append(directory, bitmap);
    Append(directory, Entry(ExfatEntryType::kUpcaseTable));
    Bytes broken = DriverWrittenSet();
    // Flips the lowest bit of the stored checksum, 0xA1 to 0xA0, and leaves the entries themselves
    // intact.
    broken[2] ^= 1;
    Append(directory, broken);                           // offset 96: checksum mismatch
    Append(directory, MakeSet(u"live one"));             // offset 192
    Append(directory, DeletedCopy(DriverWrittenSet()));  // offset 288
    Append(directory, Entry(0x20));                      // an unused entry of another type
    Bytes overwritten = DeletedCopy(MakeSet(u"a name of twenty units"));
    Bytes newer = MakeSet(u"newer");  // takes the old set's last two entries
    // The old set covers 416 to 543, and its last two entries, from 480 on, become the first two
    // of the new set. A reader that skipped all four entries of the broken set would land at 544
    // and lose the live file, so it has to go on from within the set.
    std::copy(newer.begin(), newer.begin() + 64, overwritten.begin() + 64);
    Append(directory, overwritten);  // offset 416
    // The third entry of the new set, which completes it right behind the overwritten area.
    Append(directory, Bytes(newer.begin() + 64, newer.end()));
    Append(directory, Entry(ExfatEntryType::kEndOfDirectory));
    // Must not show up in the results: the end marker stops the reader even though valid bytes
    // follow it.
    Append(directory, MakeSet(u"after the end"));

    struct Seen {
        ExfatDirectoryItem::Kind kind;
        std::size_t offset;
        std::u16string name;
    };
    // Keeps copies of the checked fields, since each item is gone when the next one is read.
    std::vector<Seen> seen;
    ExfatDirectoryReader reader(directory);
    while (auto item = reader.Next()) seen.push_back({item->kind, item->offset, item->decoding.set.name});
    EXPECT_FALSE(reader.Next().has_value()) << "once ended, it stays ended";

    using K = ExfatDirectoryItem::Kind;
    // The volume label, the up-case table and the unused 0x20 entry are missing here because they
    // are stepped over in silence. Damaged sets are reported, with an empty name, so that a caller
    // can tell damage from absence.
    const std::vector<std::tuple<K, std::size_t, std::u16string>> expected = {
        {K::AllocationBitmap, 32, u""}, {K::BrokenSet, 96, u""},  {K::FileSet, 192, u"live one"},
        {K::FileSet, 288, u"a.txt"},    {K::BrokenSet, 416, u""}, {K::FileSet, 480, u"newer"},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].kind, std::get<0>(expected[i])) << i;
        EXPECT_EQ(seen[i].offset, std::get<1>(expected[i])) << i;
        EXPECT_EQ(seen[i].name, std::get<2>(expected[i])) << i;
    }
    // The directory is a single entry without an end marker, so the reader must also cope with
    // bytes that simply stop.
    ExfatDirectoryReader bitmapOnly(bitmap);
    auto item = bitmapOnly.Next();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->bitmap.firstCluster, 2u);
    EXPECT_EQ(item->bitmap.dataLength, 96u);
}

TEST(ExfatDirectoryReader, ASetCutOffByTheEndOfTheBytesIsBroken) {
    Bytes directory = MakeSet(u"a name of twenty units");
    // The set has four entries and its count still promises three secondaries, but only 96 of its
    // 128 bytes remain.
    directory.resize(directory.size() - kExfatEntrySize);
    ExfatDirectoryReader reader(directory);
    auto item = reader.Next();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->decoding.problem, ExfatSetProblem::SetPastEnd);
    // The stream and name entries left over from the cut set must not be handed out as items of
    // their own.
    EXPECT_FALSE(reader.Next().has_value());
}

TEST(ExfatAllocationBitmap, OneBitPerClusterFromClusterTwo) {
    // Clusters 2, 4 and 11 in use, of 12; byte 1 holds clusters 10..17.
    ExfatAllocationBitmap bitmap({0b0000'0101, 0b0000'0010}, 12);
    struct Case {
        std::uint32_t cluster;
        bool allocated;
    } cases[] = {{2, true},
                 {3, false},
                 {4, true},
                 {9, false},
                 {10, false},
                 {11, true},
                 {13, false},
                 // outside the heap: never free space
                 {0, true},
                 {1, true},
                 {14, true},
                 {0xFFFFFFFF, true}};
    // Cluster c is bit (c - 2) % 8 of byte (c - 2) / 8. Cluster 11 is index 9, so byte 1, bit 1.
    // With 12 clusters the last is 13, and numbers outside 2 to 13 read as allocated, so they are
    // not mistaken for free space.
    for (const Case& c : cases) EXPECT_EQ(bitmap.IsAllocated(c.cluster), c.allocated) << c.cluster;
    EXPECT_EQ(bitmap.describedClusters(), 12u);
    // A bitmap shorter than the heap describes only what its bits reach.
    ExfatAllocationBitmap shortBitmap({0x00}, 100);
    // One byte covers clusters 2 to 9, although the heap has 100.
    EXPECT_EQ(shortBitmap.describedClusters(), 8u);
    EXPECT_FALSE(shortBitmap.IsAllocated(9));
    // Cluster 10 lies in the heap but beyond the bitmap's only byte. Its state is unknown and
    // therefore counts as in use.
    EXPECT_TRUE(shortBitmap.IsAllocated(10));
    EXPECT_EQ(ExfatBitmapBytesFor(12), 2u);
    EXPECT_EQ(ExfatBitmapBytesFor(16), 2u);
    // The byte count rounds up: 16 clusters fill two bytes exactly and the 17th needs a third.
    EXPECT_EQ(ExfatBitmapBytesFor(17), 3u);
}

}  // namespace
}  // namespace kestrova
