#include "folder_tree_model.h"

#include <QHash>
#include <map>

namespace kestrova::gui {

namespace {

// One folder of the tree while it is built: its children by name, in name order.
struct FolderNode {
    std::size_t rows = 0;  // in it and under it
    std::map<QString, FolderNode> children;
};

QStandardItem* MakeItem(const QString& name, const QString& folder, const FolderNode& node) {
    auto* item = new QStandardItem(QStringLiteral("%1 (%2)").arg(name).arg(node.rows));
    item->setData(folder, FolderTreeModel::kFolderRole);
    item->setEditable(false);
    for (const auto& [childName, child] : node.children) {
        // "/a" and "a" (a broken chain's "<unknown>/a") are both told by their own prefix.
        const QString childFolder =
            folder == QLatin1String("/") ? QLatin1Char('/') + childName : folder + QLatin1Char('/') + childName;
        item->appendRow(MakeItem(childName, childFolder, child));
    }
    return item;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* parent) : QStandardItemModel(parent) {}

void FolderTreeModel::Build(const FoundFileIndex& index) {
    // Rows share few folders: count per folder first, then walk each folder's parts once.
    QHash<QString, std::size_t> perFolder;
    for (const RowView& file : index)
        ++perFolder[QString::fromUtf16(file.folder.data(), static_cast<qsizetype>(file.folder.size()))];
    FolderNode top;
    FolderNode relative;  // folders that do not start at the root ("<unknown>/a")
    for (auto at = perFolder.cbegin(); at != perFolder.cend(); ++at) {
        const QString& folder = at.key();
        top.rows += at.value();
        const bool rooted = folder.startsWith(QLatin1Char('/')) || folder.isEmpty();
        FolderNode* node = rooted ? &top : &relative;
        if (!rooted) relative.rows += at.value();
        for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            node = &node->children[part];
            node->rows += at.value();
        }
    }
    clear();
    setHorizontalHeaderLabels({QStringLiteral("Folder")});
    appendRow(MakeItem(QStringLiteral("/"), QStringLiteral("/"), top));
    for (const auto& [name, child] : relative.children) appendRow(MakeItem(name, name, child));
}

std::optional<QString> FolderTreeModel::FolderOf(const QModelIndex& item) {
    if (!item.isValid()) return std::nullopt;
    return item.data(kFolderRole).toString();
}

QModelIndex FolderTreeModel::IndexOfFolder(const QString& folder) const {
    const QModelIndexList found =
        match(index(0, 0), kFolderRole, folder, 1, Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
    if (!found.isEmpty()) return found.constFirst();
    for (int row = 1; row < rowCount(); ++row) {
        const QModelIndexList more = match(index(row, 0), kFolderRole, folder, 1,
                                           Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
        if (!more.isEmpty()) return more.constFirst();
    }
    return {};
}

}  // namespace kestrova::gui
