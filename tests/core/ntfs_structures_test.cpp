// The NTFS decoders on their own: boot sector, run fields and lists, update sequences, the
// attribute walk, file names and time stamps.
#include <gtest/gtest.h>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

// Collects runs until Next() gives none, which happens both at the end of the list and at damage,
// so the flag is what tells the two apart. It is read after the loop because the decoder meets
// damage only while walking. Runs decoded before the damage are kept, and callers that don't need
// the flag may pass null.
std::vector<DataRun> DecodeAll(const Bytes& list, bool* damaged = nullptr) {
    RunListDecoder decoder{ByteView(list)};
    std::vector<DataRun> runs;
    while (auto run = decoder.Next()) runs.push_back(*run);
    if (damaged) *damaged = decoder.damaged();
    return runs;
}

TEST(NtfsBootSector, ReadsGeometryAndRefusesWhatCannotBeUsed) {
    testing::TestNtfsVolume volume;
    // Needs more than 32 bits, so a start cluster cut to 32 bits would come back as 0x23456789.
    volume.mftCluster = 0x123456789ULL;
    auto boot = ParseNtfsBootSector(volume.BootSector());
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->bytesPerSector, 512);
    EXPECT_EQ(boot->ClusterSize(), 4096u);
    EXPECT_EQ(boot->mftStartCluster, 0x123456789ULL);
    // An MFT beyond 4 GiB is found at its true offset, in 64-bit arithmetic.
    EXPECT_EQ(ClusterByteOffset(*boot, 0x123456789LL).value(), 0x123456789LL * 4096);
    // INT64_MAX / 1024 is about 2^53, and times 4096 that is about 2^65: the product does not fit,
    // and an error must come back instead of a wrapped offset.
    EXPECT_FALSE(ClusterByteOffset(*boot, INT64_MAX / 1024).ok());

    auto sector = volume.BootSector();
    // Read as a signed byte, 0xF4 is -12, and a negative value of this kind gives the power of
    // two: 2^12 * 512 bytes = 2 MiB.
    sector[13] = 0xF4;  // 2^12 sectors: 2 MiB clusters on 512-byte sectors
    EXPECT_EQ(ParseNtfsBootSector(sector)->ClusterSize(), 2u << 20);
    sector[13] = 0;
    EXPECT_FALSE(ParseNtfsBootSector(sector)) << "0 sectors per cluster";
    // Puts a usable value back, so that the next refusal can come only from the 0 bytes per
    // sector.
    sector[13] = 8;
    StoreLe(sector, 11, 0, 2);
    EXPECT_FALSE(ParseNtfsBootSector(sector)) << "0 bytes per sector";
    StoreLe(sector, 11, 4096, 2);
    // 0x80 is a plain count of 128 and not the exponent -128: 128 * 4096 bytes = 512 KiB. Together
    // with 0xF4 above, this shows that the top bit alone does not select the exponent form.
    sector[13] = 0x80;
    EXPECT_EQ(ParseNtfsBootSector(sector)->ClusterSize(), 512u << 10);
}

// Bytes are little-endian and the top bit of the last one gives the sign: F0 alone is -16, while
// FF 00 is 255 because the additional zero byte keeps it positive. An empty field is 0, and a
// field of 8 bytes fills the result with no sign left to extend.
TEST(ReadRunField, TwoComplementOfItsWidth) {
    struct Case {
        Bytes field;
        std::int64_t value;
    } cases[] = {
        {{}, 0},
        {{0x34, 0x56}, 0x5634},
        {{0xF0}, -16},
        {{0xFF, 0xFF, 0xFF}, -1},
        {{0xFF, 0x00}, 255},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0807060504030201},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, INT64_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadRunField(ByteView(c.field)), c.value) << c.field.size();
}

TEST(RunListDecoder, DecodesRunsRelativeToThePreviousOne) {
    // 24 clusters at 0x5634; 16 clusters 16 before it; a hole of 5; 1 cluster +255 on.
    const Bytes list = {0x21, 0x18, 0x34, 0x56, 0x11, 0x10, 0xF0, 0x01, 0x05, 0x21, 0x01, 0xFF, 0x00, 0x00};
    // Starts as true so that the later EXPECT_FALSE proves the decoder's answer was stored; the
    // damage test below starts from false for the same reason.
    bool damaged = true;
    auto runs = DecodeAll(list, &damaged);
    ASSERT_EQ(runs.size(), 4u);
    // The header byte 0x21 announces one length byte and two offset bytes: 0x18 = 24 clusters at
    // 0x5634 = 22068. The next offset, F0, is -16 and leads to 22052.
    EXPECT_EQ(runs[0].firstCluster, 22068);
    EXPECT_EQ(runs[0].length, 24u);
    EXPECT_EQ(runs[1].firstCluster, 22052);
    EXPECT_EQ(runs[1].length, 16u);
    EXPECT_TRUE(runs[2].sparse) << "no offset field: a hole";
    // A hole leaves the base for the next offset where it was. The last run therefore starts at
    // 22052 + 255 = 22307, counted from the run before the hole.
    EXPECT_EQ(runs[2].firstCluster, 22052);
    EXPECT_EQ(runs[3].firstCluster, 22052 + 255);
    EXPECT_FALSE(runs[3].sparse);
    EXPECT_FALSE(damaged);
    EXPECT_TRUE(DecodeAll({0x00}).empty());
}

TEST(RunListDecoder, StopsAtDamageWithoutLeavingTheList) {
    struct Case {
        const char* what;
        Bytes list;
        // Runs that must survive from before the damage. Where it is 1, the list opens with a
        // complete run that is still returned; where it is 0, the first run itself is refused. A
        // list that just lacks its end byte keeps its run but still counts as damaged.
        std::size_t runsBefore;
    } cases[] = {
        {"length nibble above 8", {0x11, 0x02, 0x03, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, 1},
        {"offset nibble above 8", {0x91, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, 0},
        {"negative length", {0x11, 0x80, 0x05, 0x00}, 0},
        {"length above 32 bits", {0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00}, 0},
        {"fields past the end", {0x11, 0x02, 0x03, 0x33, 0x01}, 1},
        {"no end byte", {0x11, 0x02, 0x03}, 1},
        {"first cluster overflows",
         {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x7F, 0x00},
         1},
    };
    // Some values traced: length byte 0x80 is -128; the five length bytes 00 00 00 00 01 make
    // 2^32, one more than 32 bits hold; in the last case the first run starts at INT64_MAX, so
    // adding 0x7F for the second would overflow.
    for (const Case& c : cases) {
        bool damaged = false;
        EXPECT_EQ(DecodeAll(c.list, &damaged).size(), c.runsBefore) << c.what;
        EXPECT_TRUE(damaged) << c.what;
    }
}

TEST(ApplyFixups, RestoresTheLastWordOfEvery512ByteStride) {
    Bytes record = testing::FileRecordBytes(0, {}, 1024);
    // The stride ends hold the sequence number before the fix-ups.
    EXPECT_EQ(ByteView(record).Le16(510), 7);
    // The array starts at offset 48 with the sequence number, here 7, followed by one saved word
    // per stride. Bytes AB CD read as 0xCDAB, which must end up at 510; word 2 goes to 1022.
    record[48 + 2] = 0xAB, record[48 + 3] = 0xCD;  // word 1
    record[48 + 4] = 0x12, record[48 + 5] = 0x34;  // word 2
    FileRecordHeader header = ReadFileRecordHeader(record);
    EXPECT_EQ(header.RecordSize(), 1024u);
    ApplyFixups(record, header);
    EXPECT_EQ(ByteView(record).Le16(510), 0xCDAB);
    EXPECT_EQ(ByteView(record).Le16(1022), 0x3412);

    // A 4096-byte record (4096-byte sectors): nine words, one per 512 bytes, not per sector.
    Bytes big = testing::FileRecordBytes(0, {}, 4096);
    // Gives each of the eight strides a different word, so a word placed at the wrong stride is
    // noticed. The count is 9 because the sequence number is included, and (9 - 1) * 512 = 4096.
    for (std::size_t i = 1; i <= 8; ++i) big[48 + 2 * i] = static_cast<std::uint8_t>(i);
    header = ReadFileRecordHeader(big);
    EXPECT_EQ(header.usaCount, 9);
    EXPECT_EQ(header.RecordSize(), 4096u);
    ApplyFixups(big, header);
    // The low byte of a stride's last word lies at i * 512 - 2: 510 for the first, 4094 for the
    // eighth. Stepping by sector would leave the first seven at the sequence number.
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(big[i * 512 - 2], i) << i;
}

TEST(ApplyFixups, SmallAndDamagedUpdateSequences) {
    struct Case {
        std::uint16_t usaCount;
        std::uint16_t usaOffset;
        std::size_t recordSize;
        bool usable;
    } cases[] = {
        {0, 48, 0, true},       {1, 48, 0, true},       {2, 48, 512, true},
        {3, 48, 1024, true},    {66, 48, 32768, false},  // more than the largest record
        {3, 1020, 1024, false},                          // array past the record's end
    };
    for (const Case& c : cases) {
        // Every case starts from a new well-formed record and changes just the two header fields,
        // so nothing carries over from the fix-ups of the case before.
        Bytes record = testing::FileRecordBytes(0, {}, 1024);
        StoreLe(record, 4, c.usaOffset, 2);
        StoreLe(record, 6, c.usaCount, 2);
        FileRecordHeader header = ReadFileRecordHeader(record);
        // A count of 0 or 1 leaves no strides, hence size 0; without the guard, 0 - 1 would wrap
        // to a huge size. In the last case, 3 words from 1020 would end at 1026, past the 1024
        // bytes of the record.
        EXPECT_EQ(header.RecordSize(), c.usaCount > 1 ? (c.usaCount - 1) * 512u : 0u) << c.usaCount;
        EXPECT_EQ(header.HasUsableUpdateSequence(), c.usable) << c.usaCount << "/" << c.usaOffset;
        Bytes before = record;
        ApplyFixups(record, header);  // never writes outside the record, whatever the header says
        if (c.usaCount <= 1) {
            EXPECT_EQ(record, before);
        }
        if (c.usaCount == 2) {
            // Word 1 lies at 48 + 2 = 50 and moves to 510. The second stride has no word in the
            // array, so its end keeps the sequence number 7.
            EXPECT_EQ(ByteView(record).Le16(510), ByteView(before).Le16(50));
            EXPECT_EQ(ByteView(record).Le16(1022), 7) << "only the first stride is fixed";
        }
    }
}

TEST(AttributeWalker, VisitsInOrderAndStopsAtTheEndOrDamage) {
    Bytes a = testing::ResidentAttribute(0x30, testing::FileNameValue(u"one"));
    Bytes b = testing::ResidentAttribute(0x30, testing::FileNameValue(u"two"));
    Bytes record = testing::FileRecordBytes(0, {a, b});
    FileRecordHeader header = ReadFileRecordHeader(record);
    ApplyFixups(record, header);
    std::vector<std::u16string> names;
    // The view is cut to the record's size because its end is the walker's bound. The fix-ups come
    // first, as an attribute may lie across a stride end and would otherwise be read with the
    // sequence number in it.
    AttributeWalker walker(ByteView(record).Sub(0, header.RecordSize()), header.firstAttributeOffset);
    while (auto attribute = walker.Next()) names.push_back(DecodeFileName(*attribute)->Name());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_FALSE(walker.damaged());

    // Length 0 would never move on; a length past the record would leave it.
    for (std::uint32_t badLength : {0u, 4096u, 8u}) {
        Bytes damaged = record;
        // The first attribute is a.size() bytes long, so this reaches the length field of the
        // second, 4 bytes into it. A length of 8 does move on, but is too short for an attribute's
        // own header.
        StoreLe(damaged, header.firstAttributeOffset + a.size() + 4, badLength, 4);
        AttributeWalker damagedWalker(ByteView(damaged).Sub(0, 1024), header.firstAttributeOffset);
        int visited = 0;
        while (damagedWalker.Next()) ++visited;
        // The attribute before the damage is still handed out; only the walk beyond it ends.
        EXPECT_EQ(visited, 1) << badLength;
        EXPECT_TRUE(damagedWalker.damaged()) << badLength;
    }
    // A first attribute at or past the end bound: nothing is visited.
    AttributeWalker outside(ByteView(record).Sub(0, 1024), 1024);
    EXPECT_FALSE(outside.Next());
    AttributeWalker empty(ByteView(record).Sub(0, 0), header.firstAttributeOffset);
    EXPECT_FALSE(empty.Next());
}

TEST(DecodeFileName, ReadsWholeNamesAndRefusesNamesPastTheValue) {
    // 200 does not fit in a signed byte, where it would read as -56.
    std::u16string longName(200, u'x');
    auto attribute = testing::ResidentAttribute(0x30, testing::FileNameValue(longName, 2, 0x0005000000000042ULL));
    auto name = DecodeFileName(NtfsAttribute(ByteView(attribute)));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->Name(), longName) << "the count is unsigned";
    EXPECT_EQ(name->nameSpace, 2);
    EXPECT_EQ(name->parentReference, 0x0005000000000042ULL);

    auto empty = testing::ResidentAttribute(0x30, testing::FileNameValue(u""));
    // An empty name is a valid result of length 0, unlike the names below, for which nothing is
    // returned.
    EXPECT_EQ(DecodeFileName(NtfsAttribute(ByteView(empty)))->NameLength(), 0u);

    auto truncated = testing::ResidentAttribute(0x30, testing::FileNameValue(u"abc"));
    // The value starts 24 bytes into the attribute and its name count 64 bytes into the value. 200
    // characters would need 400 bytes where 6 are present, so the whole name is refused, not
    // shortened.
    StoreLe(truncated, 24 + 64, 200, 1);  // 200 characters claimed in a value of 3
    EXPECT_FALSE(DecodeFileName(NtfsAttribute(ByteView(truncated))));
    StoreLe(truncated, 16, 5000, 4);  // a value longer than its attribute
    EXPECT_FALSE(DecodeFileName(NtfsAttribute(ByteView(truncated))));
}

// The named stream comes last and holds 26 bytes, so a summary that took the latest data attribute
// would report 26. The 5000 has to come from the size stored in the attribute, as SummarizeRecord
// gets no cluster size to work it out from the runs.
TEST(RecordSummary, SizeOfTheUnnamedStreamAndTheLongNameOfAnAlias) {
    Bytes record = testing::FileRecordBytes(
        0, {testing::ResidentAttribute(0x30, testing::FileNameValue(u"REPORT~1.DOC", 2)),
            testing::ResidentAttribute(0x30, testing::FileNameValue(u"Report for March.doc", 1)),
            testing::NonResidentAttribute(0x80, 5000, testing::EncodeRuns({{10, 2}})),
            testing::ResidentAttribute(0x80, Bytes(26, 'z'), u"Zone.Identifier")});
    FileRecordHeader header = ReadFileRecordHeader(record);
    ApplyFixups(record, header);
    RecordSummary summary;
    SummarizeRecord(ByteView(record).Sub(0, 1024), header.firstAttributeOffset, summary);
    EXPECT_EQ(summary.size, 5000u) << "a named stream is not the file's size";
    ASSERT_NE(summary.ListedName(), nullptr);
    // The alias stays the listed name although a longer one follows; the long name is offered
    // separately, so the caller can choose between them.
    EXPECT_EQ(summary.ListedName()->Name(), u"REPORT~1.DOC");
    ASSERT_NE(summary.LongNameForAlias(), nullptr);
    EXPECT_EQ(summary.LongNameForAlias()->Name(), u"Report for March.doc");
}

TEST(FiletimeToRowTime, ConvertsAndRefusesTimesFromTwoToThe63On) {
    EXPECT_EQ(FiletimeToUnixSeconds(testing::Filetime(1291047639)), 1291047639);
    // FILETIME 0 is the start of 1601, which lies before 1970 and gives a negative count; it is a
    // valid time, not a missing one.
    EXPECT_EQ(FiletimeToUnixSeconds(0), -11644473600);
    // 9999999 ticks of 100 ns are one short of a second, so the result stays 100 and is not
    // rounded up to 101.
    EXPECT_EQ(FiletimeToUnixSeconds(testing::Filetime(100) + 9999999), 100) << "whole seconds";
    EXPECT_FALSE(FiletimeToUnixSeconds(std::uint64_t{1} << 63));
    EXPECT_FALSE(FiletimeToUnixSeconds(UINT64_MAX));
    RowTime time = FiletimeToRowTime(testing::Filetime(1291047639));  // TZ=UTC in tests
    EXPECT_TRUE(time.valid);
    EXPECT_EQ(time.year, 2010);
    // 1291047639 is 16:20:39 on 29 November 2010 in UTC; in another time zone the hour would
    // differ.
    EXPECT_EQ(time.hour, 16);
    EXPECT_FALSE(FiletimeToRowTime(std::uint64_t{1} << 63).valid);
    // The largest value accepted, one tick below the refused 2^63, so the two checks fix the limit
    // from both sides.
    RowTime last = FiletimeToRowTime((std::uint64_t{1} << 63) - 1);  // year 30828
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.year, 30828);
}

}  // namespace
}  // namespace kestrova
