/*
 * Checks the rescue map on its own, without a disk or an image. A map begins as one untried area
 * over its whole size; Mark changes ranges of it, and the areas stay in order, without gaps, with
 * equal neighbours joined. FindArea looks up the next piece of work in it. Format turns the map
 * into text and Parse reads that back, taking variations other tools write but refusing text whose
 * areas do not follow on from 0.
 */
#include <gtest/gtest.h>

#include "volume/rescue_map.h"

namespace kestrova {
namespace {

using Areas = std::vector<RescueArea>;
constexpr auto kNonTried = AreaStatus::NonTried;
constexpr auto kNonTrimmed = AreaStatus::NonTrimmed;
constexpr auto kBad = AreaStatus::BadSector;
constexpr auto kFinished = AreaStatus::Finished;

TEST(RescueMapTest, MarksSplitAndJoinAreasAndKeepTheTotals) {
    RescueMap map(0x10000);
    map.Mark(0x0, 0x4000, kFinished);
    map.Mark(0x6000, 0x200, kBad);
    map.Mark(0x4000, 0x2000, kFinished);    // joins the first area
    // 0xF000 + 0x5000 is 0x14000, past the size of 0x10000, so only 0x1000 bytes are marked and
    // the map does not grow.
    map.Mark(0xF000, 0x5000, kNonTrimmed);  // cut at the map's end
    EXPECT_EQ(map.Areas(), (Areas{{0x0, 0x6000, kFinished},
                                  {0x6000, 0x200, kBad},
                                  {0x6200, 0x8E00, kNonTried},
                                  {0xF000, 0x1000, kNonTrimmed}}));
    map.Mark(0x6000, 0x200, kFinished);  // a sector read at last: three areas become one
    EXPECT_EQ(map.Areas().front(), (RescueArea{0x0, 0x6200, kFinished}));
    EXPECT_EQ(map.Bytes(kFinished), 0x6200u);
    EXPECT_EQ(map.Bytes(kNonTried), 0x8E00u);
    // No bad sector is left by now; the 0x1000 bytes still to be trimmed count as failed too.
    EXPECT_EQ(map.FailedBytes(), 0x1000u);
    EXPECT_EQ(map.Bytes(kNonTried) + map.Bytes(kFinished) + map.FailedBytes(), map.size());
}

TEST(RescueMapTest, FindsTheNextAreaOfAStatusFromAPosition) {
    RescueMap map(0x8000);
    map.Mark(0x1000, 0x1000, kFinished);
    // The area found is cut to begin at the position: the untried 0x0 to 0x1000, asked for from
    // 0x800, gives 0x800 bytes. From 0x1000, inside the finished area, the search moves on to
    // 0x2000.
    EXPECT_EQ(map.FindArea(kNonTried, 0x800), (RescueArea{0x800, 0x800, kNonTried}));
    EXPECT_EQ(map.FindArea(kNonTried, 0x1000), (RescueArea{0x2000, 0x6000, kNonTried}));
    EXPECT_EQ(map.FindArea(kBad, 0), std::nullopt);
    EXPECT_EQ(map.FindArea(kNonTried, 0x8000), std::nullopt);
}

TEST(RescueMapTest, WritesTheMapfileFormat) {
    // The last line is what remains untried: 0x100000 - 0x20400 = 0xDFC00. Numbers are padded to
    // eight hex digits.
    RescueMap map(0x100000);
    map.Mark(0x0, 0x20000, kFinished);
    map.Mark(0x20000, 0x400, kBad);
    map.currentPosition = 0x20400;
    map.currentPhase = RescuePhase::Scraping;
    map.currentPass = 1;
    EXPECT_EQ(map.Format(),
              "# Rescue map written by Kestrova File Recovery, in GNU ddrescue's mapfile format.\n"
              "# current_pos  current_status  current_pass\n"
              "0x00020400     /               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x00020000  +\n"
              "0x00020000  0x00000400  -\n"
              "0x00020400  0x000DFC00  ?\n");
}

TEST(RescueMapTest, ReadsWhatItWritesAndWhatOtherToolsWrite) {
    // 5 TiB needs eleven hex digits, so this also shows that the padding to eight is no limit.
    RescueMap written(5ull << 40);
    written.Mark(1ull << 40, 512, kBad);
    auto again = RescueMap::Parse(written.Format());
    ASSERT_TRUE(again.ok()) << again.error().context;
    EXPECT_EQ(again->Areas(), written.Areas());
    EXPECT_EQ(again->size(), written.size());

    // Another tool's map: more comments, a status line without the pass (older writers),
    // decimal numbers, lower-case hex, Windows line ends and two lines of one status.
    auto other = RescueMap::Parse(
        "# Mapfile. Created by some tool\r\n"
        "# Command line: ...\r\n"
        "0x00000400     +\r\n"
        "\r\n"
        "#      pos        size  status\r\n"
        "0x00000000  0x00000200  +\r\n"
        "512  512  +\r\n"
        "0x400  0x1c00  *\r\n");
    ASSERT_TRUE(other.ok()) << other.error().context;
    // The lines for 0 and 512 join into one area of 0x400 bytes. The text names no size; it comes
    // from the end of the last area, 0x400 + 0x1C00 = 0x2000.
    EXPECT_EQ(other->Areas(), (Areas{{0x0, 0x400, kFinished}, {0x400, 0x1C00, kNonTrimmed}}));
    EXPECT_EQ(other->size(), 0x2000u);
    EXPECT_EQ(other->currentPosition, 0x400u);
    EXPECT_EQ(other->currentPhase, RescuePhase::Finished);
    EXPECT_EQ(other->currentPass, 1u);
}

TEST(RescueMapTest, RefusesTextThatIsNoMap) {
    // A good status line, put before the area cases so that the area lines are what gets refused.
    const std::string status = "0x0 ? 1\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // In the case ending past 2^64, 0x200 + 0xFFFFFFFFFFFFFFFF wraps round to 0x1FF in 64 bits, so
    // the end must be checked for overflow and not just computed.
    const Case cases[] = {
        {"no status line", "# only a comment\n"},
        {"a status line of one field", "0x0\n"},
        {"an unknown phase", "0x0 x 1\n"},
        {"an area not at 0", status + "0x200 0x200 +\n"},
        {"a gap", status + "0x0 0x200 +\n0x400 0x200 +\n"},
        {"an overlap", status + "0x0 0x400 +\n0x200 0x200 -\n"},
        {"an empty area", status + "0x0 0x0 +\n"},
        {"an unknown status", status + "0x0 0x200 F\n"},
        {"a missing field", status + "0x0 0x200\n"},
        {"a number past 2^64", status + "0x0 0x10000000000000000 +\n"},
        {"an area ending past 2^64", status + "0x0 0x200 +\n0x200 0xFFFFFFFFFFFFFFFF +\n"},
        {"a number with junk", status + "0x0 0x2g0 +\n"},
        {"a bare 0x", status + "0x 0x200 +\n"},
    };
    for (const Case& test : cases) {
        auto map = RescueMap::Parse(test.text);
        ASSERT_FALSE(map.ok()) << test.what;
        EXPECT_EQ(map.error().code, EINVAL) << test.what;
    }
}

}  // namespace
}  // namespace kestrova
