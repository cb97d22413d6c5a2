// The recovered-file list's model: a view onto the session's found-file index, one row per
// listed file ("Deleted file", "Size", "Time"), texts made when a row is painted. Rows that a
// scan adds are announced to the view in batches, so that a million rows arrive without the
// view relaying itself out once per row. Rows stand in scan order until the user sorts by a
// column (sorted once per column, see row_sort.h); a sorted view row maps back to its row of the index (SourceRow),
// which is what the count, the restores and the exports use.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "recovery/found_file_index.h"
#include "row_sort.h"

namespace kestrova::gui {

// The condition's colour mark: green at 100%, amber from 1% to 99%, red at 0%; none when unknown.
QVariant ConditionMark(std::int8_t conditionPercent);
// What the condition means for a restore, as the tooltip says it.
QString ConditionMeaning(std::int8_t conditionPercent);
// The condition's tooltip wherever a row shows it: what it means, then the row's reason as the
// export names it ("Reason: possibly overwritten") when there is one.
QString ConditionToolTip(const RowView& file);

class FoundFileModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The three listed columns, then the details the scans add: the folder the file was in,
    // its long name, and the share of its data still free on the volume.
    enum Column { kName, kSize, kTime, kFolder, kLongName, kCondition, kColumnCount };

    explicit FoundFileModel(const FoundFileIndex& index, QObject* parent = nullptr);

    // The index was emptied: the view drops every row.
    void Reset();
    // Rows appended to the index since the last flush are announced now, in one insertion.
    void FlushPendingRows();
    // Rows already shown have new details (an NTFS row's folder, known at the scan's end).
    void RowsChanged();
    // Rows in the index that the view has not been told about yet.
    std::size_t PendingRows() const;

    // Only the rows accepts lets through are shown (in their scan or sorted order); an empty
    // function shows every row. The view is reset: the selection goes.
    using RowAccepts = std::function<bool(const RowView&)>;
    void SetRowFilter(RowAccepts accepts);
    bool IsFiltered() const { return static_cast<bool>(accepts_); }
    // The index rows the view shows, in view order.
    std::vector<std::size_t> ShownSourceRows() const;
    // The rows of the index the view could show (those the scan has announced).
    int ListedRows() const { return shownRows_; }

    // The row of the index that view row shows, and back (-1 for a row the filter hides).
    std::size_t SourceRow(int viewRow) const;
    int ViewRow(std::size_t sourceRow) const;
    // The column the rows are sorted by, -1 for scan order.
    int SortColumn() const { return sortColumn_; }

    // A column, or -1 for scan order; rows that compare equal keep their scan order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // The tooltip of a cell: the whole path of a name, the exact bytes of a size.
    static QVariant ToolTip(const RowView& file, int column);
    // Rows map to view rows through order_: while sorted or filtered.
    bool Mapped() const { return sortColumn_ >= 0 || accepts_; }
    // Orders the shown rows by the sort column and drops those the filter hides (nothing to do
    // in scan order without a filter).
    void ApplySort();
    // The rows or their details changed: the next sort sorts them again.
    void ForgetSortedRows();

    const FoundFileIndex& index_;
    int shownRows_ = 0;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    // While mapped: view row -> index row, and index row -> view row (-1 hidden).
    std::vector<std::size_t> order_;
    std::vector<int> viewRowOf_;
    // Every shown row in the sort column's ascending order, kept while the rows and their
    // details stay: a filter set or cleared on a sorted list, or the other direction, takes its
    // rows from here instead of sorting again. sortedColumn_ is the column it holds, -1 none.
    AscendingRows sorted_;
    int sortedColumn_ = -1;
    RowAccepts accepts_;
};

}  // namespace kestrova::gui
