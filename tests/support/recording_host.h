// A window layer for tests: it keeps every call in order, so a test can assert the exact
// sequence of boxes, rows and progress a command produced, and it answers dialogs from
// prepared replies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/recovery_host.h"
#include "rows/file_system_reader.h"

namespace kestrova::testing {

class RecordingHost : public RecoveryHost {
public:
    // Every call as one line: "clear", "row ?FILE.TXT|1000 |2010.11.29 16:20:39",
    // "progress on", "pos 40", "pump", "box product: 2 files found", "box error: ...",
    // "system: <errno>", "confirm: ...", "confirm, No default: ...", "save: <suggested>",
    // "folder: <title>", "image".
    std::vector<std::string> calls;
    // The rows of the list as "name|size text|time text".
    std::vector<std::string> rows;
    // Recording of pumps and progress positions can be switched off for long scans.
    bool recordPumps = false;
    bool recordPositions = false;

    // Replies to the dialogs.
    bool confirmReply = true;
    // The answers to the next confirmations in order; once used up, confirmReply.
    std::vector<bool> confirmReplies;
    std::optional<std::string> saveReply;
    std::optional<std::string> folderReply;
    std::optional<std::string> imageReply;
    // The progress dialog's second lines, in order (kept apart from calls, as they come often).
    std::vector<std::string> details;
    // Runs at every pump: a test presses Cancel or starts a nested command here.
    std::function<void()> onPump;
    int pumpCount = 0;

    // The message boxes only, in order: "product: text", "error: text", "system: <errno>".
    std::vector<std::string> Boxes() const;

    void ClearFoundFiles() override;
    void AddFoundFile(const RowView& file) override;
    void ShowProgress(bool show) override;
    void SetProgressPos(int position) override;
    void PumpMessages() override;
    void SetProgressDetail(const std::u16string& detail) override;
    void ShowNote(const std::u16string& text) override;
    void ShowMessage(MessageForm form, const std::u16string& text) override;
    void ShowLastError(int errorCode) override;
    bool AskConfirmation(const std::u16string& text) override;
    bool AskConfirmationDefaultNo(const std::u16string& text) override;
    std::optional<std::string> AskSaveFileName(const std::u16string& suggestedName) override;
    std::optional<std::string> AskFolder(const std::u16string& title) override;
    std::optional<std::string> AskImageFile() override;
};

// A restore's observer that keeps every problem it is told, for tests of the readers and the
// copier without a session.
class RecordingObserver final : public RestoreObserver {
public:
    void Report(const ReadProblem& problem) override { problems.push_back(problem); }
    std::vector<ReadProblem> problems;
};

}  // namespace kestrova::testing
