// Help's own pages: what each scan does and what the condition means, and the keys, read from
// the window's actions so that the list stays true when a shortcut changes.
#include <QAction>
#include <QKeySequence>

#include "dlg_main.h"

namespace kestrova::gui {

namespace {

const QString kGettingStarted = QStringLiteral(
    "Select the disk or memory card the files were on, or open an image of it (File > Open image file). "
    "Then:\n\n"
    "Scan disk reads the volume's folders for deleted entries. It is quick and keeps names and folders.\n\n"
    "Deep scan also reads the volume's free space: files of a previous format (a card formatted in the "
    "camera), lost folders, and files known by their contents, such as photos, which come without their "
    "names.\n\n"
    "Find file scans for the names you give.\n\n"
    "Search for lost partitions (File menu) finds volumes whose partition table is gone; they are listed "
    "under their disk.\n\n"
    "Restore the files onto another disk, never onto the one they were on.\n\n"
    "Condition is the share of a file's clusters that are still free. 100% (green): it should restore as it "
    "was. 1% to 99% (amber): part of it may hold other files' data now. 0% (red): the restored file is "
    "almost certainly not the original.");

}  // namespace

QString CDlgMain::KeyboardShortcutsText() const {
    QStringList lines;
    // The menus' commands and the window's own shortcuts, in the order they were made.
    for (const QAction* action : findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        QString name = action->text().remove(QLatin1Char('&'));
        if (name.endsWith(QStringLiteral("..."))) name.chop(3);
        lines << action->shortcut().toString(QKeySequence::NativeText) + QStringLiteral("\t") + name;
    }
    lines << QStringLiteral("Enter\tScan the selected disk, or restore the selected file")
          << QStringLiteral("Double-click\tThe same as Enter")
          << QStringLiteral("Menu or Shift+F10\tThe selected file's menu")
          << QStringLiteral("Tab\tThe next list or control");
    return lines.join(QLatin1Char('\n'));
}

void CDlgMain::OnGettingStarted() {
    m_dialogs.ShowMessageBox(this, QStringLiteral("Getting started"), kGettingStarted, BoxIcon::Information);
}

void CDlgMain::OnKeyboardShortcuts() {
    m_dialogs.ShowMessageBox(this, QStringLiteral("Keyboard shortcuts"), KeyboardShortcutsText(), BoxIcon::Information);
}

}  // namespace kestrova::gui
