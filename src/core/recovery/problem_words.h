// The user's words for what a reader could not do: the system's text, a message box, both
// (a reported step), or nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/recovery_host.h"
#include "rows/file_system_reader.h"
#include "saved/scan_file.h"
#include "saved/scan_file_error.h"
#include "saved/volume_identity.h"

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

// The words for a scan file that can't be read or written: the system's text where there is
// one, then what is wrong and, for a damaged or edited file, where.
ProblemWords ScanFileWords(const ScanFileError& error);
// What a saved scan that did not run to its end holds: "" for one that did.
std::u16string SavedScanStateText(const SavedScanHeader& header);
// "/dev/sdb1: 16,008,609,792 bytes, FAT32 serial 1A2B-3C4D, boot sector SHA-256 3fa2...": a
// volume as a scan file knows it, to set beside the volume found now.
std::u16string VolumeIdentityText(const VolumeIdentity& identity);
// The refusal of a restore from a scan of another volume: both volumes described, the fields
// that differ named.
std::u16string AnotherVolumeText(const VolumeIdentity& saved, const VolumeIdentity& now, const IdentityChange& change);

}  // namespace kestrova
