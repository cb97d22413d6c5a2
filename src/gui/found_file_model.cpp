/*
 * Serves the found-file index to a Qt view as a table without copying its rows, making each cell's
 * text on request. A row passes through two numberings: shownRows_ says how much of the index has
 * been announced, and, while a sort or filter is set, order_ and viewRowOf_ translate between view
 * rows and index rows. ApplySort rebuilds both maps, so its callers wrap it in a model reset or a
 * layout change. Rows the scan appends stay unseen until FlushPendingRows announces them, and cell
 * reads go through SourceRow to reach the index.
 */
#include "found_file_model.h"

#include <QColor>
#include <algorithm>
#include <limits>
#include <numeric>

#include "base/format_text.h"
#include "recovery/found_file_export.h"

namespace kestrova::gui {

namespace {

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A view counts its rows in int; rows past that limit stay in the index but are not shown.
int VisibleRowLimit(std::size_t rows) {
    // The limit is applied in std::size_t, before the narrowing cast, so a count above int's range
    // is cut down instead of turning negative.
    constexpr auto kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max() - 1);
    return static_cast<int>(std::min(rows, kMaxRows));
}

// The Long name column names every row: the long name where the scan found one, else the
// listed name.
std::u16string_view LongNameOrName(const RowView& file) {
    return file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
}

// The column's sort key: the columns are in the keys' order.
SortKey SortKeyOf(int column) { return static_cast<SortKey>(column); }
// The cast in SortKeyOf is right only while both enums keep the same order. A column added to one
// of them ahead of the condition shifts its value and stops the build here.
static_assert(static_cast<int>(SortKey::Condition) == FoundFileModel::kCondition);

}  // namespace

// Only a reference to the index is kept, so the index must outlive the model. Rows it already
// holds are not shown until Reset or FlushPendingRows runs.
FoundFileModel::FoundFileModel(const FoundFileIndex& index, QObject* parent)
    : QAbstractTableModel(parent), index_(index) {}

// The sort column and the filter survive a reset and are applied to whatever the index holds now.
// Call this whenever the index is emptied: if it refills past the old count first,
// FlushPendingRows takes that for plain growth.
void FoundFileModel::Reset() {
    beginResetModel();
    shownRows_ = VisibleRowLimit(index_.size());
    ForgetSortedRows();
    ApplySort();
    endResetModel();
}

void FoundFileModel::FlushPendingRows() {
    const int total = VisibleRowLimit(index_.size());
    // Fewer rows than were announced cannot be told as an insertion, so the view starts over.
    if (total < shownRows_) {
        Reset();
        return;
    }
    if (total == shownRows_) return;
    if (!Mapped()) {
        // In scan order the new rows are simply the last ones, and Qt wants an inclusive range:
        // from 100 shown to 130 in the index announces 100 to 129.
        beginInsertRows({}, shownRows_, total - 1);
        shownRows_ = total;
        endInsertRows();
        return;
    }
    // The new rows the filter lets through join the end, then take their sorted places.
    std::vector<std::size_t> added;
    for (auto row = static_cast<std::size_t>(shownRows_); row < static_cast<std::size_t>(total); ++row)
        if (!accepts_ || accepts_(index_[row])) added.push_back(row);
    shownRows_ = total;
    // The kept sort covers only the old rows, so it goes before the sort below could reuse it.
    ForgetSortedRows();
    // Existing entries keep their view rows; each new row counts as hidden until the loop below
    // gives it one.
    viewRowOf_.resize(static_cast<std::size_t>(total), -1);
    if (!added.empty()) {
        const auto first = static_cast<int>(order_.size());
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (std::size_t row : added) {
            viewRowOf_[row] = static_cast<int>(order_.size());
            order_.push_back(row);
        }
        endInsertRows();
    }
    // With a filter alone nothing is left to do: the added rows have the highest index rows, so
    // the end is already their place in scan order.
    if (sortColumn_ >= 0) sort(sortColumn_, sortOrder_);
}

void FoundFileModel::SetRowFilter(RowAccepts accepts) {
    beginResetModel();
    // Setting or clearing the filter can flip Mapped(), and with it rowCount and SourceRow, so it
    // must happen inside the reset. The kept ascending sort stays valid, since a filter changes
    // neither rows nor details.
    accepts_ = std::move(accepts);
    ApplySort();
    endResetModel();
}

std::vector<std::size_t> FoundFileModel::ShownSourceRows() const {
    if (Mapped()) return order_;
    std::vector<std::size_t> rows(static_cast<std::size_t>(shownRows_));
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    return rows;
}

void FoundFileModel::RowsChanged() {
    ForgetSortedRows();
    // New details may let other rows through the filter.
    if (accepts_) {
        // The filter is passed by value, so accepts_ is moved into from a copy and not from
        // itself.
        SetRowFilter(accepts_);
        return;
    }
    // No filter is set at this point, so every announced row has a view row and the last one is
    // shownRows_ - 1, sorted or not.
    if (shownRows_ > 0) emit dataChanged(index(0, 0), index(shownRows_ - 1, kColumnCount - 1), {Qt::DisplayRole});
    if (sortColumn_ >= 0) sort(sortColumn_, sortOrder_);
}

std::size_t FoundFileModel::SourceRow(int viewRow) const {
    const auto row = static_cast<std::size_t>(viewRow);
    if (!Mapped()) return row;
    // A view row outside the map gives index_.size(), one past the last index row, which data()
    // turns into an empty cell.
    return row < order_.size() ? order_[row] : index_.size();
}

int FoundFileModel::ViewRow(std::size_t sourceRow) const {
    if (!Mapped()) return static_cast<int>(sourceRow);
    return sourceRow < viewRowOf_.size() ? viewRowOf_[sourceRow] : -1;
}

void FoundFileModel::sort(int column, Qt::SortOrder order) {
    if (column >= kColumnCount) column = -1;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row follow their rows to the new places.
    const QModelIndexList before = persistentIndexList();
    // Index rows are looked up under the old order, because ApplySort below overwrites the map.
    // They are the only numbers that mean the same row before and after.
    std::vector<std::size_t> sources;
    sources.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& at : before) sources.push_back(SourceRow(at.row()));
    sortColumn_ = column;
    sortOrder_ = order;
    ApplySort();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype at = 0; at < before.size(); ++at)
        after << index(ViewRow(sources[static_cast<std::size_t>(at)]), before[at].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Rebuilds both maps from the current sort column, direction and filter. Without either they stay
// empty, and view row and index row are the same number.
void FoundFileModel::ApplySort() {
    order_.clear();
    viewRowOf_.clear();
    if (!Mapped()) return;
    const auto rows = static_cast<std::size_t>(shownRows_);
    // The kept sort is reused only for the same column and row count. Changed details alter
    // neither, which is why RowsChanged has to forget it explicitly.
    if (sortColumn_ >= 0 && (sortedColumn_ != sortColumn_ || sorted_.rows.size() != rows)) {
        sorted_ = SortAscending(index_, rows, SortKeyOf(sortColumn_));
        sortedColumn_ = sortColumn_;
    }
    if (sortColumn_ < 0) {
        order_.resize(rows);
        std::iota(order_.begin(), order_.end(), std::size_t{0});
    } else if (sortOrder_ == Qt::AscendingOrder) {
        // A copy, because the filter below erases from order_ while sorted_ must keep every row
        // for the next filter or direction.
        order_ = sorted_.rows;
    } else {
        order_ = Descending(sorted_);
    }
    if (accepts_) {
        // The filter reads the rows in scan order (the index's memory in its order), then the
        // sorted rows keep those it let through.
        std::vector<bool> accepted(rows);
        for (std::size_t row = 0; row < rows; ++row) accepted[row] = accepts_(index_[row]);
        std::erase_if(order_, [&](std::size_t row) { return !accepted[row]; });
    }
    viewRowOf_.assign(rows, -1);
    // The reverse map. With five rows and order_ {4, 0, 2}, viewRowOf_ becomes {1, -1, 2, -1, 0}:
    // index row 4 is at view row 0, and rows 1 and 3 are hidden.
    for (std::size_t view = 0; view < order_.size(); ++view) viewRowOf_[order_[view]] = static_cast<int>(view);
}

void FoundFileModel::ForgetSortedRows() {
    sorted_ = {};
    sortedColumn_ = -1;
}

std::size_t FoundFileModel::PendingRows() const {
    const auto shown = static_cast<std::size_t>(shownRows_);
    // The index can be smaller than what was announced until Reset runs; the test keeps the
    // unsigned subtraction from wrapping to a huge count.
    return index_.size() > shown ? index_.size() - shown : 0;
}

int FoundFileModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    if (parent.isValid()) return 0;
    return Mapped() ? static_cast<int>(order_.size()) : shownRows_;
}

int FoundFileModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant ConditionMark(std::int8_t conditionPercent) {
    if (conditionPercent < 0) return {};
    if (conditionPercent >= 100) return QColor(0x2e, 0x9d, 0x3a);  // green
    if (conditionPercent > 0) return QColor(0xe0, 0x9b, 0x1a);     // amber
    return QColor(0xd0, 0x33, 0x2c);                               // red
}

QString ConditionMeaning(std::int8_t conditionPercent) {
    if (conditionPercent < 0) return {};
    if (conditionPercent >= 100)
        return QStringLiteral("100%: every cluster of the file is still free; it should restore as it was.");
    if (conditionPercent > 0)
        return QStringLiteral(
                   "%1%: only this share of the file's clusters is still free; the rest may hold other files' "
                   "data now.")
            .arg(conditionPercent);
    return QStringLiteral(
        "0%: none of the file's clusters are free any more; the restored file is almost certainly not the "
        "original.");
}

QString ConditionToolTip(const RowView& file) {
    const QString meaning = ConditionMeaning(file.conditionPercent);
    const std::string_view reason = RowReasonText(file);
    if (reason.empty()) return meaning;
    const QString reasonLine =
        QStringLiteral("Reason: ") + QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    // An unknown condition has no meaning text, so its reason stands alone without a blank first
    // line.
    return meaning.isEmpty() ? reasonLine : meaning + QLatin1Char('\n') + reasonLine;
}

QVariant FoundFileModel::ToolTip(const RowView& file, int column) {
    // A cut cell shows its name whole, with the folder it was in; the size to the byte.
    auto path = [&file](std::u16string_view name) {
        QString folder = ToQString(file.folder);
        // The root already ends in a slash: "/" gives "/a.txt", while "/DCIM" needs one added to
        // give "/DCIM/a.txt".
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        return folder + ToQString(name);
    };
    switch (column) {
        case kName:
            return path(file.name.view());
        case kLongName:
            return path(LongNameOrName(file));
        case kFolder:
            return ToQString(file.folder);
        case kSize:
            return ToQString(FormatGroupedCount(file.size)) +
                   (file.size == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
        case kCondition:
            return ConditionToolTip(file);
        default:
            return {};
    }
}

QVariant FoundFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t row = SourceRow(index.row());
    // The view may still ask for rows it was told about after the index has shrunk, so the index's
    // own size is checked as well.
    if (row >= index_.size()) return {};
    if (role == Qt::DisplayRole) {
        const RowView file = index_[row];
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
                return ToQString(LongNameOrName(file));
            case kCondition:
                return ToQString(FormatConditionText(file.conditionPercent));
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole) return ToolTip(index_[row], index.column());
    // The condition at a glance, in colour beside its number.
    if (role == Qt::DecorationRole && index.column() == kCondition) return ConditionMark(index_[row].conditionPercent);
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
