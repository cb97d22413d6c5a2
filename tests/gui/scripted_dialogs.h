// The window layer's modal pieces answered by the test: every message box is recorded as
// "caption|icon|text", every file or folder question as one line, and each is answered from a
// prepared reply.
#pragma once

#include <QStringList>
#include <functional>
#include <optional>

#include "dialog_provider.h"

namespace kestrova::gui::testing {

class ScriptedDialogs : public DialogProvider {
public:
    QStringList boxes;  // "Kestrova File Recovery|none|2 files found", "Error|critical|..."
    // "confirm: CAPTION|ICON|TEXT" (with " [No]" after a question whose default answer is No),
    // "save: NAME [All files(*.*)]", "folder: TITLE", "open: FILTER"
    QStringList questions;
    // The folder each Save dialog or folder chooser opened in ("" for the toolkit's choice).
    QStringList startFolders;

    // The folders "Open folder" asked the file manager to show.
    QStringList openedFolders;

    // The answers to Yes/No questions in order; once they are used up, confirmReply.
    QList<bool> confirmReplies;
    bool confirmReply = true;
    std::optional<QString> saveReply;
    std::optional<QString> folderReply;
    std::optional<QString> openReply;
    // Plays the part of the user in a modal dialog (Find file, About); rejects when unset.
    std::function<int(QDialog&)> onModal;

    void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon) override;
    bool AskYesNo(QWidget* owner, const QString& caption, const QString& text, BoxIcon icon,
                  DefaultAnswer defaultAnswer) override;
    std::optional<QString> AskSaveFileName(QWidget* owner, const QString& suggestedName, const QString& filter,
                                           const QString& startFolder) override;
    std::optional<QString> AskFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    std::optional<QString> AskOpenFileName(QWidget* owner, const QString& title, const QString& filter) override;
    void OpenFolder(const QString& folder) override;
    int RunModal(QDialog& dialog) override;
};

}  // namespace kestrova::gui::testing
