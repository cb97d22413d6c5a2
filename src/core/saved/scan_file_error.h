// What can be wrong with a scan file, as a value: the store never words it (the user's words are
// in recovery/problem_words.cpp), and no fault of a file ever passes for a scan.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

enum class ScanFileFault : std::uint8_t {
    CantOpen,      // the system refused the file (systemError says why)
    NotAScanFile,  // no SQLite header, or a database of another program
    NewerVersion,  // written by a later Kestrova whose schema this one does not know
    Damaged,       // the file's pages do not check (torn, truncated, overwritten)
    BadContents,   // the tables are there but hold what no scan writes (a hand-edited file)
    CantWrite,     // writing it failed (a full disk); systemError where the system said why
};

struct ScanFileError {
    ScanFileFault fault = ScanFileFault::CantOpen;
    // What exactly, for BadContents and Damaged ("row 12: its entry lies past the volume's end"),
    // in the file's own terms; empty when the fault says it all.
    std::string detail;
    int systemError = 0;
    std::int64_t version = 0;  // NewerVersion: the file's schema version
};

}  // namespace kestrova
