// Where the main dialog's controls stand: the original layout at the original size, the lists'
// share of a larger or smaller window, the file list's columns fitted to its width, and the
// first window fitted to its screen.
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTableView>

#include "dialog_units.h"
#include "dlg_main.h"
#include "icon_button.h"
#include "window_fit.h"

namespace kestrova::gui {

void CDlgMain::FitFirstWindowToScreen() {
    const QScreen* shownOn = screen();
    if (shownOn == nullptr) return;
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QSize fitted = FitToScreen(size(), minimumSize(), shownOn->availableGeometry(), QMargins(0, titleBar, 0, 0));
    setMinimumSize(minimumSize().boundedTo(fitted));
    resize(fitted);
}

void CDlgMain::LayOutClient(QSize size) {
    const DialogUnits units(font());
    const QSize part = units.Size(kClientWidth, kClientHeight);
    // Negative when the window is smaller than the original.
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
    // The original widths and the added columns' together are wider than the list: on the first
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

}  // namespace kestrova::gui
