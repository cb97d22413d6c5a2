/*
 * Supplies the disk list's rows to its view and shortens long names so that they stay
 * recognisable. Each change to the rows updates rows_ and shortNames_ together between the model's
 * begin and end calls, so one row number fits both whenever a view asks. DiskNameDelegate takes
 * the display text and the path role from data and lets ElideDiskName decide where to cut. The
 * drive pictures are made once in the constructor, so the application object must exist before the
 * model does.
 */
#include "disk_list_model.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStyle>
#include <algorithm>

#include "pictures.h"
#include "volume/volume_name.h"

namespace kestrova::gui {

namespace {

QString ToQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString ElideDiskName(const QString& text, const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString lead = path + QStringLiteral(" - ");
    // With a width of 200 pixels and a lead of 80, the description gets 120. A lead wider than the
    // column makes this negative, and the test below then fails.
    const int rest = width - metrics.horizontalAdvance(lead);
    // Room for a few letters of the description on each side of the ellipsis, or none at all.
    if (text.startsWith(lead) && rest >= metrics.horizontalAdvance(QStringLiteral("MMM\u2026MMM")))
        return lead + metrics.elidedText(text.mid(lead.size()), Qt::ElideMiddle, rest);
    // The description is dropped altogether here, and the path loses its start only if it is still
    // too wide. Text that does not begin with the path is cut at its own start.
    return metrics.elidedText(text.startsWith(path) ? path : text, Qt::ElideLeft, width);
}

void DiskNameDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // As in every report list, the current row shows by its selection, without a cell's frame.
    option->state &= ~QStyle::State_HasFocus;
    if (index.column() != DiskListModel::kDisk) return;
    const QStyle* style = option->widget != nullptr ? option->widget->style() : QApplication::style();
    // The style measures the room left beside the picture from the option, so the base call above
    // must already have filled in the icon and text.
    const int width = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width();
    // With no room to measure, the base class's text stays as it is.
    if (width <= 0) return;
    // Less than the measured room: the style's own margin inside the text rectangle.
    option->text =
        ElideDiskName(option->text, index.data(DiskListModel::kPathRole).toString(), option->fontMetrics, width - 4);
}

DiskListModel::DiskListModel(QObject* parent) : QAbstractTableModel(parent) {
    // The application reports the highest ratio among its screens; the pictures are not remade if
    // that changes later.
    const qreal ratio = qGuiApp->devicePixelRatio();
    // Picture finds these by slot number, so the order here and its cases must change together.
    pictures_[0] = DrivePicture(DriveType::Fixed, ratio);
    pictures_[1] = DrivePicture(DriveType::Removable, ratio);
    pictures_[2] = DrivePicture(DriveType::Remote, ratio);
    pictures_[3] = DrivePicture(DriveType::CdRom, ratio);
}

QString DiskListModel::ShortName(const DiskListRow& row) {
    // A device row still gets an entry, an empty one, which keeps shortNames_ in step with rows_.
    if (!row.imageFile) return {};
    return QFile::decodeName(QByteArray::fromStdString(ParseVolumeName(row.disk.path).ShortText()));
}

// A reset makes views drop their selection and current row; AppendRow and InsertRow announce an
// insertion instead, which preserves them.
void DiskListModel::SetRows(std::vector<DiskListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    shortNames_.clear();
    for (const DiskListRow& row : rows_) shortNames_.push_back(ShortName(row));
    endResetModel();
}

void DiskListModel::AppendRow(DiskListRow row) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    // Named before the next line moves the row away.
    shortNames_.push_back(ShortName(row));
    rows_.push_back(std::move(row));
    endInsertRows();
}

void DiskListModel::InsertRow(int at, DiskListRow row) {
    // Out-of-range positions are pulled in: with 3 rows, -1 becomes 0 and 9 becomes 3, which
    // appends.
    at = std::clamp(at, 0, static_cast<int>(rows_.size()));
    beginInsertRows({}, at, at);
    shortNames_.insert(shortNames_.begin() + at, ShortName(row));
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

int DiskListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DiskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant DiskListModel::Picture(const DiskRow& disk) const {
    switch (disk.type) {
        case DriveType::Removable:
            return pictures_[1];
        case DriveType::Remote:
            return pictures_[2];
        case DriveType::CdRom:
            return pictures_[3];
        case DriveType::Fixed:
            break;
    }
    // A fixed drive's picture also serves for a type that has no case above.
    return pictures_[0];
}

QVariant DiskListModel::data(const QModelIndex& index, int role) const {
    // row() does not check its argument, so an index past the end has to stop here.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DiskListRow& listRow = row(index.row());
    const DiskRow& disk = listRow.disk;
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        // An image's folder makes two images of one folder look alike once the column cuts it;
        // its file name ("card.img", "disk.img#2") tells them apart, the tooltip has the path.
        if (column == kDisk && listRow.imageFile) {
            const QString& name = shortNames_[static_cast<std::size_t>(index.row())];
            return disk.description.empty() ? name
                                            : name + QStringLiteral(" - ") + QString::fromStdString(disk.description);
        }
        // The path first, then the drive and label people know the volume by.
        if (column == kDisk) return QFile::decodeName(QByteArray::fromStdString(disk.Text()));
        if (column == kCapacity) return ToQString(disk.CapacityText());
        if (column == kFreeSpace) return ToQString(disk.FreeSpaceText());
        return {};
    }
    if (role == Qt::DecorationRole && column == kDisk) return Picture(disk);
    // Must equal the start of the display text for ElideDiskName to recognise it, so an image
    // answers its short name rather than its full path.
    if (role == kPathRole && column == kDisk)
        return listRow.imageFile ? shortNames_[static_cast<std::size_t>(index.row())]
                                 : QFile::decodeName(QByteArray::fromStdString(disk.path));
    if (role == Qt::ToolTipRole && column == kDisk) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(disk.Text()));
        if (listRow.caseData.empty()) return path;
        return path + QStringLiteral("\nE01 image: ") + QString::fromStdString(listRow.caseData);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((column == kDisk ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    return {};
}

QVariant DiskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case kDisk:
                return QStringLiteral("Disk");
            case kCapacity:
                return QStringLiteral("Capacity");
            case kFreeSpace:
                return QStringLiteral("Free space");
            default:
                return {};
        }
    }
    // Aligned like the cells in data, so each caption sits over its column's text.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == kDisk ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    return {};
}

}  // namespace kestrova::gui
