/*
 * Stands in for the user: a request for a box, question or path is logged as text and answered at
 * once from replies the test has set. Nothing here blocks, so replies must be in place before the
 * command that asks. A path reply left unset reaches the caller as an empty optional. Two helpers
 * write and read whole files as bytes.
 */
#include "scripted_dialogs.h"

#include <QDialog>
#include <fstream>

#include "gui_test_support.h"

namespace kestrova::gui::testing {

namespace {

QString IconName(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Critical:
            return QStringLiteral("critical");
        case BoxIcon::Information:
            return QStringLiteral("information");
        case BoxIcon::Warning:
            return QStringLiteral("warning");
        // Leaves the switch for the shared return below, which also gives the function a result
        // for a value outside the enumerators.
        case BoxIcon::None:
            break;
    }
    return QStringLiteral("none");
}

}  // namespace

void ScriptedDialogs::ShowMessageBox(QWidget*, const QString& caption, const QString& text, BoxIcon icon) {
    boxes << caption + '|' + IconName(icon) + '|' + text;
}

bool ScriptedDialogs::AskYesNo(QWidget*, const QString& caption, const QString& text, BoxIcon icon,
                               DefaultAnswer defaultAnswer) {
    questions << QStringLiteral("confirm: ") + caption + '|' + IconName(icon) + '|' + text +
                     (defaultAnswer == DefaultAnswer::No ? QStringLiteral(" [No]") : QString());
    // Queued replies go first, one per question: with {true, false} queued, the third question
    // gets confirmReply.
    if (!confirmReplies.isEmpty()) return confirmReplies.takeFirst();
    return confirmReply;
}

std::optional<QString> ScriptedDialogs::AskSaveFileName(QWidget*, const QString& suggestedName, const QString& filter,
                                                        const QString& startFolder) {
    questions << QStringLiteral("save: ") + suggestedName + QStringLiteral(" [") + filter + ']';
    startFolders << startFolder;
    return saveReply;
}

std::optional<QString> ScriptedDialogs::AskFolder(QWidget*, const QString& title, const QString& startFolder) {
    questions << QStringLiteral("folder: ") + title;
    startFolders << startFolder;
    return folderReply;
}

std::optional<QString> ScriptedDialogs::AskOpenFileName(QWidget*, const QString&, const QString& filter) {
    questions << QStringLiteral("open: ") + filter;
    return openReply;
}

int ScriptedDialogs::RunModal(QDialog& dialog) {
    // With no handler set the dialog isn't run at all, and the caller sees the same result as from
    // a cancelled one.
    if (!onModal) return QDialog::Rejected;
    return onModal(dialog);
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Binary mode keeps the bytes as they are, and trunc drops what an existing file held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ScriptedDialogs::OpenFolder(const QString& folder) { openedFolders << folder; }

}  // namespace kestrova::gui::testing
