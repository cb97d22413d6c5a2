/*
 * Turns each host call into a line of text in calls, or in details for progress details, and
 * answers dialogs at once from preset fields. Lines are appended in call order, so their prefixes
 * matter: Boxes later picks out message boxes by them.
 */
#include "support/recording_host.h"

#include "base/format_text.h"
#include "base/text.h"

namespace kestrova::testing {

std::vector<std::string> RecordingHost::Boxes() const {
    std::vector<std::string> boxes;
    for (const std::string& call : calls) {
        // Cuts the four characters of "box ", so "box error: text" becomes "error: text"; "system:
        // 5" is kept whole.
        if (call.starts_with("box ")) boxes.push_back(call.substr(4));
        if (call.starts_with("system: ")) boxes.push_back(call);
    }
    return boxes;
}

// Only rows starts afresh; calls keeps the earlier "row" lines as history.
void RecordingHost::ClearFoundFiles() {
    rows.clear();
    calls.push_back("clear");
}

void RecordingHost::AddFoundFile(const RowView& file) {
    std::string row =
        ToUtf8(file.name) + "|" + ToUtf8(FormatSizeText(file.size)) + "|" + ToUtf8(FormatTimeText(file.time));
    rows.push_back(row);
    calls.push_back("row " + row);
}

void RecordingHost::ShowProgress(bool show) { calls.push_back(show ? "progress on" : "progress off"); }

void RecordingHost::SetProgressPos(int position) {
    if (recordPositions) calls.push_back("pos " + std::to_string(position));
}

void RecordingHost::PumpMessages() {
    // Counting and recording come before onPump, so the hook sees a count that includes this pump,
    // and whatever it triggers is logged after "pump".
    ++pumpCount;
    if (recordPumps) calls.push_back("pump");
    if (onPump) onPump();
}

void RecordingHost::SetProgressDetail(const std::u16string& detail) { details.push_back(ToUtf8(detail)); }

void RecordingHost::ShowNote(const std::u16string& text) { calls.push_back("note: " + ToUtf8(text)); }

void RecordingHost::ShowMessage(MessageForm form, const std::u16string& text) {
    const char* kind = form == MessageForm::Product ? "product" : form == MessageForm::Error ? "error" : "system";
    calls.push_back(std::string("box ") + kind + ": " + ToUtf8(text));
}

void RecordingHost::ShowLastError(int errorCode) { calls.push_back("system: " + std::to_string(errorCode)); }

bool RecordingHost::AskConfirmation(const std::u16string& text) {
    calls.push_back("confirm: " + ToUtf8(text));
    // Queued replies are used up from the front. With confirmReplies {false, true} and
    // confirmReply false, three questions get false, true, false.
    if (!confirmReplies.empty()) {
        const bool reply = confirmReplies.front();
        confirmReplies.erase(confirmReplies.begin());
        return reply;
    }
    return confirmReply;
}

// Draws on the same queue as AskConfirmation, so replies must be queued in the order the questions
// come, whichever kind they are. With the queue empty the answer is confirmReply, not No.
bool RecordingHost::AskConfirmationDefaultNo(const std::u16string& text) {
    calls.push_back("confirm, No default: " + ToUtf8(text));
    if (!confirmReplies.empty()) {
        const bool reply = confirmReplies.front();
        confirmReplies.erase(confirmReplies.begin());
        return reply;
    }
    return confirmReply;
}

std::optional<std::string> RecordingHost::AskSaveFileName(const std::u16string& suggestedName) {
    calls.push_back("save: " + ToUtf8(suggestedName));
    // The reply is not used up: each later call gets the same one, or nullopt while none is set.
    return saveReply;
}

std::optional<std::string> RecordingHost::AskFolder(const std::u16string& title) {
    calls.push_back("folder: " + ToUtf8(title));
    return folderReply;
}

std::optional<std::string> RecordingHost::AskImageFile() {
    calls.push_back("image");
    return imageReply;
}

}  // namespace kestrova::testing
