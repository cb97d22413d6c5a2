// The window layer's modal pieces: message boxes, file and folder choosers and the running of
// modal dialogs. The window layer shows every one of them through this seam, so that a test can
// answer them in place of a person without a real modal loop.
#pragma once

#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace kestrova::gui {

enum class BoxIcon { None, Critical, Information, Warning };
// The button that Enter presses in a Yes/No box. No for a question whose Yes replaces or
// destroys something (an image, a disk, a scan's rows).
enum class DefaultAnswer { Yes, No };

class DialogProvider {
public:
    virtual ~DialogProvider() = default;

    // A message box with the caption, the text, the icon and one OK button.
    virtual void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon);
    // A message box with Yes and No; true when the answer is Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon,
                          DefaultAnswer defaultAnswer);
    // The Save dialog: the suggested name, one filter entry; asks before replacing a file. It
    // opens in startFolder when one is given, else where the toolkit chooses.
    virtual std::optional<QString> AskSaveFileName(QWidget* owner, const QString& suggestedName, const QString& filter,
                                                   const QString& startFolder);
    // A folder chooser with this title, opened in startFolder when one is given.
    virtual std::optional<QString> AskFolder(QWidget* owner, const QString& title, const QString& startFolder);
    // An open dialog for an existing file, with a title and a filter ("Image Files (*.img *.imz)").
    virtual std::optional<QString> AskOpenFileName(QWidget* owner, const QString& title, const QString& filter);
    // Opens a folder in the desktop's file manager (after a restore, where the files went).
    virtual void OpenFolder(const QString& folder);
    // Runs a modal dialog (the About box, Find file) and answers its result code.
    virtual int RunModal(QDialog& dialog);
};

}  // namespace kestrova::gui
