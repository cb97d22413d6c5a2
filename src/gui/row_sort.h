// The orders the recovered-file list sorts its rows in. Each sort works out one key per row (or
// per folder) first and sorts the keys, instead of reading two rows of the index per comparison:
// at a million rows the comparisons' row reads were most of a sort's time. Rows with equal keys
// keep their scan order, in either direction.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "recovery/found_file_index.h"

namespace kestrova::gui {

enum class SortKey { Name, Size, Time, Folder, LongName, Condition };

// Names compare without regard to ASCII letter case, so "report.doc" sorts beside "REPORT.DOC".
bool NameLess(std::u16string_view a, std::u16string_view b);

// The first rows of the index in a key's ascending order, with where each run of equal keys
// starts: the descending order is the runs the other way round, each still in scan order.
struct AscendingRows {
    std::vector<std::size_t> rows;
    std::vector<bool> startsRun;  // rows[i] has another key than rows[i - 1]
};

AscendingRows SortAscending(const FoundFileIndex& index, std::size_t rows, SortKey key);
std::vector<std::size_t> Descending(const AscendingRows& ascending);

}  // namespace kestrova::gui
