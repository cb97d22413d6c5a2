// The terminal as the window layer: message boxes to the error stream in the same words
// (control characters shown as escapes, terminal_text.h), the progress bar on a terminal, a
// question on the terminal, and Ctrl-C as the Cancel button. Every command runs the headless
// operations and words their reports through it; the commands name folders and images in their
// arguments, so no command's host is asked for one, and they print the rows themselves.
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

    // Called when Ctrl-C arrives while a long operation pumps messages.
    std::function<void()> onCancel;
    bool showProgressBar = false;
    // True when the last system error shown refused access (EACCES, EPERM): the user may not
    // open the device, or did not give the password for it.
    bool accessRefused() const { return accessRefused_; }
    void ClearFoundFiles() override {}
    void AddFoundFile(const RowView&) override {}
    void ShowProgress(bool show) override;
    void SetProgressPos(int position) override;
    void PumpMessages() override;
    // Drawn after the bar, on the same line.
    void SetProgressDetail(const std::u16string& detail) override;
    // "note: ..." on stderr, in every output mode (rows and JSON go to stdout).
    void ShowNote(const std::u16string& text) override;
    void ShowMessage(MessageForm form, const std::u16string& text) override;
    void ShowLastError(int errorCode) override;
    // "QUESTION [y/N]" on the error stream, answered on standard input.
    bool AskConfirmation(const std::u16string& text) override;

private:
    void DrawBar(int position);

    std::FILE* err_;
    bool accessRefused_ = false;  // the last system error refused access (EACCES, EPERM)
    bool progressVisible_ = false;
    int lastPosition_ = -1;
    std::string detail_;
    ProgressLine bar_;
};

// Installs the Ctrl-C handler that the host's pump turns into a Cancel.
void InstallInterruptHandler();
bool InterruptRequested();
void ClearInterrupt();

}  // namespace kestrova::cli
