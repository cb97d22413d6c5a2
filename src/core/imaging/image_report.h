// What an image command came to, for its caller to tell: the window in its boxes, the command
// line on its error stream. The commands themselves show nothing.
#pragma once

#include <string>

#include "base/result.h"
#include "host/command_environment.h"

namespace kestrova {

struct ImageReport {
    CommandOutcome outcome = CommandOutcome::Done;
    // The system's errno that ended the command, told first; 0 when none did.
    int errorCode = 0;
    // The command's own words after it: what was saved or written, or why it was refused;
    // empty when there is nothing to say (a question answered No).
    MessageForm form = MessageForm::Product;
    std::u16string words;

    static ImageReport Done(std::u16string saidWords) {
        return {CommandOutcome::Done, 0, MessageForm::Product, std::move(saidWords)};
    }
    static ImageReport Cancelled() { return {CommandOutcome::Cancelled, 0, MessageForm::Product, {}}; }
    static ImageReport Refused(MessageForm form, std::u16string why) {
        return {CommandOutcome::Failed, 0, form, std::move(why)};
    }
    static ImageReport SystemFailure(int errorCode) {
        return {CommandOutcome::Failed, errorCode, MessageForm::SystemError, {}};
    }
};

// The report of a volume (or an image) that could not be opened, in the words the user is
// shown: a path that is neither a disk nor an image, a container's refusal, a name's missing
// partition, else the system's text.
ImageReport OpenFailureReport(const Error& error, const std::string& volumePath);

// The report through a window layer: the system's text, then the words in their form.
void TellImageReport(RecoveryHost& host, const ImageReport& report);

}  // namespace kestrova
