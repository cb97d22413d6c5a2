// The panes around the original two lists: the filter bar over the file list, the preview pane
// at its right and the folder tree under the disk list, each in a splitter the user can move or
// close. The lists themselves stay children of the client area where the original layout puts
// them; each splitter's first pane is an empty slot they are laid over.
#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>

#include "base/text.h"
#include "dlg_main.h"
#include "filter_bar.h"
#include "preview_pane.h"
#include "recovery/row_preview.h"

namespace kestrova::gui {

namespace {

// Creating the slot with the splitter as parent already adds it as a pane; the addWidget calls in
// CreatePanes then settle the order.
QWidget* MakeSlot(QSplitter* splitter, const char* name) {
    auto* slot = new QWidget(splitter);
    slot->setObjectName(QString::fromLatin1(name));
    // The list over it takes the clicks.
    slot->setAttribute(Qt::WA_TransparentForMouseEvents);
    return slot;
}

// Opens the second pane of a splitter to a share of its room, or closes it.
void ShowSecondPane(QSplitter* splitter, bool show, int share) {
    const int room = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
    // At least 120 pixels, so that a small window still opens a usable pane: 40 percent of 1000
    // gives 400 and leaves 600, while 40 percent of 200 gives 80 and is raised to 120. In a room
    // under 120 the first pane gets 0, not a negative size.
    const int second = show ? std::max(room * share / 100, 120) : 0;
    splitter->setSizes({std::max(room - second, 0), second});
}

// RestoreLayout and SaveLayout share these keys; after a change of name the layouts already stored
// are no longer found.
const QString kFilesSplitterKey = QStringLiteral("window/filesSplitter");
const QString kDisksSplitterKey = QStringLiteral("window/disksSplitter");

}  // namespace

// Needs both lists to exist and the file list to have its model, since it raises them and connects
// to the file list's selection model. It gives the lists no place; PlaceListsInSlots does that
// from the slots.
void CDlgMain::CreatePanes(QWidget* client) {
    m_filesSplitter = new QSplitter(Qt::Horizontal, client);
    m_filesSplitter->setObjectName(QStringLiteral("filesSplitter"));
    m_filesSplitter->setChildrenCollapsible(true);
    m_fileSlot = MakeSlot(m_filesSplitter, "fileSlot");
    m_previewPane = new PreviewPane(m_filesSplitter);
    // For a widget the splitter already holds, addWidget moves it to the end, so these two calls
    // make the slot pane 0 and the preview pane 1. Every sizes().value(1) on this splitter relies
    // on that order.
    m_filesSplitter->addWidget(m_fileSlot);
    m_filesSplitter->addWidget(m_previewPane);
    // A larger window widens the list; the preview keeps its width.
    m_filesSplitter->setStretchFactor(0, 1);
    m_filesSplitter->setStretchFactor(1, 0);

    m_disksSplitter = new QSplitter(Qt::Vertical, client);
    m_disksSplitter->setObjectName(QStringLiteral("disksSplitter"));
    m_disksSplitter->setChildrenCollapsible(true);
    m_diskSlot = MakeSlot(m_disksSplitter, "diskSlot");
    m_folderTree = new QTreeView(m_disksSplitter);
    m_folderTree->setObjectName(QStringLiteral("folderTree"));
    m_folderTree->setModel(&m_folderModel);
    m_folderTree->setHeaderHidden(true);
    m_folderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_folderTree->setUniformRowHeights(true);
    m_disksSplitter->addWidget(m_diskSlot);
    m_disksSplitter->addWidget(m_folderTree);
    m_disksSplitter->setStretchFactor(0, 1);
    m_disksSplitter->setStretchFactor(1, 0);

    m_filterBar = new FilterBar(client);

    m_thumbnailView = new QListView(client);
    m_thumbnailView->setObjectName(QStringLiteral("thumbnailView"));
    m_thumbnailView->setViewMode(QListView::IconMode);
    m_thumbnailView->setResizeMode(QListView::Adjust);
    m_thumbnailView->setMovement(QListView::Static);
    m_thumbnailView->setUniformItemSizes(true);
    m_thumbnailView->setWordWrap(false);
    m_thumbnailView->setTextElideMode(Qt::ElideMiddle);
    m_thumbnailView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_thumbnailView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const int side = ThumbnailModel::kThumbnailSide;
    m_thumbnailView->setIconSize(QSize(side, side));
    // A cell holds the picture, 24 pixels of width to spare and one line of name, which is why
    // word wrap is off. A side of 96 with a 15 pixel font would give 120 by 127.
    m_thumbnailView->setGridSize(QSize(side + 24, side + m_thumbnailView->fontMetrics().height() + 16));
    m_thumbnailView->setModel(&m_thumbnailModel);
    // The view does not take ownership of a delegate; having the view as parent is what gets it
    // deleted.
    m_thumbnailView->setItemDelegate(new ThumbnailMarkDelegate(m_thumbnailView));
    m_thumbnailView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The grid and the file list get the same rectangle, so one of them has to be hidden;
    // ShowThumbnails swaps them.
    m_thumbnailView->hide();
    // Connected after setModel, which gives the view a new selection model. A later setModel would
    // leave this connection on the old one; the same goes for the file list and the folder tree
    // below.
    connect(m_thumbnailView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CDlgMain::OnThumbnailSelectionChanged);
    connect(m_thumbnailView, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) OnRestoreFile();
    });
    // The position comes in viewport coordinates, so the viewport maps it to the screen. A click
    // between pictures opens no menu.
    connect(m_thumbnailView, &QListView::customContextMenuRequested, this, [this](const QPoint& position) {
        if (m_thumbnailView->indexAt(position).isValid())
            m_commands.fileListMenu()->popup(m_thumbnailView->viewport()->mapToGlobal(position));
    });

    // The panes start closed: the window opens as originally laid out, and the View menu (or
    // the splitter's handle) opens them.
    m_filesSplitter->setSizes({1, 0});
    m_disksSplitter->setSizes({1, 0});
    // The lists and the bar stand over the splitters' empty slots.
    m_listDisks->raise();
    m_listFiles->raise();
    m_thumbnailView->raise();
    m_filterBar->raise();
    // The lists are not children of the slots and do not follow them by themselves; the filter
    // lets this window see the slots' events.
    m_fileSlot->installEventFilter(this);
    m_diskSlot->installEventFilter(this);

    connect(m_filterBar, &FilterBar::FilterChanged, this, &CDlgMain::ApplyRowFilter);
    connect(m_filterBar, &FilterBar::DeepScanRequested, this, &CDlgMain::OnDeepScan);
    connect(m_listFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CDlgMain::OnFileSelectionChanged);
    connect(m_folderTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CDlgMain::OnFolderChosen);
    // Sent when the handle is dragged, not by setSizes. Changing the check mark runs
    // ShowPreviewPane, which finds the pane already in the wanted state and keeps the dragged
    // width. The call after it covers drags that leave the mark as it was.
    connect(m_filesSplitter, &QSplitter::splitterMoved, this, [this] {
        if (m_actionPreview != nullptr) m_actionPreview->setChecked(m_filesSplitter->sizes().value(1) > 0);
        OnFileSelectionChanged();
    });
    connect(m_disksSplitter, &QSplitter::splitterMoved, this, [this] {
        if (m_actionFolderTree != nullptr) m_actionFolderTree->setChecked(m_disksSplitter->sizes().value(1) > 0);
    });
}

void CDlgMain::CreateViewMenu(QMenuBar* menuBar) {
    auto* view = new QMenu(QStringLiteral("&View"), menuBar);
    // View goes in before the last menu, so the bar must already have at least one.
    menuBar->insertMenu(menuBar->actions().constLast(), view);
    view->setObjectName(QStringLiteral("menuView"));
    m_actionPreview = view->addAction(QStringLiteral("&Preview"));
    m_actionPreview->setObjectName(QStringLiteral("actionPreview"));
    m_actionPreview->setCheckable(true);
    m_actionPreview->setShortcut(QKeySequence(Qt::Key_F3));
    connect(m_actionPreview, &QAction::toggled, this, &CDlgMain::ShowPreviewPane);
    m_actionFolderTree = view->addAction(QStringLiteral("&Folder tree"));
    m_actionFolderTree->setObjectName(QStringLiteral("actionFolderTree"));
    m_actionFolderTree->setCheckable(true);
    m_actionFolderTree->setShortcut(QKeySequence(Qt::Key_F4));
    connect(m_actionFolderTree, &QAction::toggled, this, &CDlgMain::ShowFolderTree);
    m_actionThumbnails = view->addAction(QStringLiteral("&Thumbnails"));
    m_actionThumbnails->setObjectName(QStringLiteral("actionThumbnails"));
    m_actionThumbnails->setCheckable(true);
    m_actionThumbnails->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(m_actionThumbnails, &QAction::toggled, this, &CDlgMain::ShowThumbnails);
}

// When the call does not come from the menu, setChecked runs this method again through toggled.
// That inner call does the whole swap, and the outer one then finds the view in the wanted state
// and returns.
void CDlgMain::ShowThumbnails(bool show) {
    if (m_actionThumbnails->isChecked() != show) m_actionThumbnails->setChecked(show);
    if (show == m_thumbnailView->isVisibleTo(this)) return;
    // The grid starts with nothing selected, as the list it stands for then is.
    m_listFiles->selectionModel()->clearSelection();
    // Filled before it is shown; RefreshThumbnails lets this through because the action is already
    // checked.
    if (show) RefreshThumbnails();
    m_thumbnailView->setVisible(show);
    m_listFiles->setVisible(!show);
    (show ? static_cast<QWidget*>(m_thumbnailView) : m_listFiles)->setFocus();
}

void CDlgMain::RefreshThumbnails() {
    // While the grid is off its rows go stale at no cost, since ShowThumbnails fills it anew.
    // Reads the action, so CreateViewMenu must have run before a filter is applied.
    if (!m_thumbnailView->isVisibleTo(this) && !m_actionThumbnails->isChecked()) return;
    m_thumbnailModel.SetRows(ShownFileRows(), m_session.listedHeadOffset());
}

// Carries the grid's selection over to the file list, so that code reading the list's selection
// works for both views. A picture's row leads to its source row, and that to the row the list
// shows now.
void CDlgMain::OnThumbnailSelectionChanged() {
    QItemSelection rows;
    for (const QModelIndex& picture : m_thumbnailView->selectionModel()->selectedIndexes()) {
        const int viewRow = m_fileModel.ViewRow(m_thumbnailModel.SourceRow(picture.row()));
        if (viewRow < 0) continue;
        rows.select(m_fileModel.index(viewRow, 0), m_fileModel.index(viewRow, 0));
    }
    // One select call for all rows brings one selection change, and so one preview update. Rows
    // widens the column 0 cells to whole rows; with no picture selected the list's selection is
    // cleared.
    m_listFiles->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CDlgMain::ShowPreviewPane(bool show) {
    const bool shown = m_filesSplitter->sizes().value(1) > 0;
    // A pane that is already open keeps the width the user gave it; 40 percent applies just when
    // it opens from closed.
    if (shown != show) ShowSecondPane(m_filesSplitter, show, 40);
    if (m_actionPreview->isChecked() != show) m_actionPreview->setChecked(show);
    OnFileSelectionChanged();
}

void CDlgMain::ShowFolderTree(bool show) {
    const bool shown = m_disksSplitter->sizes().value(1) > 0;
    if (shown != show) ShowSecondPane(m_disksSplitter, show, 45);
    if (m_actionFolderTree->isChecked() != show) m_actionFolderTree->setChecked(show);
    // Comes after the pane has its size, because RebuildFolderTree does nothing while the tree's
    // height is 0.
    if (show) RebuildFolderTree();
}

// Call after CreatePanes and CreateViewMenu, whose splitters and actions it uses.
void CDlgMain::RestoreLayout() {
    m_rememberLayout = true;
    const QSettings settings;
    // With nothing stored the byte array is empty, restoreState refuses it and the panes stay
    // closed.
    m_filesSplitter->restoreState(settings.value(kFilesSplitterKey).toByteArray());
    m_disksSplitter->restoreState(settings.value(kDisksSplitterKey).toByteArray());
    // The check marks follow the restored sizes. A mark that changes runs its Show method, which
    // keeps the size and fills the preview or the tree.
    m_actionPreview->setChecked(m_filesSplitter->sizes().value(1) > 0);
    m_actionFolderTree->setChecked(m_disksSplitter->sizes().value(1) > 0);
    PlaceListsInSlots();
}

void CDlgMain::SaveLayout() const {
    // Without a RestoreLayout before it, a window would write its starting layout over the stored
    // one.
    if (!m_rememberLayout) return;
    QSettings settings;
    settings.setValue(kFilesSplitterKey, m_filesSplitter->saveState());
    settings.setValue(kDisksSplitterKey, m_disksSplitter->saveState());
}

// Lays the lists over the slots in client coordinates, as they are children of the client area. In
// a slot 600 by 400 with a bar 30 high, the list starts 30 lower and is 370 high. Before
// CreatePanes there is no slot and nothing to do.
void CDlgMain::PlaceListsInSlots() {
    if (m_fileSlot == nullptr) return;
    const QRect files(m_fileSlot->mapTo(m_client, QPoint(0, 0)), m_fileSlot->size());
    // The bar wraps its controls in a narrow window and takes the rows it needs.
    const int bar = m_filterBar->heightForWidth(files.width());
    m_filterBar->setGeometry(files.x(), files.y(), files.width(), bar);
    m_listFiles->setGeometry(files.adjusted(0, bar, 0, 0));
    m_thumbnailView->setGeometry(files.adjusted(0, bar, 0, 0));
    m_listDisks->setGeometry(QRect(m_diskSlot->mapTo(m_client, QPoint(0, 0)), m_diskSlot->size()));
}

void CDlgMain::ApplyRowFilter() {
    RowFilter filter = m_filterBar->Filter();
    // Added before the IsEmpty test, so that a chosen folder filters even when the bar is blank.
    if (m_chosenFolder) filter.folder = m_chosenFolder->toStdU16String();
    if (filter.IsEmpty())
        m_fileModel.SetRowFilter({});
    else
        m_fileModel.SetRowFilter([filter](const RowView& file) { return filter.Accepts(file); });
    // The grid takes its rows from the model, so the model must have the new filter first.
    RefreshThumbnails();
    UpdateStatusLine();
    OnFileSelectionChanged();
}

std::vector<std::size_t> CDlgMain::ShownFileRows() const { return m_fileModel.ShownSourceRows(); }

void CDlgMain::OnFolderChosen() {
    const QModelIndexList chosen = m_folderTree->selectionModel()->selectedIndexes();
    // No selected folder means rows from every folder.
    m_chosenFolder = chosen.isEmpty() ? std::nullopt : FolderTreeModel::FolderOf(chosen.constFirst());
    ApplyRowFilter();
}

void CDlgMain::RebuildFolderTree() {
    const auto rows = static_cast<std::ptrdiff_t>(m_session.foundFiles().size());
    if (rows == m_folderTreeRows) return;
    // A folder tree nobody looks at is made when it is opened.
    if (m_disksSplitter->sizes().value(1) == 0) return;
    const std::optional<QString> chosen = m_chosenFolder;
    {
        // Keeps selection changes during the build from reaching OnFolderChosen, which would
        // overwrite m_chosenFolder and filter in the middle of it.
        const QSignalBlocker blocker(m_folderTree->selectionModel());
        m_folderModel.Build(m_session.foundFiles());
    }
    // The early return for a closed tree leaves the old count here, so opening the tree later
    // still finds a difference and builds it.
    m_folderTreeRows = rows;
    m_folderTree->expandToDepth(0);
    // The folder chosen before stays chosen when the new rows still have it.
    const QModelIndex again = chosen ? m_folderModel.IndexOfFolder(*chosen) : QModelIndex();
    if (again.isValid()) {
        // The blocker is gone by now, so this select runs OnFolderChosen and with it the row
        // filter.
        m_folderTree->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
        m_folderTree->setCurrentIndex(again);
    } else if (chosen) {
        // The selection is already empty and sends no change, so the folder is dropped and the
        // rows filtered again by hand.
        m_chosenFolder.reset();
        ApplyRowFilter();
    }
}

void CDlgMain::OnFileSelectionChanged() {
    if (m_previewPane == nullptr) return;
    // A closed pane reads nothing; a command under way has the volume to itself.
    const std::vector<std::size_t> rows = SelectedFileRows();
    // The tests run in this order for a reason: rows.front() is valid only once exactly one row is
    // known to be selected. The bounds test catches a row number beyond the present results.
    if (m_filesSplitter->sizes().value(1) == 0 || rows.size() != 1 || IsLongCommandRunning() ||
        rows.front() >= m_session.foundFiles().size() || m_session.listedVolume().empty()) {
        m_previewPane->Clear();
        return;
    }
    const FoundFile file = m_session.foundFiles().Copy(rows.front());  // the preview thread keeps its own
    // The preview's own descriptor of the rows' volume: its reads never move the command's.
    auto volume = m_session.openVolume(m_session.listedVolume());
    if (!volume.ok()) {
        m_previewPane->ShowWords(file, QString::fromStdU16String(SystemErrorText(volume.error().code)));
        return;
    }
    // The opened volume is moved into the pane, so this method holds nothing to close.
    m_previewPane->Preview(file, std::move(volume).value(), m_session.listedHeadOffset());
}

}  // namespace kestrova::gui
