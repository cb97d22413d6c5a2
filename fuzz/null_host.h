// A silent window layer for fuzzing: it answers every dialog and shows nothing.
#pragma once

#include "host/recovery_host.h"

namespace kestrova::fuzzing {

// Implements the window layer with empty display calls and fixed answers, so an operation driven
// through it neither waits for a person nor draws anything. Confirmation is always yes, and the
// file, folder and image questions return a set name instead of an empty optional.
class NullHost final : public RecoveryHost {
public:
    void ClearFoundFiles() override {}
    void AddFoundFile(const RowView&) override {}
    void ShowProgress(bool) override {}
    void SetProgressPos(int) override {}
    void PumpMessages() override {}
    void ShowMessage(MessageForm, const std::u16string&) override {}
    void ShowLastError(int) override {}
    bool AskConfirmation(const std::u16string&) override { return true; }
    std::optional<std::string> AskSaveFileName(const std::u16string&) override { return "restored"; }
    std::optional<std::string> AskFolder(const std::u16string&) override { return "folder"; }
    std::optional<std::string> AskImageFile() override { return "image"; }
};

}  // namespace kestrova::fuzzing
