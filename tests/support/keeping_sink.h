// A scan's sink that keeps the rows, problems and notes it is given and says nothing to anyone:
// the headless scan as the tests read it back.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "recovery/operations.h"

namespace kestrova::testing {

class KeepingSink final : public RowScanSink {
public:
    void BeginListing() override { ++listings; }
    void AddRow(FoundFile file) override { rows.Add(std::move(file)); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override { rows.UpdateEach(update); }
    void SetProgress(int) override {}
    bool KeepGoing() override { return true; }
    void Report(const ReadProblem& problem) override { problems.push_back(problem); }
    void Note(VolumeNote note) override { notes.push_back(note); }
    const FoundFileIndex& Rows() const override { return rows; }

    FoundFileIndex rows;
    std::vector<ReadProblem> problems;
    std::vector<VolumeNote> notes;
    int listings = 0;
};

}  // namespace kestrova::testing
