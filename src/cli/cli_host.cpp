/*
 * Turns the host callbacks of a running operation into terminal output and turns Ctrl-C into a
 * cancel. The signal handler only sets a flag; the next PumpMessages call consumes it, so
 * cancelling depends on the operation pumping regularly. Progress calls all end in DrawBar, which
 * skips repeated positions, and text output first moves off the bar's line.
 */
#include "cli_host.h"

#include <algorithm>
#include <csignal>
#include <iostream>

#include "base/text.h"
#include "device_access.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "terminal_text.h"
#include "volume/device_broker.h"

namespace kestrova::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// Only stores a flag, because little else is allowed inside a signal handler; several presses
// before the next pump count as one.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return g_interrupted != 0; }
void ClearInterrupt() { g_interrupted = 0; }

void CliHost::ShowProgress(bool show) {
    if (show) {
        progressVisible_ = true;
        // No real position equals -1, so the DrawBar(0) below isn't skipped as a repeat.
        lastPosition_ = -1;
        bar_.Start();
        DrawBar(0);
    } else if (progressVisible_) {
        progressVisible_ = false;
        if (showProgressBar) bar_.Clear();
        detail_.clear();
    }
}

void CliHost::SetProgressPos(int position) {
    if (progressVisible_) DrawBar(position < 0 ? 0 : position > 100 ? 100 : position);
}

void CliHost::SetProgressDetail(const std::u16string& detail) {
    // One line on a terminal: the window's two lines joined.
    std::string text;
    for (char c : ToUtf8(detail)) text += c == '\n' ? std::string(", ") : std::string(1, c);
    if (text == detail_) return;
    detail_ = std::move(text);
    if (progressVisible_ && lastPosition_ >= 0) {
        // The position hasn't changed, so it is reset to -1 to get the new detail past DrawBar's
        // repeat check.
        const int position = lastPosition_;
        lastPosition_ = -1;
        DrawBar(position);
    }
}

void CliHost::DrawBar(int position) {
    if (!showProgressBar || position == lastPosition_) return;
    lastPosition_ = position;
    // The bar is handed ten times the percent: 37 is drawn as 370.
    bar_.Draw(position * 10, detail_);
}

void CliHost::PumpMessages() {
    // The elapsed time and the time left move on between the percents of a long step.
    if (progressVisible_ && showProgressBar) bar_.Tick();
    if (InterruptRequested()) {
        // Cleared before the callback, so one Ctrl-C cancels once and another arriving during the
        // callback is kept for the next pump.
        ClearInterrupt();
        if (onCancel) onCancel();
        ShowProgress(false);
    }
}

void CliHost::ShowNote(const std::u16string& text) {
    if (progressVisible_ && showProgressBar) bar_.LeaveLine();
    std::string line = "note: ";
    AppendTerminalText(line, text);
    std::fprintf(err_, "%s\n", line.c_str());
}

void CliHost::ShowMessage(MessageForm form, const std::u16string& text) {
    (void)form;  // every form is one line on stderr; the exit status comes from the report
    if (progressVisible_ && showProgressBar) bar_.LeaveLine();
    // Line breaks stay (a summary has one per failure); every other control character in a
    // name that the text quotes is shown as an escape.
    std::string line;
    std::size_t start = 0;
    // Each pass escapes one line and adds its break back: for "a\nb", end is 1, "a" is appended,
    // start becomes 2, and "b" is left for the call after the loop.
    for (std::size_t end = text.find(u'\n'); end != std::u16string::npos; end = text.find(u'\n', start)) {
        AppendTerminalText(line, std::u16string_view(text).substr(start, end - start));
        line += '\n';
        start = end + 1;
    }
    AppendTerminalText(line, std::u16string_view(text).substr(start));
    std::fprintf(err_, "%s\n", line.c_str());
    // The access hint depends on the refusal stored by the latest ShowLastError, and is left out
    // when an available broker is installed.
    if (text == messages::kCantOpenDisk && accessRefused_) {
        std::shared_ptr<DeviceBroker> broker = InstalledDeviceBroker();
        if (!broker || !broker->Available()) std::fprintf(err_, "%s\n", kHowToGetAccess);
    }
    std::fflush(err_);
}

void CliHost::ShowLastError(int errorCode) {
    accessRefused_ = errorCode == EACCES || errorCode == EPERM;
    ShowMessage(MessageForm::SystemError, SystemErrorText(errorCode));
}

bool CliHost::AskConfirmation(const std::u16string& text) {
    std::fprintf(err_, "%s [y/N] ", ToUtf8(text).c_str());
    std::fflush(err_);
    std::string answer;
    // End of input counts as no, as does any answer but the four below, an empty line included.
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

}  // namespace kestrova::cli
