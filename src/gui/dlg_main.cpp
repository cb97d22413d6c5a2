#include "dlg_main.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "dialog_units.h"
#include "disk_source.h"
#include "dlg_about.h"
#include "dlg_scan.h"
#include "filter_bar.h"
#include "host/volume_refusal.h"
#include "icon_button.h"
#include "pictures.h"
#include "recovery/partition_hint.h"
#include "window_fit.h"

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

// The Part's client area, in dialog units.
constexpr int kClientWidth = 608;
constexpr int kClientHeight = 335;
// The smallest window, in pixels: a 1366 x 768 screen at 125% leaves 1093 x 614 with a panel.
constexpr int kMinimumWindowWidth = 760;
constexpr int kMinimumWindowHeight = 480;

// The client area tells the main dialog when its size changes, so the controls follow. It
// asks for the Part's size, at which the window opens.
class ClientArea : public QWidget {
public:
    ClientArea(QWidget* parent, QSize preferred, std::function<void(QSize)> onResize)
        : QWidget(parent), preferred_(preferred), onResize_(std::move(onResize)) {}
    QSize sizeHint() const override { return preferred_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        onResize_(size());
    }

private:
    QSize preferred_;
    std::function<void(QSize)> onResize_;
};

// Draws a row's cells without the one-cell focus frame of a table: the current row of a
// report list is shown by its selection alone.
class ReportItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

// A list in report view: column headings, whole rows selected one at a time, no grid, every
// row the same height. A flat table (rather than a tree) keeps appending a batch of rows cheap
// however many the list already holds.
void ConfigureReportView(QTableView* view) {
    view->setItemDelegate(new ReportItemDelegate(view));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideMiddle);
    view->setSortingEnabled(false);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    // Tab leaves the list for the next control instead of walking its cells.
    view->setTabKeyNavigation(false);
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(std::max(16, view->fontMetrics().height()) + 3);
    QHeaderView* columns = view->horizontalHeader();
    columns->setSectionsMovable(false);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

CDlgMain::CDlgMain(DialogProvider& dialogs, QWidget* parent) : CDlgMain(dialogs, ListMachineDisks, parent) {
    recoveredFolder = QDir::home().filePath(QStringLiteral("Recovered"));
}

CDlgMain::CDlgMain(DialogProvider& dialogs, DiskLister lister, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      openImageFile(ImageFileRows),
      m_dialogs(dialogs),
      m_diskLister(std::move(lister)),
      m_session(*this),
      m_fileModel(m_session.foundFiles()),
      m_thumbnailModel(m_session.foundFiles(), [this]() -> std::unique_ptr<Volume> {
          // The grid's own descriptor of the rows' volume, as the preview's.
          if (m_session.listedVolume().empty()) return nullptr;
          auto volume = m_session.openVolume(m_session.listedVolume());
          return volume.ok() ? std::move(volume).value() : nullptr;
      }) {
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
    // The window opens at the Part's size; it can grow and be maximized, and shrink down to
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
        if (!m_restoredFolder.isEmpty()) m_dialogs.OpenFolder(m_restoredFolder);
    });
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(m_statusLine, 1);
    statusRow->addWidget(m_openFolderLink);
    layout->addLayout(statusRow);
    setAcceptDrops(true);

    CreateMenus(menuBar);
    CreateLists(client);
    CreatePanes(client);
    CreateViewMenu(menuBar);
    CreateButtons(client);
    CreateShortcuts();
    SetButtonTips();
    LayOutClient(client->sizeHint());
    // Tab follows the layout as it reads, from the disk list, which has the focus at start: the
    // disk list, the filter bar, the file list, then the buttons left to right, and round again.
    QList<QWidget*> order = {m_listDisks};
    order << m_filterBar->TabOrder();
    order << QList<QWidget*>{m_listFiles, m_btnCreateImage, m_btnWriteImage, m_btnRefresh,
                             m_btnScan,   m_btnFind,        m_btnRestore};
    for (qsizetype index = 1; index < order.size(); ++index) setTabOrder(order[index - 1], order[index]);
    ListDisks();
    UpdateStatusLine();
    m_listDisks->setFocus();
    // The Part's size, whatever share of the screen it takes (a first showing would cut a
    // window's size hint to two thirds of the screen).
    resize(sizeHint());
}

void CDlgMain::FitFirstWindowToScreen() {
    const QScreen* shownOn = screen();
    if (shownOn == nullptr) return;
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QSize fitted = FitToScreen(size(), minimumSize(), shownOn->availableGeometry(), QMargins(0, titleBar, 0, 0));
    setMinimumSize(minimumSize().boundedTo(fitted));
    resize(fitted);
}

CDlgMain::~CDlgMain() = default;

void CDlgMain::ConnectCommand(QAction* action, void (CDlgMain::*handler)()) {
    connect(action, &QAction::triggered, this, handler);
}

void CDlgMain::CreateMenus(QMenuBar* menuBar) {
    // Each menu holds the Part's own items first, in their order, and what Kestrova adds after them.
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    QAction* createImage = file->addAction(QStringLiteral("&Create image..."));
    createImage->setObjectName(QStringLiteral("actionCreateImage"));
    createImage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    ConnectCommand(createImage, &CDlgMain::OnCreateImage);
    QAction* recoverImage = file->addAction(QStringLiteral("Recover &image..."));
    recoverImage->setObjectName(QStringLiteral("actionRecoverImage"));
    recoverImage->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    ConnectCommand(recoverImage, &CDlgMain::OnWriteImage);
    file->addSeparator();
    QAction* recoverFile = file->addAction(QStringLiteral("Recover &file..."));
    recoverFile->setObjectName(QStringLiteral("actionRecoverFile"));
    recoverFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ConnectCommand(recoverFile, &CDlgMain::OnRestoreFile);
    file->addSeparator();
    // Image files are volumes too: on Linux people recover from images as often as from devices.
    QAction* openImage = file->addAction(QStringLiteral("&Open image file..."));
    openImage->setObjectName(QStringLiteral("actionOpenImageFile"));
    openImage->setShortcut(QKeySequence::Open);
    ConnectCommand(openImage, &CDlgMain::OnOpenImageFile);
    QAction* rescueImage = file->addAction(QStringLiteral("Create r&escue image..."));
    rescueImage->setObjectName(QStringLiteral("actionCreateRescueImage"));
    ConnectCommand(rescueImage, &CDlgMain::OnCreateRescueImage);
    QAction* restoreAll = file->addAction(QStringLiteral("Restore &all..."));
    restoreAll->setObjectName(QStringLiteral("actionRestoreAll"));
    ConnectCommand(restoreAll, &CDlgMain::OnRestoreAll);
    QAction* exportList = file->addAction(QStringLiteral("Export &list..."));
    exportList->setObjectName(QStringLiteral("actionExportList"));
    ConnectCommand(exportList, &CDlgMain::OnExportList);
    QAction* searchLost = file->addAction(QStringLiteral("Search for lost &partitions..."));
    searchLost->setObjectName(QStringLiteral("actionSearchLostPartitions"));
    ConnectCommand(searchLost, &CDlgMain::OnSearchLostPartitions);
    // Exit closes the menu, as the Part orders it, after what Kestrova adds.
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("actionExit"));
    connect(exit, &QAction::triggered, this, &CDlgMain::accept);

    QMenu* scan = menuBar->addMenu(QStringLiteral("&Scan"));
    scan->setObjectName(QStringLiteral("menuScan"));
    QAction* start = scan->addAction(QStringLiteral("&Start scanning"));
    start->setObjectName(QStringLiteral("actionStartScanning"));
    start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    ConnectCommand(start, &CDlgMain::OnScanDisk);
    QAction* find = scan->addAction(QStringLiteral("&Find specified file..."));
    find->setObjectName(QStringLiteral("actionFindSpecifiedFile"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    ConnectCommand(find, &CDlgMain::OnFindFile);
    scan->addSeparator();
    QAction* deepScan = scan->addAction(QStringLiteral("&Deep scan..."));
    deepScan->setObjectName(QStringLiteral("actionDeepScan"));
    ConnectCommand(deepScan, &CDlgMain::OnDeepScan);

    // View, between Scan and Help, is added with the panes it opens (CreateViewMenu).
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction* about = help->addAction(QStringLiteral("&About..."));
    about->setObjectName(QStringLiteral("actionAbout"));
    ConnectCommand(about, &CDlgMain::OnAbout);
    help->addSeparator();
    QAction* gettingStarted = help->addAction(QStringLiteral("&Getting started..."));
    gettingStarted->setObjectName(QStringLiteral("actionGettingStarted"));
    gettingStarted->setShortcut(QKeySequence::HelpContents);
    connect(gettingStarted, &QAction::triggered, this, &CDlgMain::OnGettingStarted);
    QAction* keys = help->addAction(QStringLiteral("&Keyboard shortcuts..."));
    keys->setObjectName(QStringLiteral("actionKeyboardShortcuts"));
    connect(keys, &QAction::triggered, this, &CDlgMain::OnKeyboardShortcuts);
}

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
    // A disk image whose table is gone shows its volumes as soon as it is chosen.
    connect(m_listDisks->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { QuickSearchSelectedImage(); });
    // The size columns are as wide as the Part's 90 pixels, or as their widest text at this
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
    // "Disk" takes the width the two size columns leave, at least the Part's 50 pixels; long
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
    // The long name (or the listed name where there is none) stands next to the Part's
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
    m_fileListMenu = new QMenu(this);
    m_fileListMenu->setObjectName(QStringLiteral("fileListMenu"));
    QAction* restore = m_fileListMenu->addAction(QStringLiteral("Recover &file..."));
    restore->setObjectName(QStringLiteral("actionContextRestore"));
    ConnectCommand(restore, &CDlgMain::OnRestoreFile);
}

void CDlgMain::LayOutClient(QSize size) {
    const DialogUnits units(font());
    const QSize part = units.Size(kClientWidth, kClientHeight);
    // Negative when the window is smaller than the Part's.
    const int wider = size.width() - part.width();
    const int taller = size.height() - part.height();
    const QRect disks = units.Rect(7, 35, 177, 293);
    const QRect files = units.Rect(186, 35, 415, 293);
    // A larger window gives the disk list a quarter of the added width (room for long paths)
    // and the file list the rest; a smaller one takes width from both in their proportion.
    const int diskWider = wider >= 0 ? wider / 4 : wider * disks.width() / (disks.width() + files.width());
    // The splitters take the lists' rectangles; the lists stand over their first panes, a
    // closed pane leaving the list the whole rectangle but for the splitter's handle.
    m_disksSplitter->setGeometry(disks.adjusted(0, 0, diskWider, taller));
    m_disksSplitter->refresh();
    m_filesSplitter->setGeometry(files.adjusted(diskWider, 0, wider, taller));
    m_filesSplitter->refresh();
    PlaceListsInSlots();
    // In a narrow window the size columns give up width, so that the Disk column keeps at
    // least half of the list for the end of each path.
    const int sizeColumns = std::min(m_diskSizeColumnWidth, m_listDisks->width() / 4);
    m_listDisks->setColumnWidth(DiskListModel::kCapacity, sizeColumns);
    m_listDisks->setColumnWidth(DiskListModel::kFreeSpace, sizeColumns);
    if (m_btnScan == nullptr) return;
    m_btnScan->setGeometry(units.Rect(444, 7, 50, 26).translated(wider, 0));
    m_btnFind->setGeometry(units.Rect(497, 7, 50, 26).translated(wider, 0));
    m_btnRestore->setGeometry(units.Rect(550, 7, 50, 26).translated(wider, 0));
    if (m_bShownOnce) FitFileColumns();
}

void CDlgMain::FitFileColumns() {
    // The Part's widths and the added columns' together are wider than the list: on the first
    // showing every column gives up width in proportion, so that Folder and Condition are in
    // view without scrolling, and they keep that share of the list as the window changes size
    // (until the user sets a width). Room is kept for the scroll bar that a scan's rows bring.
    QHeaderView* columns = m_listFiles->horizontalHeader();
    const int room = m_listFiles->width() - 2 * m_listFiles->frameWidth() -
                     m_listFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_listFiles);
    int total = 0;
    for (int column = 0; column < FoundFileModel::kColumnCount; ++column) total += columns->sectionSize(column);
    if (room <= 0 || total == room) return;
    if (m_fittedColumnsWidth == 0 ? total < room : total != m_fittedColumnsWidth) return;
    // The Time column keeps the width of its text; the others share what is left.
    const int time = columns->sectionSize(FoundFileModel::kTime);
    const int shared = std::max(room - time, 1);
    const int sharedTotal = std::max(total - time, 1);
    int given = 0;
    for (int visual = 0; visual < FoundFileModel::kColumnCount; ++visual) {
        const int column = columns->logicalIndex(visual);
        int width = static_cast<int>(static_cast<qint64>(columns->sectionSize(column)) * shared / sharedTotal);
        if (column == FoundFileModel::kTime) width = time;
        if (visual + 1 == FoundFileModel::kColumnCount) width = room - given;
        m_listFiles->setColumnWidth(column, width);
        given += width;
    }
    m_fittedColumnsWidth = room;
}

void CDlgMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_bShownOnce) return;
    m_bShownOnce = true;
    FitFileColumns();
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

void CDlgMain::ListDisks() {
    std::vector<DiskListRow> rows = m_diskLister ? m_diskLister() : std::vector<DiskListRow>{};
    AddTableRowsOfLoopDevices(rows);
    // Image files the user opened stay in the list: the machine's listing does not know them.
    for (const DiskListRow& row : m_diskModel.rows())
        if (row.imageFile) rows.push_back(row);
    m_diskModel.SetRows(std::move(rows));
    RecordDriveSizes();
}

void CDlgMain::AddTableRowsOfLoopDevices(std::vector<DiskListRow>& rows) {
    // A loop device attached without partitions has a table the kernel made no devices for:
    // its entries are listed as an image's are ("/dev/loop1#1"), so that the row the refusal
    // names is there. Only loop devices: their table is a file's, and reading it strains no disk.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const std::string path = rows[index].disk.path;
        if (!path.starts_with("/dev/loop") || path.find_first_of("#@") != std::string::npos) continue;
        const bool hasPartitionDevices = index + 1 < rows.size() && rows[index + 1].disk.path.starts_with(path + 'p');
        if (hasPartitionDevices) continue;
        auto partitions = ListPartitionVolumes(path);
        if (!partitions.ok()) continue;
        std::size_t at = index + 1;
        for (const PartitionVolume& partition : partitions.value()) {
            DiskListRow row;
            row.disk.path = partition.path;
            row.disk.sizeBytes = partition.size;
            row.disk.type = rows[index].disk.type;
            row.disk.description = partition.fileSystem;
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at++), std::move(row));
        }
        index = at - 1;
    }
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

void CDlgMain::RecordDriveSizes() {
    std::vector<DiskRow> disks;
    for (const DiskListRow& row : m_diskModel.rows()) disks.push_back(row.disk);
    FillDriveSizeMap(disks, m_driveSizes);
}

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

void CDlgMain::OnOpenImageFile() {
    // Its file dialog would hold a running operation inside a nested modal loop.
    if (RefuseWhileBusy()) return;
    auto path = m_dialogs.AskOpenFileName(this, QStringLiteral("Open image file"), ImageFileFilters());
    if (!path) return;
    OpenImagePath(*path);
}

std::string CDlgMain::ImageRowFileSystem(const std::string& path,
                                         const std::optional<std::vector<PartitionVolume>>& partitions) {
    if (partitions) {
        for (const PartitionVolume& partition : *partitions)
            if (partition.path == path) return partition.fileSystem == "other" ? std::string() : partition.fileSystem;
        return {};
    }
    auto volume = m_session.openVolume(path);
    if (!volume.ok()) return {};
    std::vector<std::uint8_t> head(4096);
    auto read = (*volume)->ReadAt(0, head);
    if (!read.ok()) return {};
    head.resize(read.value());
    const std::string name = FileSystemName(ByteView(head.data(), head.size()));
    return name == "other" ? std::string() : name;
}

void CDlgMain::OpenImagePath(const QString& path) {
    if (RefuseWhileBusy()) return;
    const std::string volumePath = QFile::encodeName(path).toStdString();
    auto rows = openImageFile(volumePath);
    if (!rows.ok()) {
        if (!ShowIfContainerRefused(*this, rows.error()) && !ShowIfNotAVolume(*this, rows.error()))
            ShowLastError(rows.error().code);
        return;
    }
    // A whole disk can't be scanned itself: its first partition that holds a file system
    // Kestrova reads is selected instead.
    std::optional<std::string> wanted;
    std::optional<std::vector<PartitionVolume>> partitions;
    if (rows->size() > 1) partitions = WholeDiskPartitions(volumePath);
    if (partitions) wanted = FirstReadablePartition(*partitions);
    int selectRow = -1;
    for (DiskListRow& row : rows.value()) {
        // An image's rows say their file system, as a device's do.
        if (row.disk.description.empty()) row.disk.description = ImageRowFileSystem(row.disk.path, partitions);
        // The same image opened again selects its row rather than listing it twice.
        int existing = -1;
        for (int at = 0; at < m_diskModel.rowCount(); ++at)
            if (m_diskModel.row(at).disk.path == row.disk.path) existing = at;
        const bool isWanted = wanted && row.disk.path == *wanted;
        if (existing < 0) {
            row.imageFile = true;
            m_diskModel.AppendRow(std::move(row));
            existing = m_diskModel.rowCount() - 1;
        }
        if (selectRow < 0 || isWanted) selectRow = existing;
    }
    RecordDriveSizes();
    if (selectRow < 0) return;
    const QModelIndex index = m_diskModel.index(selectRow, 0);
    m_listDisks->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_listDisks->setCurrentIndex(index);
    m_listDisks->setFocus();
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
    if (!m_countLine.isEmpty()) text += QStringLiteral("  \u00b7  ") + m_countLine;
    if (!m_restoreLine.isEmpty()) text += QStringLiteral("  \u00b7  ") + m_restoreLine;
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
    if (m_listingCancelledAt) text += QStringLiteral("  \u00b7  cancelled at %1%").arg(*m_listingCancelledAt);
    return text;
}

void CDlgMain::ShowNote(const std::u16string& text) {
    (void)text;  // kept by the session with the listing; the status line shows it
    UpdateStatusLine();
}

void CDlgMain::UpdateStatusLine() {
    if (m_statusLine != nullptr) m_statusLine->setText(StatusText());
    if (m_openFolderLink != nullptr) {
        m_openFolderLink->setVisible(!m_restoredFolder.isEmpty());
        m_openFolderLink->setToolTip(m_restoredFolder);
    }
}

bool CDlgMain::RefuseWholeDisk(const std::optional<std::string>& disk) {
    if (!disk) return false;
    auto partitions = WholeDiskPartitions(MakeVolumePath(*disk));
    if (!partitions) return false;
    ShowMessage(MessageForm::Error, WholeDiskMessage(*disk, *partitions));
    // The next step is one key away: the first partition a scan reads is selected.
    if (auto first = FirstReadablePartition(*partitions)) SelectDiskPath(*first);
    return true;
}

void CDlgMain::OnAbout() {
    CDlgAbout about(this);
    m_dialogs.RunModal(about);
}

}  // namespace kestrova::gui
