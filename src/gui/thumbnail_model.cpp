/*
 * Feeds a grid view with picture rows and draws a condition mark over each. A cache miss in data()
 * hands back a placeholder and queues one job, which reads and scales the picture on the pool's
 * thread and posts the image back to Loaded(), which caches it and makes the view ask again. The
 * model's members stay with the model's own thread; a job works on its copies and shared pointers.
 * The generation number and the cancel flag tie each job to the scan it was started for.
 */
#include "thumbnail_model.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "found_file_model.h"
#include "preview_content.h"
#include "recovery/row_preview.h"
#include "row_filter.h"

namespace kestrova::gui {

namespace {

QImage ScaledPicture(const std::vector<std::uint8_t>& bytes) {
    // The array borrows the bytes without copying, so they must outlive the reader; the decoded
    // image no longer needs them.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is invalid when the format can't tell it before decoding; the check after the read
    // then does the scaling. A 4000 x 3000 picture becomes 128 x 96, and 5000 x 10 would become
    // 128 x 0 but for the floor of 1.
    const QSize size = reader.size();
    const QSize side(ThumbnailModel::kThumbnailSide, ThumbnailModel::kThumbnailSide);
    // Scaled down while decoded; a picture smaller than the grid keeps its size.
    if (size.isValid() && (size.width() > side.width() || size.height() > side.height()))
        reader.setScaledSize(size.scaled(side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.width() > side.width() || image.height() > side.height())
        image = image.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// A grey square for a thumbnail still being read, or one that can't be.
QPixmap Placeholder() {
    static const QPixmap placeholder = [] {
        QPixmap pixmap(ThumbnailModel::kThumbnailSide, ThumbnailModel::kThumbnailSide);
        pixmap.fill(QColor(0xE0, 0xE0, 0xE0));
        return pixmap;
    }();
    return placeholder;
}

}  // namespace

ThumbnailModel::ThumbnailModel(const FoundFileIndex& index, VolumeOpener opener, QObject* parent)
    : QAbstractListModel(parent), index_(index), opener_(std::move(opener)) {
    cache_.setMaxCost(kCacheBytes);
    pool_.setMaxThreadCount(1);
}

ThumbnailModel::~ThumbnailModel() {
    // Jobs hold a bare pointer to this model, so the running one is told to stop and waited for
    // before the members go.
    if (cancel_) cancel_->store(true);
    pool_.clear();
    pool_.waitForDone();
}

void ThumbnailModel::Forget() {
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    pool_.clear();
    // The running job isn't waited for: it keeps the volume and its raised flag alive itself, and
    // a result already posted carries the old number and is dropped. The next request makes a
    // fresh flag.
    ++generation_;
    cache_.clear();
    requested_.clear();
    volume_.reset();
    beginResetModel();
    rows_.clear();
    rowOf_.clear();
    endResetModel();
}

void ThumbnailModel::SetRows(const std::vector<std::size_t>& shownRows, std::uint64_t headOffset) {
    beginResetModel();
    headOffset_ = headOffset;
    rows_.clear();
    rowOf_.clear();
    for (std::size_t row : shownRows) {
        // With rows 7, 3 and 9 shown and 3 no picture, rows_ holds 7, 9 and rowOf_ maps 7 to 0 and
        // 9 to 1.
        if (row >= index_.size() || FileTypeOf(index_[row]) != FileType::Pictures) continue;
        rowOf_.insert(row, static_cast<int>(rows_.size()));
        rows_.push_back(row);
    }
    endResetModel();
}

int ThumbnailModel::RowOfSource(std::size_t source) const { return rowOf_.value(source, -1); }

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t source = rows_[static_cast<std::size_t>(index.row())];
    const RowView file = index_[source];
    if (role == Qt::DisplayRole) {
        const std::u16string_view name = file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
        return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
    }
    if (role == Qt::DecorationRole) {
        // The view asks only for the items in sight: that is when a thumbnail is read.
        if (const QImage* image = cache_.object(source)) return QPixmap::fromImage(*image);
        // Repeated paints are harmless, since a source already requested is passed over.
        Request(source);
        return Placeholder();
    }
    if (role == kConditionRole) return static_cast<int>(file.conditionPercent);
    if (role == Qt::ToolTipRole) return ConditionToolTip(file);
    return {};
}

void ThumbnailMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const int percent = index.data(ThumbnailModel::kConditionRole).toInt();
    const QVariant mark = ConditionMark(static_cast<std::int8_t>(percent));
    if (!mark.isValid()) return;
    // A dot in the condition's colour and its number, in the item's top left corner on a
    // plate of the base colour, so that it reads on any picture and in a dark theme.
    const QString text = QString::number(percent) + QLatin1Char('%');
    const QFontMetrics metrics(option.font);
    const int dot = metrics.height() - 4;
    // With a text height of 16 the dot is 12 and the plate 18 high, leaving 3 above and below the
    // dot; the text starts 3 past it and ends 4 before the edge.
    const QRect plate(option.rect.left() + 2, option.rect.top() + 2, dot + metrics.horizontalAdvance(text) + 10,
                      metrics.height() + 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Base));
    painter->drawRoundedRect(plate, 4, 4);
    painter->setBrush(mark.value<QColor>());
    painter->drawEllipse(QRect(plate.left() + 3, plate.top() + 3, dot, dot));
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(plate.adjusted(dot + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

void ThumbnailModel::Request(std::size_t source) const {
    if (requested_.contains(source)) return;
    if (!volume_) {
        std::unique_ptr<Volume> opened = opener_ ? opener_() : nullptr;
        // Nothing has been recorded yet, so the next paint tries to open the volume again.
        if (!opened) return;
        volume_ = std::move(opened);
    }
    auto* self = const_cast<ThumbnailModel*>(this);
    if (!self->cancel_) self->cancel_ = std::make_shared<std::atomic<bool>>(false);
    requested_.insert(source);
    const FoundFile file = index_.Copy(source);  // the thread's own: the list may be cleared meanwhile
    std::shared_ptr<Volume> volume = volume_;
    std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    const quint64 generation = generation_;
    const std::uint64_t headOffset = headOffset_;
    pool_.start([self, file, volume, cancel, generation, headOffset, source] {
        if (cancel->load()) return;
        const RowPreview read = ReadRowPreview(*volume, headOffset, file, kPicturePreviewBytes, *cancel);
        if (read.cancelled) return;
        QImage image = ScaledPicture(read.bytes);
        // Queued, so that Loaded() runs from the model's event loop and not on the worker.
        QMetaObject::invokeMethod(
            self, [self, generation, source, image] { self->Loaded(generation, source, image); }, Qt::QueuedConnection);
    });
}

void ThumbnailModel::Loaded(quint64 generation, std::size_t source, const QImage& image) {
    if (generation != generation_) return;
    requested_.remove(source);
    // A picture that can't be read keeps its placeholder, and is not asked for again.
    const QImage shown = image.isNull() ? Placeholder().toImage() : image;
    // The cache owns the image and charges its bytes: 128 x 128 at 4 bytes a pixel is 65536, so
    // 1024 of those fill it. One pushed out is requested again when next painted.
    cache_.insert(source, new QImage(shown), std::max<qsizetype>(shown.sizeInBytes(), 1));
    const int row = RowOfSource(source);
    // The row may have left the grid since the request; its image stays cached for a later
    // SetRows().
    if (row >= 0) {
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
        emit ThumbnailLoaded(row);
    }
}

}  // namespace kestrova::gui
