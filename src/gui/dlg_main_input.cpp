// How the main dialog answers the keyboard and the mouse beyond its buttons and menus: Enter,
// the buttons' tooltips, the file list's context menu (the mouse, the Menu
// key, Shift+F10), and image files dropped on it.
#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <algorithm>
#include <utility>

#include "dlg_main.h"
#include "filter_bar.h"
#include "icon_button.h"

namespace kestrova::gui {

void CDlgMain::SetButtonTips() {
    // Each button's tooltip names its command and the key that reaches it from anywhere.
    const std::pair<CIconButton*, const char*> buttons[] = {
        {m_btnCreateImage, "actionCreateImage"}, {m_btnWriteImage, "actionRecoverImage"},
        {m_btnRefresh, "actionRefresh"},         {m_btnScan, "actionStartScanning"},
        {m_btnFind, "actionFindSpecifiedFile"},  {m_btnRestore, "actionRecoverFile"},
    };
    for (const auto& [button, actionName] : buttons) {
        const auto* action = findChild<QAction*>(QString::fromLatin1(actionName));
        const QString keys = action != nullptr ? action->shortcut().toString(QKeySequence::NativeText) : QString();
        button->setToolTip(keys.isEmpty() ? button->text() : button->text() + QStringLiteral(" (") + keys + ')');
    }
}

bool CDlgMain::eventFilter(QObject* watched, QEvent* event) {
    // A splitter moved or the window changed size: the lists follow their slots.
    if ((watched == m_fileSlot || watched == m_diskSlot) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        PlaceListsInSlots();
        return false;
    }
    // The Menu key and Shift+F10 open the context menu of the selected row, where the mouse
    // would have opened it.
    if (watched == m_listFiles && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey =
            key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey) {
            const QModelIndexList selected = m_listFiles->selectionModel()->selectedRows();
            QModelIndex row = m_listFiles->currentIndex();
            if (!row.isValid() || !m_listFiles->selectionModel()->isRowSelected(row.row()))
                row = selected.isEmpty() ? QModelIndex() : selected.constFirst();
            if (row.isValid()) ShowFileListMenu(m_listFiles->visualRect(row).center());
            return true;
        }
    }
    // The platform's own context-menu event for those keys would open the menu a second time,
    // wherever the pointer happens to be.
    if ((watched == m_listFiles || watched == m_listFiles->viewport()) && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
        return true;
    return QDialog::eventFilter(watched, event);
}

void CDlgMain::ShowFileListMenu(const QPoint& position) {
    if (!m_listFiles->indexAt(position).isValid()) return;
    m_commands.fileListMenu()->popup(m_listFiles->viewport()->mapToGlobal(position));
}

void CDlgMain::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    const bool files =
        !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    if (files && !IsLongCommandRunning()) event->acceptProposedAction();
}

void CDlgMain::dropEvent(QDropEvent* event) {
    // Image files dropped on the window open as if chosen through "Open image file...".
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    for (const QUrl& url : urls)
        if (url.isLocalFile()) m_commands.OpenImagePath(url.toLocalFile());
}

bool CDlgMain::RestoreOnEnter() {
    if (focusWidget() != m_listFiles || SelectedFileRows().empty()) return false;
    OnRestoreFile();
    return true;
}

void CDlgMain::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on a focused button runs its command, as a push button does; on the file
            // list it restores the selected rows. It never ends the program: a stray key must
            // not throw away a scan that took hours.
            // On the disk list it scans the selected disk, as a double-click does.
            if (auto* button = qobject_cast<CIconButton*>(focusWidget()))
                button->click();
            else if (!RestoreOnEnter() && focusWidget() == m_listDisks && SelectedDisk())
                OnScanDisk();
            return;
        case Qt::Key_Escape:
            // Nothing to cancel in the main window itself; the progress dialog has its Cancel.
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace kestrova::gui
