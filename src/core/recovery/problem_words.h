// The user's words for what a reader could not do: the system's text, a message box, both
// (a reported step), or nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/recovery_host.h"
#include "rows/file_system_reader.h"

namespace kestrova {

struct ProblemWords {
    std::optional<int> systemError;   // shown first, in the system error box
    std::optional<MessageForm> form;  // then text in a box of this form
    std::u16string text;
};

ProblemWords WordsFor(const ReadProblem& problem);
// The words of a note about the whole volume.
std::u16string NoteText(VolumeNote note);
// "2 volumes were found on this disk: scan disk.img@1048576 and disk.img@26214400 for their
// files": a whole disk's deep scan carved around them.
std::u16string VolumesToScanText(const std::vector<std::string>& names);

// A system error or an error box: a failure, where a product box alone tells a result or a
// warning.
bool IsFailure(const ProblemWords& words);

// Shows the words in boxes, in order.
void ShowWords(RecoveryHost& host, const ProblemWords& words);
void ShowProblem(RecoveryHost& host, const ReadProblem& problem);
// The words as one line, "system text; message", for a summary; "" when there are none.
std::u16string ProblemText(const ReadProblem& problem);

}  // namespace kestrova
