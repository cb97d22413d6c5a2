// The recovered-file list's model: a view onto the session's found-file index, one row per
// listed file ("Deleted file", "Size", "Time"), texts made when a row is painted. Rows that a
// scan adds are announced to the view in batches, so that a million rows arrive without the
// view relaying itself out once per row.
#pragma once

#include <QAbstractTableModel>

#include "recovery/found_file_index.h"

namespace kestrova::gui {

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

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const FoundFileIndex& index_;
    int shownRows_ = 0;
};

}  // namespace kestrova::gui
