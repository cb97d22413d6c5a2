/*
 * Shows the real Qt dialogs for the window layer and turns their outcomes into plain values, with
 * an empty optional for a cancelled chooser. The dialogs block their caller in a nested event loop
 * until they close, while OpenFolder only hands the folder to the desktop. The open and save
 * choosers are configured first and then passed to ChosenFile, which runs them and reads the
 * result.
 */
#include "dialog_provider.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace kestrova::gui {

namespace {

QMessageBox::Icon ToQtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Critical:
            return QMessageBox::Critical;
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Checks the result code first, since selectedFiles can name a file, such as the suggested one,
// even after a cancel.
std::optional<QString> ChosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void DialogProvider::ShowMessageBox(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon) {
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::Ok, owner);
    box.exec();
}

bool DialogProvider::AskYesNo(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon,
                              DefaultAnswer defaultAnswer) {
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    // Set explicitly because Qt otherwise picks a default button itself, and Enter could then
    // confirm a question meant to default to No.
    box.setDefaultButton(defaultAnswer == DefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    // Esc and the close box answer No as well.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DialogProvider::AskSaveFileName(QWidget* owner, const QString& suggestedName,
                                                       const QString& filter, const QString& startFolder) {
    QFileDialog dialog(owner);
    if (!startFolder.isEmpty()) dialog.setDirectory(startFolder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // "*.*" matches every file on Windows, but on Linux it would hide names without a dot; the
    // entry keeps its words and matches everything.
    dialog.setNameFilter(filter + QStringLiteral(" (*)"));
    // Hides the pattern added above, so the user sees only the filter's words.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.selectFile(suggestedName);
    return ChosenFile(dialog);
}

std::optional<QString> DialogProvider::AskFolder(QWidget* owner, const QString& title, const QString& startFolder) {
    // The static chooser reports a cancel as an empty string, which becomes an empty optional
    // here.
    QString folder = QFileDialog::getExistingDirectory(owner, title, startFolder);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

std::optional<QString> DialogProvider::AskOpenFileName(QWidget* owner, const QString& title, const QString& filter) {
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Limits the choice to a single file that already exists, so a mistyped name is not accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    return ChosenFile(dialog);
}

// The dialog stays the caller's, who can still read its fields after this returns.
int DialogProvider::RunModal(QDialog& dialog) { return dialog.exec(); }

void DialogProvider::OpenFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

}  // namespace kestrova::gui
