/*
 * Checks conversions against fixed expected values: sizes, times and counts into display text,
 * UTF-8 to and from UTF-16, little-endian reads from a byte span, and row names into output names.
 * The tests share no state, so their order doesn't matter. Much of the input sits at a limit or is
 * malformed, because the functions must give a defined answer there too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "base/bytes.h"
#include "base/format_text.h"
#include "base/text.h"
#include "recovery/session.h"

namespace kestrova {
namespace {

// Below 1024 the number is followed by a space and no unit. Larger sizes are cut, not rounded:
// 5000 / 1024 is 4.88 and reads 4 KB. MB is the largest unit, so 5000000000 bytes read 4768 MB.
TEST(FormatSizeText, ThresholdsAndTruncation) {
    struct Case {
        std::uint64_t size;
        const char16_t* text;
    } cases[] = {{0, u"0 "},         {1023, u"1023 "},
                 {1024, u"1 KB"},    {1048575, u"1023 KB"},
                 {1048576, u"1 MB"}, {5000000000ULL, u"4768 MB"},
                 {5000, u"4 KB"}};
    for (const Case& c : cases) EXPECT_EQ(FormatSizeText(c.size), c.text) << c.size;
}

TEST(FormatTimeText, PadsEveryFieldButTheYear) {
    RowTime time{2010, 11, 29, 16, 20, 39, true};
    EXPECT_EQ(FormatTimeText(time), u"2010.11.29 16:20:39");
    RowTime early{1980, 1, 2, 0, 0, 4, true};
    EXPECT_EQ(FormatTimeText(early), u"1980.01.02 00:00:04");
    EXPECT_EQ(FormatTimeText(RowTime{}), u"");
}

// The texts are built without the C formatter; they must read exactly as "%d.%02d.%02d
// %02d:%02d:%02d" would, for any year and any byte a damaged entry puts in the other fields.
TEST(FormatTimeText, ReadsAsTheCFormatterForExtremeFields) {
    const std::int32_t years[] = {INT32_MIN, -12345, -1, 0, 7, 1980, 2107, 99999, INT32_MAX};
    // 100 and 255 need three digits: %02d sets a least width and cuts nothing.
    const std::uint8_t fields[] = {0, 5, 9, 10, 99, 100, 255};
    for (std::int32_t year : years) {
        for (std::uint8_t field : fields) {
            RowTime time{year, field, field, field, field, field, true};
            char expected[80];
            std::snprintf(expected, sizeof expected, "%d.%02d.%02d %02d:%02d:%02d", year, field, field, field, field,
                          field);
            EXPECT_EQ(ToUtf8(FormatTimeText(time)), expected) << year << " " << int{field};
        }
    }
    // The megabyte count is kept to 32 bits: 2^52 >> 20 is 2^32, which wraps to 0 MB.
    for (std::uint64_t size : {std::uint64_t{1} << 52, ~std::uint64_t{0}}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%u MB",
                      static_cast<unsigned>(static_cast<std::uint32_t>(size >> 20)));
        EXPECT_EQ(ToUtf8(FormatSizeText(size)), expected) << size;
    }
}

TEST(FormatCountMessage, SingularOnlyForOne) {
    EXPECT_EQ(FormatCountMessage(0), u"0 files found");
    EXPECT_EQ(FormatCountMessage(1), u"1 file found");
    EXPECT_EQ(FormatCountMessage(12), u"12 files found");
}

TEST(Utf8, RoundTripsAndReplacesBrokenInput) {
    std::u16string text = u"Überweisung \U0001F600.txt";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    // A high surrogate without its partner becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(FromUtf8("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(FromUtf8("\x80z"), u"\uFFFDz");
}

TEST(ByteView, ReadsLittleEndianAndNeverLeavesTheSpan) {
    const std::uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0xFF};
    ByteView view(bytes, sizeof bytes);
    EXPECT_EQ(view.Le16(0), 0x1234);
    EXPECT_EQ(view.Le32(0), 0x56781234u);
    // Needs bytes 2 to 5, but the last index is 4.
    EXPECT_EQ(view.Le32(2), 0u) << "a read past the end yields 0";
    EXPECT_TRUE(view.Has(5, 0));
    EXPECT_FALSE(view.Has(6, 0));
    // 1 + SIZE_MAX wraps to 0, so a bounds check that adds the two would accept this.
    EXPECT_FALSE(view.Has(1, SIZE_MAX));
}

TEST(SuggestedOutputName, ReplacesOnlyTheLeadingQuestionMarkAndStaysInTheFolder) {
    EXPECT_EQ(SuggestedOutputName(u"?EPORT.DOC"), u"_EPORT.DOC");
    EXPECT_EQ(SuggestedOutputName(u"A?B.TXT"), u"A?B.TXT");
    EXPECT_EQ(SuggestedOutputName(u"../etc/passwd"), u".._etc_passwd");
    // Both names mean a folder to the file system, so they get a prefix.
    EXPECT_EQ(SuggestedOutputName(u".."), u"_..");
    EXPECT_EQ(SuggestedOutputName(u"."), u"_.");
    // The length is given because a plain literal would end at the NUL.
    EXPECT_EQ(SuggestedOutputName(std::u16string(u"a\0b", 3)), u"a_b");
}

TEST(FormatGroupedCount, CommasBetweenThousands) {
    const std::pair<std::uint64_t, std::u16string> cases[] = {
        {0, u"0"},          {999, u"999"},           {1000, u"1,000"},
        {12345, u"12,345"}, {1234567, u"1,234,567"}, {18446744073709551615ull, u"18,446,744,073,709,551,615"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(FormatGroupedCount(count), text) << count;
}

}  // namespace
}  // namespace kestrova
