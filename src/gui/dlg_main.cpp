#include "dlg_main.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "dialog_units.h"
#include "disk_source.h"
#include "filter_bar.h"
#include "icon_button.h"
#include "pictures.h"
#include "preview_pane.h"
#include "report_view.h"

namespace kestrova::gui {

namespace {

// The column widths are pixels at the 8-point dialog font; they grow with a larger one.
int ScaledWidth(int pixels, const DialogUnits& units) { return pixels * units.baseX() / 6; }

// The Time column as wide as its widest text ("2024.12.31 23:59:59") and the cell's margins,
// so that no date is cut at the width it opens with.
int TimeColumnWidth(const QTableView& view, const DialogUnits& units) {
    const int text = view.fontMetrics().horizontalAdvance(QStringLiteral("0000.00.00 00:00:00"));
    return std::max(ScaledWidth(150, units), text + 2 * view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12);
}

}  // namespace

CDlgMain::CDlgMain(DialogProvider& dialogs, QWidget* parent) : CDlgMain(dialogs, ListMachineDisks, parent) {
    m_window.recoveredFolder = QDir::home().filePath(QStringLiteral("Recovered"));
}

CDlgMain::CDlgMain(DialogProvider& dialogs, DiskLister lister, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_diskLister(std::move(lister)),
      m_window(dialogs, *this),
      m_session(m_window),
      m_fileModel(m_session.foundFiles()),
      m_thumbnailModel(m_session.foundFiles(),
                       [this]() -> std::unique_ptr<Volume> {
                           // The grid's own descriptor of the rows' volume, as the preview's.
                           if (m_session.listedVolume().empty()) return nullptr;
                           auto volume = m_session.openVolume(m_session.listedVolume());
                           return volume.ok() ? std::move(volume).value() : nullptr;
                       }),
      m_commands(*this, m_window, m_session) {
    m_window.Bind(m_session, m_fileModel, m_diskModel);
    m_window.onRowsShown = [this] { UpdateStatusLine(); };
    m_window.onRowsCleared = [this] { ForgetRows(); };
    m_window.selectedDisk = [this] { return SelectedDisk(); };
    m_commands.openImageFile = ImageFileRows;
    setObjectName(QStringLiteral("dlgMain"));
    setWindowTitle(QStringLiteral("Kestrova File Recovery"));
    setWindowIcon(ApplicationIcon());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    layout->setMenuBar(menuBar);
    const DialogUnits units(font());
    auto* client =
        new ClientArea(this, units.Size(kClientWidth, kClientHeight), [this](QSize size) { LayOutClient(size); });
    client->setObjectName(QStringLiteral("client"));
    m_client = client;
    // The window opens at the original size; it can grow and be maximized, and shrink down to
    // what a small screen at 125% leaves (the lists keep their proportions).
    client->setMinimumSize(0, 0);
    setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
    layout->addWidget(client, 1);
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setContentsMargins(units.X(7), 0, units.X(7), units.Y(3));
    m_statusLine->setTextFormat(Qt::PlainText);
    // After a restore, one click to the files, in the desktop's file manager.
    m_openFolderLink = new QLabel(this);
    m_openFolderLink->setObjectName(QStringLiteral("openFolderLink"));
    m_openFolderLink->setContentsMargins(units.X(7), 0, units.X(7), units.Y(3));
    m_openFolderLink->setTextFormat(Qt::RichText);
    m_openFolderLink->setText(QStringLiteral("<a href=\"folder\">Open folder</a>"));
    m_openFolderLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_openFolderLink->hide();
    connect(m_openFolderLink, &QLabel::linkActivated, this, [this] {
        if (!m_status.restoredFolder.isEmpty()) m_window.OpenFolder(m_status.restoredFolder);
    });
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(m_statusLine, 1);
    statusRow->addWidget(m_openFolderLink);
    layout->addLayout(statusRow);
    setAcceptDrops(true);

    m_commands.CreateMenus(*menuBar);
    CreateLists(client);
    CreatePanes(client);
    CreateViewMenu(menuBar);
    CreateButtons(client);
    m_commands.CreateShortcuts([this] { OnRefresh(); });
    SetButtonTips();
    LayOutClient(client->sizeHint());
    SetTabOrder();
    FrameFocusedLists(*this, std::vector<QWidget*>{m_listDisks, m_listFiles, m_thumbnailView, m_folderTree});
    ListDisks();
    UpdateStatusLine();
    m_listDisks->setFocus();
    // The original size, whatever share of the screen it takes (a first showing would cut a
    // window's size hint to two thirds of the screen).
    resize(sizeHint());
}

CDlgMain::~CDlgMain() = default;

void CDlgMain::CreateLists(QWidget* client) {
    const DialogUnits units(font());

    m_listDisks = new QTableView(client);
    m_listDisks->setObjectName(QStringLiteral("listDisks"));
    ConfigureReportView(m_listDisks);
    // The delegate keeps the path whole and cuts the description in its middle; a path that
    // is cut all the same keeps its end: the device or file name and the partition's "#N".
    m_listDisks->setTextElideMode(Qt::ElideLeft);
    m_listDisks->setIconSize(QSize(16, 16));
    m_listDisks->setModel(&m_diskModel);
    m_listDisks->setItemDelegate(new DiskNameDelegate(m_listDisks));
    // A disk whose table is gone shows its volumes as soon as it is chosen.
    connect(m_listDisks->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_commands.QuickSearchSelectedDisk(); });
    // The size columns are as wide as the original 90 pixels, or as their widest text at this
    // font ("4000787 MB", "Free space") with the cell's margins.
    const QFontMetrics metrics(m_listDisks->font());
    const int margins = 2 * m_listDisks->style()->pixelMetric(QStyle::PM_HeaderMargin) + units.X(4);
    const int sizeWidth = std::max(
        {90, metrics.horizontalAdvance(QStringLiteral("4000787 MB")) + margins,
         QFontMetrics(m_listDisks->horizontalHeader()->font()).horizontalAdvance(QStringLiteral("Free space")) +
             margins});
    m_diskSizeColumnWidth = sizeWidth;
    m_listDisks->setColumnWidth(DiskListModel::kCapacity, sizeWidth);
    m_listDisks->setColumnWidth(DiskListModel::kFreeSpace, sizeWidth);
    // "Disk" takes the width the two size columns leave, at least the original 50 pixels; long
    // paths are shortened in the middle and the tooltip shows them whole.
    QHeaderView* diskColumns = m_listDisks->horizontalHeader();
    diskColumns->setMinimumSectionSize(ScaledWidth(50, units));
    diskColumns->setSectionResizeMode(DiskListModel::kDisk, QHeaderView::Stretch);

    m_listFiles = new QTableView(client);
    m_listFiles->setObjectName(QStringLiteral("listFiles"));
    ConfigureReportView(m_listFiles);
    // Several rows restore at once into a folder: Ctrl and Shift extend the selection.
    m_listFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listFiles->setModel(&m_fileModel);
    m_listFiles->setColumnWidth(FoundFileModel::kName, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kSize, ScaledWidth(120, units));
    m_listFiles->setColumnWidth(FoundFileModel::kTime, TimeColumnWidth(*m_listFiles, units));
    m_listFiles->setColumnWidth(FoundFileModel::kFolder, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kLongName, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kCondition, ScaledWidth(80, units));
    QHeaderView* fileColumns = m_listFiles->horizontalHeader();
    // The long name (or the listed name where there is none) stands next to the original
    // "Deleted file", where a FAT row's real name is seen without scrolling.
    fileColumns->moveSection(fileColumns->visualIndex(FoundFileModel::kLongName), 1);
    // Rows stay in scan order until a heading is clicked; a third click gives scan order back.
    fileColumns->setSectionsClickable(true);
    fileColumns->setSortIndicatorShown(true);
    fileColumns->setSortIndicatorClearable(true);
    fileColumns->setSortIndicator(-1, Qt::AscendingOrder);
    m_listFiles->setSortingEnabled(true);
    // A double-click on a disk scans it: what a person does next with a disk they picked.
    connect(m_listDisks, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) OnScanDisk();
    });
    connect(m_listFiles, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) OnRestoreFile();
    });
    m_listFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listFiles->installEventFilter(this);
    m_listFiles->viewport()->installEventFilter(this);
    connect(m_listFiles, &QTableView::customContextMenuRequested, this, &CDlgMain::ShowFileListMenu);
}

void CDlgMain::CreateButtons(QWidget* client) {
    const DialogUnits units(font());
    const qreal ratio = devicePixelRatioF();
    auto makeButton = [&](const char* name, const QString& caption, int x, ButtonPicture picture,
                          void (CDlgMain::*handler)()) {
        auto* button = new CIconButton(caption, client);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(units.Rect(x, 7, 50, 26));
        button->SetImages(ButtonPixmap(picture, ratio));
        connect(button, &CIconButton::clicked, this, handler);
        return button;
    };
    m_btnCreateImage = makeButton("btnCreateImage", QStringLiteral("Create image"), 7, ButtonPicture::DrivePlus,
                                  &CDlgMain::OnCreateImage);
    m_btnWriteImage = makeButton("btnWriteImage", QStringLiteral("Write image"), 59, ButtonPicture::DriveWrite,
                                 &CDlgMain::OnWriteImage);
    m_btnRefresh =
        makeButton("btnRefresh", QStringLiteral("Refresh"), 134, ButtonPicture::CirclingArrows, &CDlgMain::OnRefresh);
    m_btnScan =
        makeButton("btnScan", QStringLiteral("Scan disk"), 444, ButtonPicture::DriveMagnifier, &CDlgMain::OnScanDisk);
    m_btnFind =
        makeButton("btnFind", QStringLiteral("Find file"), 497, ButtonPicture::PageMagnifier, &CDlgMain::OnFindFile);
    m_btnRestore = makeButton("btnRestore", QStringLiteral("Restore file"), 550, ButtonPicture::CheckMark,
                              &CDlgMain::OnRestoreFile);
}

void CDlgMain::SetTabOrder() {
    // Tab follows the layout as it reads, from the disk list, which has the focus at start: the
    // disk list, the filter bar, the file list, then the buttons left to right, and round again.
    QList<QWidget*> order = {m_listDisks};
    order << m_filterBar->TabOrder();
    order << QList<QWidget*>{m_listFiles, m_btnCreateImage, m_btnWriteImage, m_btnRefresh,
                             m_btnScan,   m_btnFind,        m_btnRestore};
    for (qsizetype index = 1; index < order.size(); ++index) setTabOrder(order[index - 1], order[index]);
}

void CDlgMain::ListDisks() {
    std::vector<DiskListRow> rows = m_diskLister ? m_diskLister() : std::vector<DiskListRow>{};
    AddTableRowsOfLoopDevices(rows);
    // Image files the user opened stay in the list: the machine's listing does not know them.
    for (const DiskListRow& row : m_diskModel.rows())
        if (row.imageFile) rows.push_back(row);
    m_diskModel.SetRows(std::move(rows));
}

void CDlgMain::SelectDiskPath(const std::string& path) {
    for (int at = 0; at < m_diskModel.rowCount(); ++at) {
        if (m_diskModel.row(at).disk.path != path) continue;
        const QModelIndex index = m_diskModel.index(at, 0);
        m_listDisks->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_listDisks->setCurrentIndex(index);
        return;
    }
}

void CDlgMain::FocusDiskList() { m_listDisks->setFocus(); }

void CDlgMain::FocusFileList() { m_listFiles->setFocus(Qt::OtherFocusReason); }

std::optional<std::string> CDlgMain::SelectedDisk() const {
    const QModelIndexList selected = m_listDisks->selectionModel()->selectedRows();
    if (selected.isEmpty()) return std::nullopt;
    return m_diskModel.row(selected.constFirst().row()).disk.path;
}

std::optional<std::size_t> CDlgMain::SelectedFileRow() const {
    const std::vector<std::size_t> rows = SelectedFileRows();
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<std::size_t> CDlgMain::SelectedFileRows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_listFiles->selectionModel()->selectedRows())
        rows.push_back(m_fileModel.SourceRow(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CDlgMain::OnRefresh() {
    ListDisks();
    m_listDisks->selectionModel()->clearSelection();
}

void CDlgMain::OnDisksChanged() {
    const std::optional<std::string> selected = SelectedDisk();
    const QModelIndex current = m_listDisks->currentIndex();
    const std::optional<std::string> currentPath =
        current.isValid() ? std::optional(m_diskModel.row(current.row()).disk.path) : std::nullopt;
    ListDisks();
    for (int at = 0; at < m_diskModel.rowCount(); ++at) {
        const std::string& path = m_diskModel.row(at).disk.path;
        const QModelIndex index = m_diskModel.index(at, 0);
        // The current row without a selection: the keyboard's place in the list, not a choice.
        if (currentPath && path == *currentPath)
            m_listDisks->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        if (selected && path == *selected)
            m_listDisks->selectionModel()->select(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void CDlgMain::done(int result) {
    if (!m_commands.MayClose()) return;
    SaveLayout();
    QDialog::done(result);
}

void CDlgMain::ClearFilter() {
    if (m_filterBar != nullptr) m_filterBar->ClearFilter();
}

void CDlgMain::SetNewestDate(const QDate& date) {
    if (m_filterBar != nullptr) m_filterBar->SetNewestDate(date);
}

void CDlgMain::ClearPreview() {
    if (m_previewPane != nullptr) m_previewPane->Clear();
}

void CDlgMain::ShowCommandEnd() {
    RebuildFolderTree();
    RefreshThumbnails();
    UpdateStatusLine();
    OnFileSelectionChanged();
}

void CDlgMain::ForgetRows() {
    // The tree and the thumbnails of the rows that went; they are made again for the new ones.
    m_folderTreeRows = -1;
    m_thumbnailModel.Forget();
    m_status.listingCancelledAt.reset();
}

void CDlgMain::ShowAccessQuestion(const std::optional<std::string>& devicePath) {
    m_accessQuestion = devicePath;
    UpdateStatusLine();
}

QString CDlgMain::StatusText() const {
    if (m_accessQuestion)
        return QStringLiteral("Waiting for permission to use %1 (the system asks for your password)")
            .arg(QFile::decodeName(QByteArray::fromStdString(*m_accessQuestion)));
    const int shown = m_fileModel.rowCount();
    QString text = QStringLiteral("%1 of %2 rows shown").arg(shown).arg(m_fileModel.ListedRows());
    // A quick scan's count message, said here rather than in a box.
    if (!m_status.countLine.isEmpty()) text += QStringLiteral("  \u00b7  ") + m_status.countLine;
    if (!m_status.restoreLine.isEmpty()) text += QStringLiteral("  \u00b7  ") + m_status.restoreLine;
    // The volume the rows were scanned from, which every restore of them reads.
    const std::string& volume = m_session.listedVolume();
    if (!volume.empty()) text += QStringLiteral("  \u00b7  ") + QFile::decodeName(QByteArray::fromStdString(volume));
    // Then what narrows the rows: the scan's Find text, the filter bar and the folder tree.
    const std::u16string& filter = m_session.filter();
    if (!filter.empty())
        text += QStringLiteral("  \u00b7  Find: \"%1\"")
                    .arg(QString::fromUtf16(filter.data(), static_cast<qsizetype>(filter.size())));
    if (m_filterBar != nullptr) {
        RowFilter shownFilter = m_filterBar->Filter();
        if (m_chosenFolder) shownFilter.folder = m_chosenFolder->toStdU16String();
        if (!shownFilter.IsEmpty()) text += QStringLiteral("  \u00b7  Filter: ") + FilterSummary(shownFilter);
    }
    // What the scan noted about the volume as a whole (a backup copy read in place of a damaged
    // original) stays in view with its rows.
    for (const std::u16string& note : m_session.volumeNotes())
        text += QStringLiteral("  \u00b7  ") + QString::fromUtf16(note.data(), static_cast<qsizetype>(note.size()));
    // A cancelled scan listed only part of the volume.
    if (m_status.listingCancelledAt)
        text += QStringLiteral("  \u00b7  cancelled at %1%").arg(*m_status.listingCancelledAt);
    return text;
}

void CDlgMain::UpdateStatusLine() {
    if (m_statusLine != nullptr) m_statusLine->setText(StatusText());
    if (m_openFolderLink != nullptr) {
        m_openFolderLink->setVisible(!m_status.restoredFolder.isEmpty());
        m_openFolderLink->setToolTip(m_status.restoredFolder);
    }
}

}  // namespace kestrova::gui
