#include "found_file_model.h"

#include <limits>

#include "base/format_text.h"
#include "recovery/found_file_export.h"

namespace kestrova::gui {

namespace {

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A view counts its rows in int; rows past that limit stay in the index but are not shown.
int VisibleRowLimit(std::size_t rows) {
    constexpr auto kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max() - 1);
    return static_cast<int>(std::min(rows, kMaxRows));
}

}  // namespace

FoundFileModel::FoundFileModel(const FoundFileIndex& index, QObject* parent)
    : QAbstractTableModel(parent), index_(index) {}

void FoundFileModel::Reset() {
    beginResetModel();
    shownRows_ = VisibleRowLimit(index_.size());
    endResetModel();
}

void FoundFileModel::FlushPendingRows() {
    const int total = VisibleRowLimit(index_.size());
    if (total < shownRows_) {
        Reset();
        return;
    }
    if (total == shownRows_) return;
    beginInsertRows({}, shownRows_, total - 1);
    shownRows_ = total;
    endInsertRows();
}

void FoundFileModel::RowsChanged() {
    if (shownRows_ > 0) emit dataChanged(index(0, 0), index(shownRows_ - 1, kColumnCount - 1), {Qt::DisplayRole});
}

std::size_t FoundFileModel::PendingRows() const {
    const auto shown = static_cast<std::size_t>(shownRows_);
    return index_.size() > shown ? index_.size() - shown : 0;
}

int FoundFileModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int FoundFileModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant FoundFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows_) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= index_.size()) return {};
    if (role == Qt::DisplayRole) {
        const FoundFile& file = index_[row];
        switch (index.column()) {
            case kName:
                return ToQString(file.name);
            case kSize:
                return ToQString(FormatSizeText(file.size));
            case kTime:
                return ToQString(FormatTimeText(file.time));
            case kFolder:
                return ToQString(file.folder);
            case kLongName:
                return ToQString(file.longName);
            case kCondition:
                return ToQString(FormatConditionText(file.conditionPercent));
            default:
                return {};
        }
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            (index.column() == kSize || index.column() == kCondition ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
    return {};
}

QVariant FoundFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
            case kName:
                return QStringLiteral("Deleted file");
            case kSize:
                return QStringLiteral("Size");
            case kTime:
                return QStringLiteral("Time");
            case kFolder:
                return QStringLiteral("Folder");
            case kLongName:
                return QStringLiteral("Long name");
            case kCondition:
                return QStringLiteral("Condition");
            default:
                return {};
        }
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == kSize || section == kCondition ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    return {};
}

}  // namespace kestrova::gui
