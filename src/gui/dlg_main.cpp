#include "dlg_main.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "dialog_units.h"
#include "disk_source.h"
#include "dlg_about.h"
#include "dlg_scan.h"
#include "icon_button.h"
#include "pictures.h"

namespace kestrova::gui {

namespace {

// The column widths are pixels at the 8-point dialog font; they grow with a larger one.
int ScaledWidth(int pixels, const DialogUnits& units) { return pixels * units.baseX() / 6; }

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

CDlgMain::CDlgMain(DialogProvider& dialogs, QWidget* parent) : CDlgMain(dialogs, ListMachineDisks, parent) {}

CDlgMain::CDlgMain(DialogProvider& dialogs, DiskLister lister, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      openImageFile(ImageFileRows),
      m_dialogs(dialogs),
      m_diskLister(std::move(lister)),
      m_session(*this),
      m_fileModel(m_session.foundFiles()) {
    setObjectName(QStringLiteral("dlgMain"));
    setWindowTitle(QStringLiteral("Kestrova File Recovery"));
    setWindowIcon(ApplicationIcon());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    layout->setMenuBar(menuBar);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    const DialogUnits units(font());
    client->setFixedSize(units.Size(608, 335));
    layout->addWidget(client);
    // Neither resizable nor maximizable: the dialog keeps the size its controls were laid out for.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    CreateMenus(menuBar);
    CreateLists(client);
    CreateButtons(client);
    // Tab order as the dialog lists its controls; the disk list, first, has the focus at start.
    setTabOrder(m_listDisks, m_btnCreateImage);
    setTabOrder(m_btnCreateImage, m_btnWriteImage);
    setTabOrder(m_btnWriteImage, m_btnScan);
    setTabOrder(m_btnScan, m_listFiles);
    setTabOrder(m_listFiles, m_btnFind);
    setTabOrder(m_btnFind, m_btnRefresh);
    setTabOrder(m_btnRefresh, m_btnRestore);
    ListDisks();
    m_listDisks->setFocus();
}

CDlgMain::~CDlgMain() = default;

void CDlgMain::ConnectCommand(QAction* action, void (CDlgMain::*handler)()) {
    connect(action, &QAction::triggered, this, handler);
}

void CDlgMain::CreateMenus(QMenuBar* menuBar) {
    QMenu* file = menuBar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("menuFile"));
    // Image files are volumes too: on Linux people recover from images as often as from devices.
    QAction* openImage = file->addAction(QStringLiteral("Open image file..."));
    openImage->setObjectName(QStringLiteral("actionOpenImageFile"));
    ConnectCommand(openImage, &CDlgMain::OnOpenImageFile);
    file->addSeparator();
    QAction* createImage = file->addAction(QStringLiteral("Create image..."));
    createImage->setObjectName(QStringLiteral("actionCreateImage"));
    ConnectCommand(createImage, &CDlgMain::OnCreateImage);
    QAction* recoverImage = file->addAction(QStringLiteral("Recover image..."));
    recoverImage->setObjectName(QStringLiteral("actionRecoverImage"));
    ConnectCommand(recoverImage, &CDlgMain::OnWriteImage);
    QAction* rescueImage = file->addAction(QStringLiteral("Create rescue image..."));
    rescueImage->setObjectName(QStringLiteral("actionCreateRescueImage"));
    ConnectCommand(rescueImage, &CDlgMain::OnCreateRescueImage);
    file->addSeparator();
    QAction* recoverFile = file->addAction(QStringLiteral("Recover file..."));
    recoverFile->setObjectName(QStringLiteral("actionRecoverFile"));
    ConnectCommand(recoverFile, &CDlgMain::OnRestoreFile);
    QAction* restoreAll = file->addAction(QStringLiteral("Restore all..."));
    restoreAll->setObjectName(QStringLiteral("actionRestoreAll"));
    ConnectCommand(restoreAll, &CDlgMain::OnRestoreAll);
    QAction* exportList = file->addAction(QStringLiteral("Export list..."));
    exportList->setObjectName(QStringLiteral("actionExportList"));
    ConnectCommand(exportList, &CDlgMain::OnExportList);
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("actionExit"));
    connect(exit, &QAction::triggered, this, &CDlgMain::accept);

    QMenu* scan = menuBar->addMenu(QStringLiteral("Scan"));
    scan->setObjectName(QStringLiteral("menuScan"));
    QAction* start = scan->addAction(QStringLiteral("Start scanning"));
    start->setObjectName(QStringLiteral("actionStartScanning"));
    ConnectCommand(start, &CDlgMain::OnScanDisk);
    QAction* find = scan->addAction(QStringLiteral("Find specified file..."));
    find->setObjectName(QStringLiteral("actionFindSpecifiedFile"));
    ConnectCommand(find, &CDlgMain::OnFindFile);

    QMenu* help = menuBar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction* about = help->addAction(QStringLiteral("About..."));
    about->setObjectName(QStringLiteral("actionAbout"));
    ConnectCommand(about, &CDlgMain::OnAbout);
}

void CDlgMain::CreateLists(QWidget* client) {
    const DialogUnits units(font());

    m_listDisks = new QTableView(client);
    m_listDisks->setObjectName(QStringLiteral("listDisks"));
    ConfigureReportView(m_listDisks);
    m_listDisks->setIconSize(QSize(16, 16));
    m_listDisks->setModel(&m_diskModel);
    m_listDisks->setGeometry(units.Rect(7, 35, 177, 293));
    // The size columns keep their pixel widths: "4000787 MB" fits them at any usual font.
    const int capacityWidth = 90;
    m_listDisks->setColumnWidth(DiskListModel::kCapacity, capacityWidth);
    m_listDisks->setColumnWidth(DiskListModel::kFreeSpace, capacityWidth);
    // A Linux volume path is longer than a drive letter: "Disk" takes the width the two size
    // columns leave (long paths are shortened in the middle; the tooltip shows them whole).
    const int viewport = m_listDisks->width() - 2 * m_listDisks->frameWidth() -
                         m_listDisks->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_listDisks->setColumnWidth(DiskListModel::kDisk, std::max(ScaledWidth(50, units), viewport - 2 * capacityWidth));

    m_listFiles = new QTableView(client);
    m_listFiles->setObjectName(QStringLiteral("listFiles"));
    ConfigureReportView(m_listFiles);
    m_listFiles->setModel(&m_fileModel);
    m_listFiles->setGeometry(units.Rect(186, 35, 415, 293));
    m_listFiles->setColumnWidth(FoundFileModel::kName, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kSize, ScaledWidth(120, units));
    m_listFiles->setColumnWidth(FoundFileModel::kTime, ScaledWidth(150, units));
    m_listFiles->setColumnWidth(FoundFileModel::kFolder, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kLongName, ScaledWidth(200, units));
    m_listFiles->setColumnWidth(FoundFileModel::kCondition, ScaledWidth(80, units));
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
    m_btnWriteImage = makeButton("btnWriteImage", QStringLiteral("Write image"), 59, ButtonPicture::DriveCheck,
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
    // Image files the user opened stay in the list: the machine's listing does not know them.
    for (const DiskListRow& row : m_diskModel.rows())
        if (row.imageFile) rows.push_back(row);
    m_diskModel.SetRows(std::move(rows));
    RecordDriveSizes();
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
    const QModelIndexList selected = m_listFiles->selectionModel()->selectedRows();
    if (selected.isEmpty()) return std::nullopt;
    return static_cast<std::size_t>(selected.constFirst().row());
}

void CDlgMain::OnRefresh() {
    ListDisks();
    m_listDisks->selectionModel()->clearSelection();
}

void CDlgMain::OnOpenImageFile() {
    // Its file dialog would hold a running operation inside a nested modal loop.
    if (RefuseWhileBusy()) return;
    auto path = m_dialogs.AskOpenFileName(this, QStringLiteral("Open image file"),
                                          QStringLiteral("Image Files (*.img *.imz);;All files (*)"));
    if (!path) return;
    const std::string volumePath = QFile::encodeName(*path).toStdString();
    auto rows = openImageFile(volumePath);
    if (!rows.ok()) {
        ShowLastError(rows.error().code);
        return;
    }
    int firstNew = -1;
    for (DiskListRow& row : rows.value()) {
        // The same image opened again selects its row rather than listing it twice.
        int existing = -1;
        for (int at = 0; at < m_diskModel.rowCount(); ++at)
            if (m_diskModel.row(at).disk.path == row.disk.path) existing = at;
        if (existing < 0) {
            row.imageFile = true;
            m_diskModel.AppendRow(std::move(row));
            existing = m_diskModel.rowCount() - 1;
        }
        if (firstNew < 0) firstNew = existing;
    }
    RecordDriveSizes();
    if (firstNew < 0) return;
    const QModelIndex index = m_diskModel.index(firstNew, 0);
    m_listDisks->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_listDisks->setCurrentIndex(index);
    m_listDisks->setFocus();
}

void CDlgMain::OnAbout() {
    CDlgAbout about(this);
    m_dialogs.RunModal(about);
}

void CDlgMain::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on a focused button runs its command, as a push button does; anywhere else
        // (a list) it is the dialog's OK, which ends the program.
        if (auto* button = qobject_cast<CIconButton*>(focusWidget())) {
            button->click();
            return;
        }
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kestrova::gui
