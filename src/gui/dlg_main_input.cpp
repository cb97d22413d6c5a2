// How the main dialog answers the keyboard and the mouse beyond its buttons and menus: Enter,
// the shortcuts, the file list's double-click and context menu, and image files dropped on it.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <algorithm>

#include "dlg_main.h"
#include "icon_button.h"

namespace kestrova::gui {

void CDlgMain::CreateShortcuts() {
    // Refresh has a button but no menu item in the Part; F5 reaches it from anywhere.
    auto* refresh = new QAction(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("actionRefresh"));
    refresh->setShortcut(QKeySequence::Refresh);
    ConnectCommand(refresh, &CDlgMain::OnRefresh);
    addAction(refresh);
}

void CDlgMain::ShowFileListMenu(const QPoint& position) {
    if (!m_listFiles->indexAt(position).isValid()) return;
    m_fileListMenu->popup(m_listFiles->viewport()->mapToGlobal(position));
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
        if (url.isLocalFile()) OpenImagePath(url.toLocalFile());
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
