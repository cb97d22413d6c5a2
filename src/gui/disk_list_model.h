// The disk list's rows: one per volume (a block device, or an image file the user opened), with
// its path, its capacity and free space in megabytes of 1,000,000 bytes, and its type's picture.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pictures.h"

namespace kestrova::gui {

struct DiskRow {
    std::string path;  // the row's text and the volume path: "/dev/sdb1", "/home/me/card.img"
    std::uint32_t capacityMB = 0;
    std::optional<std::uint32_t> freeMB;  // known only for a mounted volume
    DriveType type = DriveType::Fixed;
    bool imageFile = false;  // opened by the user, kept across Refresh
};

class DiskListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kDisk, kCapacity, kFreeSpace, kColumnCount };

    explicit DiskListModel(QObject* parent = nullptr);

    // Replaces every row.
    void SetRows(std::vector<DiskRow> rows);
    // Appends one row at the end.
    void AppendRow(DiskRow row);
    const std::vector<DiskRow>& rows() const { return rows_; }
    const DiskRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVariant Picture(const DiskRow& row) const;

    std::vector<DiskRow> rows_;
    QPixmap pictures_[4];
};

}  // namespace kestrova::gui
