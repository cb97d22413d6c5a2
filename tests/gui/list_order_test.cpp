// The order the recovered-file list sorts its rows in, by each column and both ways: letter case
// and accents in names and folders, equal keys (which keep their scan order either way), odd
// times; and that a filter set or cleared, rows added and rows given new details on a sorted
// list leave it in the order a fresh sort gives.
#include <QTest>
#include <algorithm>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "found_file_model.h"

using kestrova::FoundFile;
using kestrova::FoundFileIndex;
using kestrova::RowTime;
using kestrova::RowView;
using kestrova::gui::FoundFileModel;

// Sorts lists of found-file rows through FoundFileModel and compares the order on view, written as
// scan row numbers, with the order wanted. Rows go into a FoundFileIndex, the model reads them
// from there, and ViewOrder turns what it shows back into scan rows. Small lists carry orders
// written out by hand; the 3000 generated rows are held against ExpectedOrder, a plain stable sort
// kept apart from the model's own. The last test then changes the filter and the index under a
// sorted model, which has to be told of index changes. The two metatypes let the vectors travel as
// test data columns.
Q_DECLARE_METATYPE(std::vector<FoundFile>)
Q_DECLARE_METATYPE(std::vector<std::size_t>)

namespace {

// The defaults make rows that are alike except for what a test passes in, so a tie in the sorted
// column is a full tie.
FoundFile Row(std::u16string name, std::u16string folder = u"/", std::uint64_t size = 0, std::int8_t condition = -1,
              RowTime time = RowTime{2024, 5, 17, 10, 20, 30, true}) {
    FoundFile file;
    file.name = std::move(name);
    file.folder = std::move(folder);
    file.size = size;
    file.conditionPercent = condition;
    file.time = time;
    return file;
}

// A name's place in the braces becomes its scan row, the number the expected orders are written
// in.
std::vector<FoundFile> Named(std::initializer_list<const char16_t*> names) {
    std::vector<FoundFile> rows;
    for (const char16_t* name : names) rows.push_back(Row(name));
    return rows;
}

std::vector<FoundFile> InFolders(std::initializer_list<const char16_t*> folders) {
    std::vector<FoundFile> rows;
    for (const char16_t* folder : folders) rows.push_back(Row(u"f", folder));
    return rows;
}

// Reads the view from top to bottom, so {1, 2, 0} means that scan row 1 is shown first and scan
// row 0 last.
std::vector<std::size_t> ViewOrder(const FoundFileModel& model) {
    std::vector<std::size_t> rows;
    for (int view = 0; view < model.rowCount(); ++view) rows.push_back(model.SourceRow(view));
    return rows;
}

// The order as the list has always defined it: a stable sort by the column's comparison (names
// and folders without regard to ASCII case, times field by field, valid ones last).
bool FoldedLess(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit; };
    // A text that is the beginning of another sorts before it, so "a" comes before "ab" and the
    // empty name before both.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

bool ColumnLess(int column, const RowView& a, const RowView& b) {
    // A row without a long name takes part in the long-name order with its listed name, not as an
    // empty text.
    auto longName = [](const RowView& row) { return row.longName.empty() ? row.name.view() : row.longName; };
    auto time = [](const RowView& row) {
        const RowTime& t = row.time;
        // Validity leads the tuple, and false is less than true, so the date fields decide only
        // between rows of equal validity.
        return std::make_tuple(t.valid, t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    switch (column) {
        case FoundFileModel::kName:
            return FoldedLess(a.name.view(), b.name.view());
        case FoundFileModel::kSize:
            return a.size < b.size;
        case FoundFileModel::kTime:
            return time(a) < time(b);
        case FoundFileModel::kFolder:
            return FoldedLess(a.folder, b.folder);
        case FoundFileModel::kLongName:
            return FoldedLess(longName(a), longName(b));
        default:
            return a.conditionPercent < b.conditionPercent;
    }
}

// Collects the accepted scan rows in rising order first; the stable sort relies on that to leave
// equal rows in scan order. An empty accepts takes in every row.
std::vector<std::size_t> ExpectedOrder(const FoundFileIndex& index, int column, Qt::SortOrder order,
                                       const std::function<bool(const RowView&)>& accepts = {}) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < index.size(); ++row)
        if (!accepts || accepts(index[row])) rows.push_back(row);
    // Descending swaps the two arguments instead of reversing the result, because a reversal would
    // turn equal rows round too. Sizes 5, 3, 5, 3 give {0, 2, 1, 3} here, where the reversed
    // ascending order would be {2, 0, 3, 1}.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return order == Qt::AscendingOrder ? ColumnLess(column, index[a], index[b])
                                           : ColumnLess(column, index[b], index[a]);
    });
    return rows;
}

// Many rows alike in long beginnings, in case and in length, with few distinct sizes,
// conditions, times and folders: every key has long runs of equal rows.
std::vector<FoundFile> ManyAlikeRows(bool oddTimes) {
    // The beginnings that differ only in case must compare equal, and the long one puts the first
    // difference far into the name.
    static const std::u16string kBeginnings[] = {u"IMG_",  u"img_", u"file-",
                                                 u"File-", u"",     u"a-very-long-common-beginning-of-forty-units-"};
    static const std::u16string kFolders[] = {u"/DCIM", u"/dcim", u"/dcim/100", u"/Docs", u"/"};
    // The fixed seed makes a failure repeat from run to run.
    std::mt19937 random(7);
    std::vector<FoundFile> rows;
    for (int row = 0; row < 3000; ++row) {
        const auto pick = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
        std::u16string name = kBeginnings[pick(6)];
        // Up to four more units from a set of six (A to C, 0 to 2) make whole names repeat often.
        const int digits = pick(5);
        for (int at = 0; at < digits; ++at)
            name += static_cast<char16_t>(pick(3) == 0 ? u'A' + pick(3) : u'0' + pick(3));
        if (pick(4) == 0) name += u"\u00e9";
        RowTime time{2020 + pick(3), 1, 1, 0, 0, 0, pick(5) != 0};
        // Without oddTimes the && skips this draw, so the two data sets part from the first row on
        // and differ in more than their years.
        if (oddTimes && pick(50) == 0) time.year = 100000;
        // Sizes come out as 0, 512, 1024 or 1536 and conditions as -1, 49 or 99, so thousands of
        // rows share a few keys.
        FoundFile file = Row(name, kFolders[pick(5)], static_cast<std::uint64_t>(pick(4) * 512),
                             static_cast<std::int8_t>(pick(3) * 50 - 1), time);
        // About one row in three gets a long name; the others exercise the fallback to the listed
        // name.
        if (pick(3) == 0) file.longName = kBeginnings[pick(6)] + u"long";
        rows.push_back(std::move(file));
    }
    return rows;
}

}  // namespace

class ListOrderTest : public QObject {
    Q_OBJECT

private slots:
    void aColumnSortsItsCases_data() {
        QTest::addColumn<std::vector<FoundFile>>("rows");
        QTest::addColumn<int>("column");
        QTest::addColumn<std::vector<std::size_t>>("ascending");
        QTest::addColumn<std::vector<std::size_t>>("descending");
        // Equal names keep their scan order in both directions.
        QTest::newRow("NamesIgnoreAsciiCase")
            << Named({u"b.txt", u"A.txt", u"a.txt", u"B.txt"}) << int(FoundFileModel::kName)
            << std::vector<std::size_t>{1, 2, 0, 3} << std::vector<std::size_t>{0, 3, 1, 2};
        // Only ASCII letters fold: accented letters sort by their code, after z.
        QTest::newRow("AccentsByTheirCode")
            << Named({u"\u00e9", u"E", u"e", u"\u00c9", u"z"}) << int(FoundFileModel::kName)
            << std::vector<std::size_t>{1, 2, 4, 3, 0} << std::vector<std::size_t>{0, 3, 4, 1, 2};
        // "a" and "A" tie and stay as 1, 3 both ways, while the empty name moves from first to
        // last.
        QTest::newRow("ShorterNameFirst")
            << Named({u"ab", u"a", u"abc", u"A", u""}) << int(FoundFileModel::kName)
            << std::vector<std::size_t>{4, 1, 3, 0, 2} << std::vector<std::size_t>{2, 0, 1, 3, 4};
        // "/b" is the beginning of "/B/x" once case is folded, so rows 0 and 4 come before row 3.
        QTest::newRow("FoldersByPath") << InFolders({u"/b", u"/A", u"/a", u"/B/x", u"/b"})
                                       << int(FoundFileModel::kFolder) << std::vector<std::size_t>{1, 2, 0, 4, 3}
                                       << std::vector<std::size_t>{3, 0, 4, 1, 2};
        QTest::newRow("EqualSizes") << std::vector<FoundFile>{Row(u"a", u"/", 5), Row(u"b", u"/", 3),
                                                              Row(u"c", u"/", 5), Row(u"d", u"/", 3)}
                                    << int(FoundFileModel::kSize) << std::vector<std::size_t>{1, 3, 0, 2}
                                    << std::vector<std::size_t>{0, 2, 1, 3};
        QTest::newRow("UnknownConditionFirst")
            << std::vector<FoundFile>{Row(u"a", u"/", 0, 100), Row(u"b", u"/", 0, -1), Row(u"c", u"/", 0, 0),
                                      Row(u"d", u"/", 0, -1)}
            << int(FoundFileModel::kCondition) << std::vector<std::size_t>{1, 3, 2, 0}
            << std::vector<std::size_t>{0, 2, 1, 3};
        // The invalid 2030 comes before the valid 1999, as validity is compared first; of the two
        // invalid rows, the one with default fields comes first.
        QTest::newRow("InvalidTimesFirst")
            << std::vector<FoundFile>{Row(u"a", u"/", 0, -1, RowTime{2024, 1, 1, 0, 0, 0, true}),
                                      Row(u"b", u"/", 0, -1, RowTime{2030, 1, 1, 0, 0, 0, false}),
                                      Row(u"c", u"/", 0, -1, RowTime{1999, 12, 31, 23, 59, 59, true}),
                                      Row(u"d", u"/", 0, -1, RowTime{})}
            << int(FoundFileModel::kTime) << std::vector<std::size_t>{3, 1, 2, 0}
            << std::vector<std::size_t>{0, 2, 1, 3};
        // Guards against a sort key that cuts the year to 16 bits: -40000 would wrap to 25536 and
        // move from first to last.
        QTest::newRow("YearsPastSixteenBits")
            << std::vector<FoundFile>{Row(u"a", u"/", 0, -1, RowTime{70000, 1, 1, 0, 0, 0, true}),
                                      Row(u"b", u"/", 0, -1, RowTime{-40000, 1, 1, 0, 0, 0, true}),
                                      Row(u"c", u"/", 0, -1, RowTime{2024, 1, 1, 0, 0, 0, true})}
            << int(FoundFileModel::kTime) << std::vector<std::size_t>{1, 2, 0} << std::vector<std::size_t>{0, 2, 1};
    }

    void aColumnSortsItsCases() {
        QFETCH(std::vector<FoundFile>, rows);
        QFETCH(int, column);
        QFETCH(std::vector<std::size_t>, ascending);
        QFETCH(std::vector<std::size_t>, descending);
        FoundFileIndex index;
        for (const FoundFile& row : rows) index.Add(row);
        FoundFileModel model(index);
        model.Reset();
        model.sort(column, Qt::AscendingOrder);
        QCOMPARE(ViewOrder(model), ascending);
        // Sorts the same model again, so equal rows must go back to scan order rather than follow
        // the ascending view in reverse.
        model.sort(column, Qt::DescendingOrder);
        QCOMPARE(ViewOrder(model), descending);
    }

    void manyAlikeRowsSortAsEachColumnAlwaysHas_data() {
        QTest::addColumn<bool>("oddTimes");
        QTest::newRow("TimesInRange") << false;
        QTest::newRow("SomeYearsPastSixteenBits") << true;
    }

    void manyAlikeRowsSortAsEachColumnAlwaysHas() {
        QFETCH(bool, oddTimes);
        FoundFileIndex index;
        for (const FoundFile& row : ManyAlikeRows(oddTimes)) index.Add(row);
        FoundFileModel model(index);
        model.Reset();
        // One model goes through all the columns, so a sort that leaned on the order left by the
        // one before would show up here.
        for (int column = 0; column < FoundFileModel::kColumnCount; ++column)
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                model.sort(column, order);
                QVERIFY2(ViewOrder(model) == ExpectedOrder(index, column, order),
                         qPrintable(QStringLiteral("column %1, order %2").arg(column).arg(int(order))));
            }
    }

    void aSortedListStaysSortedThroughFiltersNewRowsAndNewDetails() {
        FoundFileIndex index;
        std::vector<FoundFile> rows = ManyAlikeRows(false);
        // The last 1000 rows are held back, to arrive later as a running scan would add them.
        for (std::size_t row = 0; row < 2000; ++row) index.Add(rows[row]);
        FoundFileModel model(index);
        model.Reset();
        // There are just five folders and two of them differ only in case, so this order is full
        // of ties that must keep scan order.
        model.sort(FoundFileModel::kFolder, Qt::DescendingOrder);
        const auto bigOnes = [](const RowView& row) { return row.size >= 1024; };
        model.SetRowFilter(bigOnes);
        QCOMPARE(ViewOrder(model), ExpectedOrder(index, FoundFileModel::kFolder, Qt::DescendingOrder, bigOnes));
        // An empty filter clears the old one; the rows that come back must take their sorted
        // places, not be appended or left in scan order.
        model.SetRowFilter({});
        QCOMPARE(ViewOrder(model), ExpectedOrder(index, FoundFileModel::kFolder, Qt::DescendingOrder));

        // Rows a scan adds take their sorted places.
        for (std::size_t row = 2000; row < rows.size(); ++row) index.Add(rows[row]);
        // The model is told of rows added to the index by this call, so it must come before the
        // view is compared.
        model.FlushPendingRows();
        QCOMPARE(ViewOrder(model), ExpectedOrder(index, FoundFileModel::kFolder, Qt::DescendingOrder));

        // A row's folder known at the scan's end moves it, the filter cleared too.
        FoundFile moved = index.Copy(5);
        moved.folder = u"/zzz-last";
        // Set changes the index behind the model's back; RowsChanged then makes the model sort by
        // the new folder.
        index.Set(5, moved);
        model.RowsChanged();
        // "/zzz-last" is greater than the other folders, so the descending order puts scan row 5
        // on top.
        QCOMPARE(model.SourceRow(0), std::size_t{5});
        // Setting and clearing the filter once more catches an order remembered from before the
        // folder changed.
        model.SetRowFilter(bigOnes);
        model.SetRowFilter({});
        QCOMPARE(ViewOrder(model), ExpectedOrder(index, FoundFileModel::kFolder, Qt::DescendingOrder));
        // ViewRow is the way back from SourceRow: scan row 5 is found at view row 0.
        QCOMPARE(model.ViewRow(5), 0);
    }
};

// The class is defined in this source file alone, so other code gets the test through this
// function. The object has no parent and belongs to the caller.
QObject* NewListOrderTest() { return new ListOrderTest; }

#include "list_order_test.moc"
