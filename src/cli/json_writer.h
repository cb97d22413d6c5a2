// The rows of a scan as JSON for scripts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "recovery/found_file_index.h"

namespace kestrova::cli {

std::string JsonString(std::u16string_view text);
// The row as a line for a terminal: number, name, size text (KiB, MiB, GiB), time text, folder, long name and
// condition, separated by tabs; control characters in the names are shown as escapes
// (terminal_text.h), so a name can neither drive the terminal nor split the line.
std::string RowLine(const RowView& file, std::size_t rowNumber);
// The same line appended to line, which a scan reuses from row to row.
void AppendRowLine(std::string& line, const RowView& file, std::size_t rowNumber);

}  // namespace kestrova::cli
