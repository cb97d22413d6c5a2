// The options that choose a scan's rows (--find, --find-exact, --deep and the filters), shared by
// scan and restore so that restore numbers its rows exactly as the same scan lists them.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "recovery/found_file_index.h"
#include "recovery/operations.h"
#include "rows/row_filter.h"

namespace kestrova::cli {

struct RowSelection {
    std::string find;
    std::string findExact;
    bool deep = false;
    std::vector<std::string> types;
    std::string minSize, maxSize;
    std::string since, until;
    int minCondition = 0;

    // Adds the options to command; purpose ends each one's help ("list only", "number only").
    void AddTo(CLI::App& command, const std::string& verb);
    // The filter the options give, once parsed; a malformed value throws CLI::ValidationError.
    RowFilter Filter() const;
    // The scan the rows come from: deep or not, and --find-exact's text for the reader.
    ScanOptions Scan() const;
    // The indices of the scanned rows the filter lets through, in list order.
    std::vector<std::size_t> Select(const FoundFileIndex& rows) const;
};

}  // namespace kestrova::cli
