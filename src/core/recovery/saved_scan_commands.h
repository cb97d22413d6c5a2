// The window's commands on scan files: the listed rows saved, a saved scan listed again.
#pragma once

#include <string>

#include "host/command_environment.h"

namespace kestrova {

class RecoverySession;

// File > "Save scan...": the listed rows, with their volume's identity read now and the kind of
// scan that listed them, into a new scan file at path (never on that volume, never over a file).
// With replaceExisting (the save dialog asked), a file already at path is removed first.
CommandOutcome SaveListedScan(RecoverySession& session, const std::string& path, bool replaceExisting = false);
// File > "Open scan...": the scan file's rows listed as its scan listed them, once its volume is
// found to be the one scanned (refused in an error box otherwise; a volume written to since is
// said first). A restore then reads that volume, each row's entry read again first.
CommandOutcome OpenSavedScan(RecoverySession& session, const std::string& path);

}  // namespace kestrova
