// File records' update sequences: every 512-byte stride restored, small and damaged arrays.
#include <gtest/gtest.h>

#include "ntfs/ntfs_file_record.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

TEST(ApplyFixups, RestoresTheLastWordOfEvery512ByteStride) {
    Bytes record = testing::FileRecordBytes(0, {}, 1024);
    // The stride ends hold the sequence number before the fix-ups.
    EXPECT_EQ(ByteView(record).Le16(510), 7);
    record[48 + 2] = 0xAB, record[48 + 3] = 0xCD;  // word 1
    record[48 + 4] = 0x12, record[48 + 5] = 0x34;  // word 2
    FileRecordHeader header = ReadFileRecordHeader(record);
    EXPECT_EQ(header.RecordSize(), 1024u);
    ApplyFixups(record, header);
    EXPECT_EQ(ByteView(record).Le16(510), 0xCDAB);
    EXPECT_EQ(ByteView(record).Le16(1022), 0x3412);

    // A 4096-byte record (4096-byte sectors): nine words, one per 512 bytes, not per sector.
    Bytes big = testing::FileRecordBytes(0, {}, 4096);
    for (std::size_t i = 1; i <= 8; ++i) big[48 + 2 * i] = static_cast<std::uint8_t>(i);
    header = ReadFileRecordHeader(big);
    EXPECT_EQ(header.usaCount, 9);
    EXPECT_EQ(header.RecordSize(), 4096u);
    ApplyFixups(big, header);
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
        Bytes record = testing::FileRecordBytes(0, {}, 1024);
        StoreLe(record, 4, c.usaOffset, 2);
        StoreLe(record, 6, c.usaCount, 2);
        FileRecordHeader header = ReadFileRecordHeader(record);
        EXPECT_EQ(header.RecordSize(), c.usaCount > 1 ? (c.usaCount - 1) * 512u : 0u) << c.usaCount;
        EXPECT_EQ(header.HasUsableUpdateSequence(), c.usable) << c.usaCount << "/" << c.usaOffset;
        Bytes before = record;
        ApplyFixups(record, header);  // never writes outside the record, whatever the header says
        if (c.usaCount <= 1) {
            EXPECT_EQ(record, before);
        }
        if (c.usaCount == 2) {
            EXPECT_EQ(ByteView(record).Le16(510), ByteView(before).Le16(50));
            EXPECT_EQ(ByteView(record).Le16(1022), 7) << "only the first stride is fixed";
        }
    }
}

}  // namespace
}  // namespace kestrova
