// Run fields and run lists: signed fields of every width, runs relative to the previous one,
// and damage that ends the list without leaving it.
#include <gtest/gtest.h>

#include "ntfs/ntfs_runs.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

// Collects runs until Next gives none, then reads the damage flag, which is final only at that
// point. Runs decoded before the damage are kept.
std::vector<DataRun> DecodeAll(const Bytes& list, bool* damaged = nullptr) {
    RunListDecoder decoder{ByteView(list)};
    std::vector<DataRun> runs;
    while (auto run = decoder.Next()) runs.push_back(*run);
    if (damaged) *damaged = decoder.damaged();
    return runs;
}

// The top bit of the last byte gives the sign: 0xF0 alone is 240 - 256 = -16. A positive 255
// therefore needs a second byte of zero, and an empty field is 0.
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
    // Starts as true so that the final check proves the decoder reported a sound list.
    bool damaged = true;
    auto runs = DecodeAll(list, &damaged);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].firstCluster, 22068);
    EXPECT_EQ(runs[0].length, 24u);
    EXPECT_EQ(runs[1].firstCluster, 22052);
    EXPECT_EQ(runs[1].length, 16u);
    EXPECT_TRUE(runs[2].sparse) << "no offset field: a hole";
    // A hole leaves the base cluster as it was, so the next offset counts from 22052 and gives
    // 22307.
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
        // Runs that were complete before the damage; they must still be delivered.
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
    // Two limits at work: the length bytes 00 00 00 00 01 make 2^32, just past 32 bits, and in the
    // overflow case the first run begins at INT64_MAX, so adding 0x7F has no valid result. A
    // missing end byte counts as damage even after a sound run.
    for (const Case& c : cases) {
        bool damaged = false;
        EXPECT_EQ(DecodeAll(c.list, &damaged).size(), c.runsBefore) << c.what;
        EXPECT_TRUE(damaged) << c.what;
    }
}

}  // namespace
}  // namespace kestrova
