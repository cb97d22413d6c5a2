// The thumbnail grid's model: the picture rows among the rows the list shows, each with its
// picture scaled down, read when the view first asks for it (as it scrolls into view) on a
// worker thread through the copier, and kept in a cache of at most 64 MiB that lets the least
// recently shown go first.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "recovery/found_file_index.h"
#include "volume/volume.h"

namespace kestrova::gui {

// Draws each thumbnail with its condition's colour mark and number over its corner.
class ThumbnailMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kThumbnailSide = 128;
    static constexpr qsizetype kCacheBytes = qsizetype{64} << 20;
    // The row's condition in percent (-1 when unknown), for the mark drawn on its thumbnail.
    static constexpr int kConditionRole = Qt::UserRole + 1;

    // Opens the rows' volume for the worker; nothing when it can't be opened.
    using VolumeOpener = std::function<std::unique_ptr<Volume>()>;

    ThumbnailModel(const FoundFileIndex& index, VolumeOpener opener, QObject* parent = nullptr);
    ~ThumbnailModel() override;

    // The picture rows of these rows (the list's, in its order); the cache is kept while the
    // rows are the same scan's (headOffset the rows' boot sector copy).
    void SetRows(const std::vector<std::size_t>& shownRows, std::uint64_t headOffset);
    // The rows' scan is gone: the cache with it.
    void Forget();
    std::size_t SourceRow(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int RowOfSource(std::size_t source) const;
    // Thumbnails waiting for the worker, or being read.
    int PendingThumbnails() const { return static_cast<int>(requested_.size()); }
    qsizetype CachedBytes() const { return cache_.totalCost(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void ThumbnailLoaded(int row);

private:
    void Request(std::size_t source) const;
    void Loaded(quint64 generation, std::size_t source, const QImage& image);

    const FoundFileIndex& index_;
    VolumeOpener opener_;
    std::vector<std::size_t> rows_;
    QHash<std::size_t, int> rowOf_;  // index row -> model row
    std::uint64_t headOffset_ = 0;
    // Cached by the row of the index; cost in bytes of the image.
    mutable QCache<std::size_t, QImage> cache_;
    mutable QSet<std::size_t> requested_;
    mutable std::shared_ptr<Volume> volume_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    quint64 generation_ = 0;
    // One thread: the worker reads the one volume in turn. Last, to be waited for first.
    mutable QThreadPool pool_;
};

}  // namespace kestrova::gui
