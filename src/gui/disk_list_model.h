// The disk list's rows: one per volume (a block device, or an image file the user opened), with
// its path, its capacity and free space in megabytes of 1,000,000 bytes, and its type's picture.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

#include "disks/disk_list.h"

namespace kestrova::gui {

struct DiskListRow {
    DiskRow disk;            // the row's text is disk.path, the volume path
    bool imageFile = false;  // opened by the user, kept across Refresh
    std::string caseData{};  // an E01 image's case data (volume/container_words.h), for the tooltip
};

// A disk row's text cut to width: whole when it fits; else the leading path ("/dev/sdb1 - ")
// kept whole and the description after it cut in its middle, so that two sticks of one maker
// still show their labels; when even the path does not fit, the path's end, where the device
// name and the partition's "#N" are.
QString ElideDiskName(const QString& text, const QString& path, const QFontMetrics& metrics, int width);

// Paints the Disk column with ElideDiskName.
class DiskNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class DiskListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kDisk, kCapacity, kFreeSpace, kColumnCount };
    // The part of the Disk column's text that is never cut in its middle: the row's path.
    static constexpr int kPathRole = Qt::UserRole + 1;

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
