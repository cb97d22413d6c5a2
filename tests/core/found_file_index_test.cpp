// The found-file index keeps rows compact: every field a reader gave comes back as it was, for
// the rows whose fields fit the 48-byte row and for those that need its side table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "recovery/found_file_export.h"
#include "recovery/found_file_index.h"

namespace kestrova {
namespace {

// Builds rows, stores them in a FoundFileIndex and checks that what comes back through indexing,
// Copy, UpdateEach, Set and the JSON and CSV writers matches what went in. NtfsRow supplies a
// filled-in baseline, whose unixTime 1700000000 is the same moment as its LocalTime read as UTC,
// and the parameterized cases change just the fields they stress. ExpectSameRow then compares
// field by field, both for those cases and for rows replaced through Set. The other tests cover
// what a single row cannot show: names that overflow an arena block, folder text shared between
// rows, and output cut into pieces.
FoundFile NtfsRow() {
    FoundFile file;
    file.name = u"report.docx";
    file.longName = u"Quarterly report.docx";
    file.folder = u"/Users/ann/Documents";
    file.size = 123456;
    file.position = file.entryPosition = 0xC0000400;
    file.unixTime = 1700000000;
    file.hasUnixTime = true;
    file.parentReference = 0x0005000000000123ULL;
    file.time = LocalTime{2023, 11, 14, 22, 13, 20, true};
    file.conditionPercent = 87;
    file.shortfall = RestoreShortfall::RunsEndEarly;
    return file;
}

// Takes a RowView, so the result of index.Copy converts to one and goes through the same checks as
// index[i]. Texts are compared by content, not by address. A field added to FoundFile has to be
// added here as well, or the cases below will not notice its loss.
void ExpectSameRow(const RowView& actual, const FoundFile& expected) {
    EXPECT_EQ(actual.name.view(), expected.name.view());
    EXPECT_EQ(actual.longName, expected.longName);
    EXPECT_EQ(actual.folder, expected.folder);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.entryPosition, expected.entryPosition);
    EXPECT_EQ(actual.unixTime, expected.unixTime);
    EXPECT_EQ(actual.hasUnixTime, expected.hasUnixTime);
    EXPECT_EQ(actual.parentReference, expected.parentReference);
    EXPECT_EQ(actual.time.valid, expected.time.valid);
    EXPECT_EQ(actual.time.year, expected.time.year);
    EXPECT_EQ(actual.time.month, expected.time.month);
    EXPECT_EQ(actual.time.day, expected.time.day);
    EXPECT_EQ(actual.time.hour, expected.time.hour);
    EXPECT_EQ(actual.time.minute, expected.time.minute);
    EXPECT_EQ(actual.time.second, expected.time.second);
    EXPECT_EQ(actual.fileSystem, expected.fileSystem);
    EXPECT_EQ(actual.conditionPercent, expected.conditionPercent);
    EXPECT_EQ(actual.shortfall, expected.shortfall);
    EXPECT_EQ(actual.Unreadable(), expected.Unreadable());
    const auto* carved = actual.Locator().As<CarvedExtentLocator>();
    const auto* expectedCarved = expected.Locator().As<CarvedExtentLocator>();
    // ASSERT rather than EXPECT: if only one side held a carved locator, the block below could
    // dereference a null pointer. It leaves this function only; the calling test goes on.
    ASSERT_EQ(carved != nullptr, expectedCarved != nullptr);
    if (carved) {
        EXPECT_EQ(carved->start, expectedCarved->start);
    }
    EXPECT_EQ(actual.Locator().IsEntry(), expected.Locator().IsEntry());
}

// One change to the baseline row. The label becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores; change is a plain function pointer, so the lambdas
// given for it cannot capture anything.
struct RowCase {
    const char* label;
    void (*change)(FoundFile&);
};

class RowsKeptWhole : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowsKeptWhole, EveryFieldComesBackAsTheReaderGaveIt) {
    FoundFile file = NtfsRow();
    GetParam().change(file);
    FoundFileIndex index;
    index.Add(NtfsRow());  // a neighbour, so the row is not the arena's first
    index.Add(file);
    ExpectSameRow(index[1], file);
    ExpectSameRow(index.Copy(1), file);
    // Adding the changed row must leave its neighbour as it was, even when the two differ in how
    // they are stored.
    ExpectSameRow(index[0], NtfsRow());
    // The copy is read only after its source is cleared, so it has to hold its own rows and texts;
    // views still leading into the source would no longer be backed by its content.
    FoundFileIndex copy = index;
    index.Clear();
    ExpectSameRow(copy[1], file);
}

INSTANTIATE_TEST_SUITE_P(FoundFileIndex, RowsKeptWhole,
                         ::testing::Values(RowCase{"Plain", [](FoundFile&) {}},
                                           RowCase{"FatEntryInItsCluster",
                                                   [](FoundFile& f) {
                                                       f.fileSystem = FileSystemKind::Fat32;
                                                       f.position = 0x20000;
                                                       // The entry lies after the position, by 4064 bytes:
                                                       // 127 entries of 32 bytes, which makes it the last
                                                       // entry of a 4096-byte cluster.
                                                       f.entryPosition = 0x20000 + 4064;
                                                       f.parentReference = 0;
                                                   }},
                                           RowCase{"InodeFarFromItsEntry",
                                                   [](FoundFile& f) {
                                                       // Here the entry lies before the position, and the
                                                       // gap is 0x700000000 - 0x1000 = 30,064,766,976
                                                       // bytes, too wide for a 32-bit difference.
                                                       f.position = 0x7'0000'0000;
                                                       f.entryPosition = 0x1000;
                                                   }},
                                           RowCase{"PositionAtTheLimits",
                                                   [](FoundFile& f) {
                                                       // The distance between these two is 2^64 - 1, which
                                                       // a signed 64-bit subtraction cannot hold, so
                                                       // neither value can be rebuilt from the other by
                                                       // plain signed arithmetic.
                                                       f.position = INT64_MIN;
                                                       f.entryPosition = INT64_MAX;
                                                   }},
                                           RowCase{"YearBeyondSixteenBits", [](FoundFile& f) { f.time.year = 60056; }},
                                           RowCase{"YearFarBeforeTheEra", [](FoundFile& f) { f.time.year = -40000; }},
                                           RowCase{"FieldsPastTheirBits",
                                                   [](FoundFile& f) {
                                                       // Neither value is a real month or second, yet both
                                                       // must survive. Cut to four bits, month 200 would
                                                       // read back as 8; cut to six bits, second 99 would
                                                       // read back as 35.
                                                       f.time.month = 200;
                                                       f.time.second = 99;
                                                   }},
                                           RowCase{"NoTime",
                                                   [](FoundFile& f) {
                                                       f.time = LocalTime{};
                                                       f.hasUnixTime = false;
                                                       // Cleared along with its flag because ExpectSameRow
                                                       // compares unixTime even when hasUnixTime is false.
                                                       f.unixTime = 0;
                                                   }},
                                           RowCase{"EmptyNames",
                                                   [](FoundFile& f) {
                                                       f.name = u"";
                                                       f.longName.clear();
                                                       f.folder.clear();
                                                   }},
                                           RowCase{"NameWithALongLength",
                                                   [](FoundFile& f) { f.name = std::u16string(40000, u'n'); }},
                                           RowCase{"NamesTooLongForTheArena",
                                                   [](FoundFile& f) {
                                                       // The name alone is as long as a whole block, while
                                                       // longName stays short, so one row has to return
                                                       // texts of very different lengths.
                                                       f.name = std::u16string(NameArena::kBlockUnits, u'a');
                                                       f.longName = u"short";
                                                   }},
                                           RowCase{"UnreadableRanges",
                                                   [](FoundFile& f) {
                                                       f.extras.SetUnreadable({OffsetRange{512, 1024}});
                                                   }},
                                           RowCase{"CarvedExtent",
                                                   [](FoundFile& f) {
                                                       // The one case in this suite that gives the row a
                                                       // carved locator, and so the one that reaches the
                                                       // comparison of start in ExpectSameRow.
                                                       f.extras.SetLocator(CarvedExtentLocator{4096, 10000});
                                                   }},
                                           RowCase{"EveryKindAtOnce",
                                                   [](FoundFile& f) {
                                                       f.fileSystem = FileSystemKind::ExFat;
                                                       f.shortfall = RestoreShortfall::InodeReused;
                                                       // A negative percentage shows whether the sign is
                                                       // kept: in seven unsigned bits, -1 would come back
                                                       // as 127.
                                                       f.conditionPercent = -1;
                                                       // Uses all 64 bits, so no bit of the size can be
                                                       // borrowed for a flag without this case failing.
                                                       f.size = UINT64_MAX;
                                                       f.unixTime = INT64_MIN;
                                                   }}),
                         [](const ::testing::TestParamInfo<RowCase>& param) { return std::string(param.param.label); });

// Names fill the arena's blocks one after another; a name never spans two blocks, and every row
// of a list larger than a block reads back its own name.
TEST(FoundFileIndex, NamesPastOneArenaBlockReadBackWhole) {
    FoundFileIndex index;
    // Enough rows to overflow one block. A name has 17 units for row 0 and 20 from row 1000 on;
    // the first 1000 names fall 1,110 units short of 20 each, but the 1000 extra rows add 20,000.
    const std::size_t rows = NameArena::kBlockUnits / 20 + 1000;
    for (std::size_t i = 0; i < rows; ++i) {
        FoundFile file;
        file.name = u"file number " + Widen(std::to_string(i)) + u".txt";
        file.folder = i % 2 == 0 ? u"/even" : u"/odd";
        index.Add(file);
    }
    // The step is odd, so the sampled rows (0, 997, 1994 and so on) alternate between the two
    // folders.
    for (std::size_t i = 0; i < rows; i += 997) {
        EXPECT_EQ(index[i].name.view(), u"file number " + Widen(std::to_string(i)) + u".txt");
        EXPECT_EQ(index[i].folder, i % 2 == 0 ? u"/even" : u"/odd");
    }
    // One folder is one text, whatever the rows in it.
    EXPECT_EQ(index[0].folder.data(), index[rows - 1 - (rows - 1) % 2].folder.data());
}

// The NTFS scan lists rows by their folder's reference and names the folders at its end: the
// update sees each row's reference, and what it changes (here the folder, and one row's name)
// is what the row says after it.
TEST(FoundFileIndex, AnUpdateOfEveryRowKeepsWhatItChanged) {
    FoundFileIndex index;
    for (std::uint64_t parent : {5u, 7u, 5u}) {
        FoundFile file = NtfsRow();
        file.folder.clear();
        file.parentReference = parent;
        file.name = u"in " + Widen(std::to_string(parent));
        index.Add(file);
    }
    // Kept for its address: the check after the update compares data(), which tells whether row 0
    // still uses the same stored text, something equal content would not show.
    const std::u16string_view nameBefore = index[0].name;
    // The callback changes the folder of all three rows but the name of row 1 only, so rows with
    // and without a new name pass through the same update.
    index.UpdateEach([](FoundFile& file) {
        file.folder = file.parentReference == 5 ? u"/five" : u"/seven";
        if (file.parentReference == 7) file.name = u"renamed";
    });
    EXPECT_EQ(index[0].folder, u"/five");
    EXPECT_EQ(index[1].folder, u"/seven");
    EXPECT_EQ(index[2].folder, u"/five");
    EXPECT_EQ(index[1].name.view(), u"renamed");
    EXPECT_EQ(index[1].parentReference, 7u);
    EXPECT_EQ(index[0].name.data(), nameBefore.data());  // an unchanged name is not stored again
    // A row given a locator by Set keeps it, and gives it up again.
    FoundFile carved = index.Copy(2);
    carved.extras.SetLocator(CarvedExtentLocator{1, 2});
    index.Set(2, carved);
    ExpectSameRow(index[2], carved);
    // Replacing the carved row with a plain one must also drop its locator; if it stayed behind,
    // the null check in ExpectSameRow would fail.
    index.Set(2, NtfsRow());
    ExpectSameRow(index[2], NtfsRow());
    EXPECT_TRUE(index[2].Locator().IsEntry());
}

// A long list goes to its writer in several pieces that join, row for row, to the list; no row is
// cut between two pieces, so a writer that stops between them stops between rows.
TEST(FoundFileIndex, ALongListIsWrittenInPiecesThatEndBetweenRows) {
    FoundFileIndex index;
    constexpr std::size_t kRows = 3000;
    std::string json = "[\n";
    for (std::size_t i = 0; i < kRows; ++i) {
        FoundFile file = NtfsRow();
        file.name = u"row " + Widen(std::to_string(i)) + u", with \"quotes\".txt";
        index.Add(file);
        // The expected text is built row by row with FoundFileJson, numbered from 1, with a comma
        // after every row but the last. It is compared whole with the joined pieces, so a lost,
        // repeated or wrongly separated row shows.
        json += FoundFileJson(index[i], i + 1) + (i + 1 < kRows ? ",\n" : "\n");
    }
    json += "]\n";
    for (const bool asJson : {true, false}) {
        SCOPED_TRACE(asJson ? "json" : "csv");
        std::vector<std::string> pieces;
        // Copies each piece into a string of its own, since the view is used after the writer has
        // returned.
        const TextWriter keep = [&pieces](std::string_view piece) { pieces.emplace_back(piece); };
        if (asJson)
            WriteFoundFilesJson(index, nullptr, keep);
        else
            WriteFoundFilesCsv(index, nullptr, keep);
        EXPECT_GT(pieces.size(), 2u);
        std::string joined;
        for (const std::string& piece : pieces) {
            // The names here contain no line break, so a piece that ends in one ends at the end of
            // a line, not inside a row.
            EXPECT_EQ(piece.back(), '\n');
            joined += piece;
        }
        if (asJson) {
            EXPECT_EQ(joined, json);
        } else {
            // 3001 line breaks: one for the header and one for each of the 3000 rows.
            EXPECT_EQ(static_cast<std::size_t>(std::count(joined.begin(), joined.end(), '\n')), kRows + 1);
            EXPECT_TRUE(joined.starts_with("row,name,"));
            // The leading line break ties the match to the start of a row. Index 2999 is written
            // as row 3000, and its name, which holds a comma and quotes, is enclosed in quotes
            // with the inner ones doubled.
            EXPECT_NE(joined.find("\n3000,\"row 2999, with \"\"quotes\"\".txt\","), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kestrova
