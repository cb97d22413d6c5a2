// The rows' filter shared by the window's filter bar and the command line, its case folding, and
// a row's id and path.
#include <gtest/gtest.h>

#include "base/case_folding.h"
#include "base/normalization.h"
#include "base/text.h"
#include "rows/row_filter.h"
#include "rows/row_identity.h"

namespace kestrova {
namespace {

// Checks the pieces that match a row against what a user types, all on rows built in memory.
// FoldCase and ToNfc are tested first because the filter's text matching depends on both case and
// composition being levelled. RowFilter is then tested on its text and on its other limits, and
// last come the id and path that name one row. Row supplies the defaults the limits are measured
// against: 1000 bytes, condition 100 and a valid time at noon on 14 March 2026. A test that needs
// an unknown value overwrites the field afterwards.
FoundFile Row(std::u16string name, std::u16string longName, std::u16string folder, std::uint64_t size = 1000) {
    FoundFile file;
    file.name = name;
    file.longName = std::move(longName);
    file.folder = std::move(folder);
    file.size = size;
    file.conditionPercent = 100;
    file.time = {2026, 3, 14, 12, 0, 0, true};
    return file;
}

// Simple folding maps one code point to one code point. It is more than lowercasing: final sigma
// is already lowercase, yet must become σ so that both spellings of a word compare equal.
TEST(CaseFolding, FoldsAsUnicodesSimpleFoldingSays) {
    struct Case {
        std::u16string text;
        std::u16string folded;
    } cases[] = {
        {u"Party.JPG", u"party.jpg"},
        {u"ÜBERWEISUNG MÄRZ", u"überweisung märz"},
        {u"ΣΊΣΥΦΟΣ", u"σίσυφοσ"},  // final sigma folds like any sigma
        {u"ς", u"σ"},
        {u"ЧЁРНОЕ", u"чёрное"},
        {u"ẞ", u"ß"},  // status S; the full folding to "ss" (status F) is left out
        {u"ß", u"ß"},
        {u"\U00010400", u"\U00010428"},  // Deseret: a surrogate pair folds as one code point
        {u"a\xD800z", u"a\xD800z"},      // an unpaired surrogate stays
    };
    for (const Case& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded);
}

// NFC decomposes, sorts marks by combining class, then composes. For a, U+0302, U+0323 the dot
// below (class 220) moves before the circumflex (class 230), a with the dot gives U+1EA1, and that
// with the circumflex gives U+1EAD, so either typing order ends at one letter.
TEST(Normalization, ComposesAsNfcDoes) {
    struct Case {
        std::u16string text;
        std::u16string nfc;
    } cases[] = {
        {u"Ma\u0308dchen", u"M\u00e4dchen"},  // as macOS writes it on exFAT
        {u"M\u00e4dchen", u"M\u00e4dchen"},   // already composed
        {u"a\u0323\u0302", u"\u1ead"},        // dot below, circumflex: one letter
        {u"a\u0302\u0323", u"\u1ead"},        // the marks in the other order
        {u"\u1112\u1161\u11ab", u"\ud55c"},   // Hangul jamo: a syllable
        {u"\u212b", u"\u00c5"},               // the Angstrom sign's singleton
        {u"e\u0301\u0301", u"\u00e9\u0301"},  // a second mark of one class stays
        {u"\u0f73", u"\u0f71\u0f72"},         // excluded from composition
        {u"plain.txt", u"plain.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToNfc(c.text), c.nfc) << ToUtf8(c.text);
}

TEST(RowFilter, ADecomposedNameMatchesTheTextTypedComposed) {
    RowFilter filter;
    filter.SetText(u"m\u00e4dchen");
    EXPECT_TRUE(filter.Accepts(Row(u"Ma\u0308dchen.jpg", u"", u"/")));
    filter.SetText(u"ma\u0308dchen");  // typed decomposed, stored composed
    EXPECT_TRUE(filter.Accepts(Row(u"M\u00c4DCHEN.jpg", u"", u"/")));
    // Composition is not the same as dropping marks: a plain a must not find ä.
    filter.SetText(u"madchen");
    EXPECT_FALSE(filter.Accepts(Row(u"Ma\u0308dchen.jpg", u"", u"/")));
}

TEST(RowFilter, TextIsLookedForInNameLongNameAndFolderWithoutRegardToCase) {
    // The three fields hold different words, so each accepted text tests one of them: "OLIDA~" is
    // only in the short name, "PLAN 2026" only in the long name, "plans" only in the folder.
    const FoundFile fat = Row(u"?OLIDA~1.MD", u"Holiday plan 2026.md", u"/Plans");
    struct Case {
        std::u16string text;
        bool accepted;
    } cases[] = {{u"holiday", true},   {u"OLIDA~", true},    {u"plans", true},
                 {u"PLAN 2026", true}, {u"holidays", false}, {u"", true}};
    for (const Case& c : cases) {
        RowFilter filter;
        filter.SetText(c.text);
        EXPECT_EQ(filter.Accepts(fat), c.accepted) << ToUtf8(c.text);
    }
}

TEST(RowFilter, TypesSizesDatesConditionAndFolderNarrowTogether) {
    // 5 << 20 is 5242880 bytes, exactly the size the two size cases below sit on.
    const FoundFile picture = Row(u"IMG_0006.JPG", u"", u"/DCIM/100CAMERA", 5 << 20);
    FoundFile unknown = Row(u"notes.txt", u"", u"/", 10);
    // Condition -1 and an invalid time mean unknown. A row with an unknown value fails any limit
    // set on that value, rather than passing for want of evidence.
    unknown.conditionPercent = -1;
    unknown.time.valid = false;
    struct Case {
        const char* what;
        RowFilter filter;
        bool picture, unknown;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh filter and sets one limit, so a wrong answer points at that
    // limit alone.
    auto add = [&](const char* what, auto&& set, bool acceptsPicture, bool acceptsUnknown) {
        RowFilter filter;
        set(filter);
        cases.push_back({what, filter, acceptsPicture, acceptsUnknown});
    };
    add(
        "pictures", [](RowFilter& f) { f.types = {FileType::Pictures}; }, true, false);
    add(
        "pictures or documents",
        [](RowFilter& f) {
            f.types = {FileType::Pictures, FileType::Documents};
        },
        true, true);
    // The lower bound is inclusive: 5242880 passes a minimum of 5242880, while the next case's
    // maximum of 5242879 refuses it.
    add(
        "at least 5 MiB", [](RowFilter& f) { f.minSize = 5 << 20; }, true, false);
    add(
        "at most 5 MiB - 1", [](RowFilter& f) { f.maxSize = (5 << 20) - 1; }, false, true);
    // The picture's time is noon on this very day, so the first day counts from its start.
    add(
        "since the day itself",
        [](RowFilter& f) {
            f.modifiedFrom = CalendarDate{2026, 3, 14};
        },
        true, false);
    add(
        "until the day before",
        [](RowFilter& f) {
            f.modifiedTo = CalendarDate{2026, 3, 13};
        },
        false, false);
    add(
        "condition 100", [](RowFilter& f) { f.minCondition = 100; }, true, false);
    // A folder takes in its subfolders: /DCIM/100CAMERA lies in /DCIM. The next case shows that a
    // match must end at a whole folder name, as /DC is only a prefix of the letters.
    add(
        "in /DCIM", [](RowFilter& f) { f.folder = u"/DCIM"; }, true, false);
    add(
        "in /DC (no such folder)", [](RowFilter& f) { f.folder = u"/DC"; }, false, false);
    for (const Case& c : cases) {
        EXPECT_EQ(c.filter.Accepts(picture), c.picture) << c.what;
        EXPECT_EQ(c.filter.Accepts(unknown), c.unknown) << c.what;
    }
}

TEST(RowIdentity, TheIdIsTheLocatorPrinted) {
    FoundFile entry = Row(u"?MG0002.JPG", u"", u"/DCIM");
    entry.fileSystem = FileSystemKind::Fat16;
    entry.entryPosition = 1073408;
    EXPECT_EQ(RowId(entry), "fat16:1073408");
    // The stream shares its file's entry position, so only the stream's name at the end of the id
    // tells the two rows apart.
    FoundFile stream = entry;
    stream.fileSystem = FileSystemKind::Ntfs;
    stream.extras.SetLocator(NamedStreamLocator{u"Zone.Identifier"});
    EXPECT_EQ(RowId(stream), "ntfs:1073408:Zone.Identifier");
    FoundFile previous = entry;
    previous.fileSystem = FileSystemKind::Ntfs;
    previous.extras.SetLocator(PreviousRecordLocator{});
    EXPECT_EQ(RowId(previous), "ntfs-prev:1073408");
    EXPECT_EQ(RowIdKind(RowId(previous)), "ntfs-prev");
    // A carved row is identified by where its extent starts, 4096, and not by the entry position
    // 1073408 that this copy still carries.
    FoundFile carved = entry;
    carved.fileSystem = FileSystemKind::None;
    carved.extras.SetLocator(CarvedExtentLocator{.start = 4096, .length = 10});
    EXPECT_EQ(RowId(carved), "carved:4096");
    // A filter does not change it: it is the entry's, not the row number's.
    EXPECT_EQ(RowPath(entry), u"/DCIM/?MG0002.JPG");
}

TEST(RowIdentity, APathNamesTheRowByLongOrShortNameInAnyCase) {
    // A ? stands for the first character lost on deletion and matches any character there, in the
    // folder as in the short name: 100CAMERA fits ?00CAMERA and BIRTHD~1.JPG fits ?IRTHD~1.JPG.
    const FoundFile fat = Row(u"?IRTHD~1.JPG", u"Birthday cake.jpg", u"/DCIM/?00CAMERA");
    struct Case {
        std::u16string path;
        bool names;
    } cases[] = {{u"/DCIM/100CAMERA/Birthday cake.jpg", true}, {u"/dcim/100camera/BIRTHDAY CAKE.JPG", true},
                 {u"/DCIM/100CAMERA/BIRTHD~1.JPG", true},      {u"/DCIM/Birthday cake.jpg", false},
                 {u"/DCIM/100CAMERA/Birthday cake.jp", false}, {u"Birthday cake.jpg", false}};
    for (const Case& c : cases) EXPECT_EQ(PathNamesRow(c.path, fat), c.names) << ToUtf8(c.path);
    // In the root the folder already ends in the slash, so the path has one slash and not two.
    EXPECT_TRUE(PathNamesRow(u"/A.TXT", Row(u"?.TXT", u"", u"/")));
}

}  // namespace
}  // namespace kestrova
