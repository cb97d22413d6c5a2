// The terminal as the window layer: message boxes to the error stream in the same words
// (control characters shown as escapes, terminal_text.h), the progress bar on a terminal, and
// Ctrl-C as the Cancel button. Only the commands that run the window's handlers use it as a
// host (scan, image, partitions --search), answering their dialogs from their arguments;
// restore runs the headless operations and uses it only to word their reports. The commands
// print the rows themselves.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "host/recovery_host.h"
#include "progress_line.h"

namespace kestrova::cli {

class CliHost : public RecoveryHost {
public:
    explicit CliHost(std::FILE* err) : err_(err), bar_(err) {}

    // Called for each appended row (the scan command prints it); none by default.
    std::function<void(const FoundFile&, std::size_t rowNumber)> onRow;
    // Called when Ctrl-C arrives while a long operation pumps messages.
    std::function<void()> onCancel;
    // The rows a filter lets through of the listed ones: the count message says that many
    // (the window's status line counts what its filter shows the same way).
    std::function<std::size_t()> shownRowCount;
    bool showProgressBar = false;
    bool assumeYes = false;                // answers the confirmation with Yes (image --yes)
    std::optional<std::string> folder;     // the folder chooser's answer (image create FOLDER)
    std::optional<std::string> imageFile;  // the open dialog's answer (image write IMAGE)

    // True once a failure (an error box, a system error, a failed step, the refusal of a path
    // that is no volume) has been shown.
    bool failureShown() const { return failureShown_; }
    // True when the last system error shown refused access (EACCES, EPERM): the user may not
    // open the device, or did not give the password for it.
    bool accessRefused() const { return accessRefused_; }
    std::size_t rowCount() const { return rowCount_; }

    void ClearFoundFiles() override { rowCount_ = 0; }
    void AddFoundFile(const FoundFile& file) override;
    void ShowProgress(bool show) override;
    void SetProgressPos(int position) override;
    void PumpMessages() override;
    // Drawn after the bar, on the same line.
    void SetProgressDetail(const std::u16string& detail) override;
    // "note: ..." on stderr, in every output mode (rows and JSON go to stdout).
    void ShowNote(const std::u16string& text) override;
    void ShowMessage(MessageForm form, const std::u16string& text) override;
    void ShowLastError(int errorCode) override;
    bool AskConfirmation(const std::u16string& text) override;
    std::optional<std::string> AskSaveFileName(const std::u16string& suggestedName) override;
    std::optional<std::string> AskFolder(const std::u16string& title) override;
    std::optional<std::string> AskImageFile() override;

private:
    void DrawBar(int position);

    std::FILE* err_;
    bool failureShown_ = false;
    bool afterSystemError_ = false;
    bool accessRefused_ = false;  // the last system error refused access (EACCES, EPERM)
    bool progressVisible_ = false;
    int lastPosition_ = -1;
    std::string detail_;
    ProgressLine bar_;
    std::size_t rowCount_ = 0;
};

// Installs the Ctrl-C handler that the host's pump turns into a Cancel.
void InstallInterruptHandler();
bool InterruptRequested();
void ClearInterrupt();

}  // namespace kestrova::cli
