// The disk list's rows: one per volume (a block device, or an image file the user opened), with
// its path, its capacity and free space in megabytes of 1,000,000 bytes, and its type's picture.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <vector>

#include "disks/disk_list.h"

namespace kestrova::gui {

struct DiskListRow {
    DiskRow disk;            // the row's text is disk.path, the volume path
    bool imageFile = false;  // opened by the user, kept across Refresh
    std::string caseData{};  // an E01 image's case data (volume/container_words.h), for the tooltip
};

class DiskListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kDisk, kCapacity, kFreeSpace, kColumnCount };

    explicit DiskListModel(QObject* parent = nullptr);

    // Replaces every row.
    void SetRows(std::vector<DiskListRow> rows);
    // Appends one row at the end.
    void AppendRow(DiskListRow row);
    // Inserts one row before row `at` (at the end for rowCount()).
    void InsertRow(int at, DiskListRow row);
    const std::vector<DiskListRow>& rows() const { return rows_; }
    const DiskListRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVariant Picture(const DiskRow& disk) const;
    // An image row's text: its volume name without the file's folders ("disk.img#2").
    static QString ShortName(const DiskListRow& row);

    std::vector<DiskListRow> rows_;
    std::vector<QString> shortNames_;  // one per row, made once: naming looks at the file system
    QPixmap pictures_[4];
};

}  // namespace kestrova::gui
