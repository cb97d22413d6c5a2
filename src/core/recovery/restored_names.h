// The names restored files get, from their rows: what the headless operations, the session and
// the batch restore share, in a file of their own, so that the operations reach them without the
// window's commands, which include the operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rows/found_file.h"

namespace kestrova {

// The Save dialog's suggested name for a listed name: a leading "?" becomes "_", and the name
// can never leave the chosen folder ("/" and NUL become "_"); trailing spaces and dots are cut
// ("." and ".." become "_").
std::u16string SuggestedOutputName(std::u16string_view listedName);
// The name a restore gives a row's file: listedName (the row's name or long name) by the rules
// above, a named stream's "file.ext:stream" written as "file.ext_stream", since FAT, exFAT and
// Windows names refuse ":".
std::u16string RestoredFileName(const FoundFile& file, std::u16string_view listedName);
// The name a restored row gets: the long name when known, else the listed name, made safe,
// with its trailing spaces and dots cut ("_" if nothing is left).
std::u16string BatchFileName(const FoundFile& file);
// A name that stays one entry of its folder, by the Save dialog's rules (SuggestedOutputName):
// a leading "?" (a deleted FAT32 entry's lost first character), "/" and NUL become "_"; "",
// "." and ".." get a "_" in front.
std::u16string SafeNameComponent(std::u16string_view name);
// The folder components under the chosen folder for a row's folder, each made safe; the
// "<unknown>" start of a broken NTFS chain becomes "_unknown_".
std::vector<std::u16string> SafeFolderComponents(std::u16string_view folder);

}  // namespace kestrova
