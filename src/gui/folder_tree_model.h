// The folder tree's model: the folders of the listed rows, each with the number of deleted
// files in it and under it ("DCIM (240)"), built once the rows are in. Every item keeps its
// folder in the rows' own form, which the list's filter compares with.
#pragma once

#include <QStandardItemModel>

#include "recovery/found_file_index.h"

namespace kestrova::gui {

class FolderTreeModel : public QStandardItemModel {
    Q_OBJECT

public:
    // The item data role that holds an item's folder ("/" for the top).
    static constexpr int kFolderRole = Qt::UserRole + 1;

    explicit FolderTreeModel(QObject* parent = nullptr);

    // Builds the tree of the index's rows: a top item "/" holding every row, and below it each
    // folder named by its rows, with its count.
    void Build(const FoundFileIndex& index);
    // The folder of an item of this model; nothing for none.
    static std::optional<QString> FolderOf(const QModelIndex& item);
    // The item of a folder, or an invalid index.
    QModelIndex IndexOfFolder(const QString& folder) const;
};

}  // namespace kestrova::gui
