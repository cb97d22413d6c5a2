// The rows of a scan run by kestrova-cli, kept in list order, with the window's progress on the
// terminal: the bar and its "Scanning VOLUME - N files found" line (the deep pass's line while
// it reads the free space), the notes and problems on stderr in the window's words, and Ctrl-C
// as the Cancel button. It remembers whether a problem it told was a failure, which the exit
// status says.
#pragma once

#include <chrono>
#include <string>

#include "cli_host.h"
#include "recovery/carving_pass.h"
#include "recovery/operations.h"

namespace kestrova::cli {

class TerminalScanSink final : public RowScanSink {
public:
    // Takes the host's Ctrl-C (its onCancel) for this scan.
    TerminalScanSink(CliHost& host, std::string volume) : host_(host), volume_(std::move(volume)) {
        host_.onCancel = [this] { interrupted_ = true; };
    }
    ~TerminalScanSink() override { EndProgress(); }
    TerminalScanSink(const TerminalScanSink&) = delete;
    TerminalScanSink& operator=(const TerminalScanSink&) = delete;

    void BeginListing() override;
    void AddRow(FoundFile file) override { rows_.Add(std::move(file)); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override;
    void SetProgress(int position) override { host_.SetProgressPos(position); }
    bool KeepGoing() override;
    void Report(const ReadProblem& problem) override;
    void Note(VolumeNote note) override { host_.ShowNote(NoteText(note)); }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
    const FoundFileIndex& Rows() const override { return rows_; }

    // The bar goes before the count message is shown.
    void EndProgress();
    // Ctrl-C stopped the scan.
    bool interrupted() const { return interrupted_; }
    // A problem shown was a failure (a system error, an error box), not only a warning.
    bool failed() const { return failed_; }

private:
    void ShowDetail();

    CliHost& host_;
    std::string volume_;
    FoundFileIndex rows_;
    bool progressShown_ = false;
    bool interrupted_ = false;
    bool failed_ = false;
    ScanDetailLine detail_;
};

}  // namespace kestrova::cli
