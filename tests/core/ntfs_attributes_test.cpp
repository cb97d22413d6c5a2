// The attribute walk, file names and the record summary built from them.
#include <gtest/gtest.h>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

TEST(AttributeWalker, VisitsInOrderAndStopsAtTheEndOrDamage) {
    Bytes a = testing::ResidentAttribute(0x30, testing::FileNameValue(u"one"));
    Bytes b = testing::ResidentAttribute(0x30, testing::FileNameValue(u"two"));
    Bytes record = testing::FileRecordBytes(0, {a, b});
    // The header is read first because ApplyFixups needs it. The fixups then change the record in
    // place, so they must be done before the walker looks at the bytes.
    FileRecordHeader header = ReadFileRecordHeader(record);
    ApplyFixups(record, header);
    std::vector<std::u16string> names;
    AttributeWalker walker(ByteView(record).Sub(0, header.RecordSize()), header.firstAttributeOffset);
    while (auto attribute = walker.Next()) names.push_back(DecodeFileName(*attribute)->Name());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_FALSE(walker.damaged());

    // Length 0 would never move on; a length past the record would leave it.
    for (std::uint32_t badLength : {0u, 4096u, 8u}) {
        // Each round damages a fresh copy, so one bad length cannot hide behind the one before it.
        Bytes damaged = record;
        // Skipping a.size() bytes lands on the second attribute, and its length field is 4 bytes
        // in. The first attribute stays whole, hence the one visit expected below. A length of 8
        // stays inside the record but is too short for an attribute's own header.
        StoreLe(damaged, header.firstAttributeOffset + a.size() + 4, badLength, 4);
        AttributeWalker damagedWalker(ByteView(damaged).Sub(0, 1024), header.firstAttributeOffset);
        int visited = 0;
        while (damagedWalker.Next()) ++visited;
        EXPECT_EQ(visited, 1) << badLength;
        EXPECT_TRUE(damagedWalker.damaged()) << badLength;
    }
    // A first attribute at or past the end bound: nothing is visited.
    AttributeWalker outside(ByteView(record).Sub(0, 1024), 1024);
    EXPECT_FALSE(outside.Next());
    // Here the view has no bytes at all, so even the first attribute's offset lies outside it.
    AttributeWalker empty(ByteView(record).Sub(0, 0), header.firstAttributeOffset);
    EXPECT_FALSE(empty.Next());
}

TEST(DecodeFileName, ReadsWholeNamesAndRefusesNamesPastTheValue) {
    // 200 does not fit a signed byte, where it would read as -56.
    std::u16string longName(200, u'x');
    auto attribute = testing::ResidentAttribute(0x30, testing::FileNameValue(longName, 2, 0x0005000000000042ULL));
    auto name = DecodeFileName(NtfsAttribute(ByteView(attribute)));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->Name(), longName) << "the count is unsigned";
    EXPECT_EQ(name->nameSpace, 2);
    EXPECT_EQ(name->parentReference, 0x0005000000000042ULL);

    // A name of no characters is still decoded, with length 0, and is not treated as a refusal.
    auto empty = testing::ResidentAttribute(0x30, testing::FileNameValue(u""));
    EXPECT_EQ(DecodeFileName(NtfsAttribute(ByteView(empty)))->NameLength(), 0u);

    auto truncated = testing::ResidentAttribute(0x30, testing::FileNameValue(u"abc"));
    // The value starts 24 bytes into the attribute and its character count is at byte 64 of the
    // value. With 66 bytes before the characters, 200 of them need 466 bytes, while this value has
    // 72.
    StoreLe(truncated, 24 + 64, 200, 1);  // 200 characters claimed in a value of 3
    EXPECT_FALSE(DecodeFileName(NtfsAttribute(ByteView(truncated))));
    // The count of 200 is still in place and would fit in 5000 bytes, so the refusal has to come
    // from the attribute's own bounds.
    StoreLe(truncated, 16, 5000, 4);  // a value longer than its attribute
    EXPECT_FALSE(DecodeFileName(NtfsAttribute(ByteView(truncated))));
}

TEST(RecordSummary, SizeOfTheUnnamedStreamAndTheLongNameOfAnAlias) {
    // The alias stands before the long name, and the 26-byte named stream comes after the unnamed
    // one, so taking the last 0x80 attribute would give 26.
    Bytes record = testing::FileRecordBytes(
        0, {testing::ResidentAttribute(0x30, testing::FileNameValue(u"REPORT~1.DOC", 2)),
            testing::ResidentAttribute(0x30, testing::FileNameValue(u"Report for March.doc", 1)),
            testing::NonResidentAttribute(0x80, 5000, testing::EncodeRuns({{10, 2}})),
            testing::ResidentAttribute(0x80, Bytes(26, 'z'), u"Zone.Identifier")});
    FileRecordHeader header = ReadFileRecordHeader(record);
    ApplyFixups(record, header);
    RecordSummary summary;
    // Only the record's bytes are passed, no volume, so the size comes from the attribute itself
    // and not from reading its clusters.
    SummarizeRecord(ByteView(record).Sub(0, 1024), header.firstAttributeOffset, summary);
    EXPECT_EQ(summary.size, 5000u) << "a named stream is not the file's size";
    ASSERT_NE(summary.ListedName(), nullptr);
    EXPECT_EQ(summary.ListedName()->Name(), u"REPORT~1.DOC");
    ASSERT_NE(summary.LongNameForAlias(), nullptr);
    EXPECT_EQ(summary.LongNameForAlias()->Name(), u"Report for March.doc");
}

}  // namespace
}  // namespace kestrova
