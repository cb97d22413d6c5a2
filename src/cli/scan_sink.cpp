#include "scan_sink.h"

#include "base/format_text.h"
#include "base/text.h"
#include "recovery/carving_pass.h"
#include "recovery/problem_words.h"

namespace kestrova::cli {

void TerminalScanSink::BeginListing() {
    if (progressShown_) return;
    progressShown_ = true;
    rows_.Clear();
    host_.ClearFoundFiles();
    host_.ShowProgress(true);
}

void TerminalScanSink::EndProgress() {
    if (!progressShown_) return;
    progressShown_ = false;
    host_.ShowProgress(false);
}

void TerminalScanSink::UpdateRows(const std::function<void(FoundFile&)>& update) { rows_.UpdateEach(update); }

bool TerminalScanSink::KeepGoing() {
    ShowDetail();
    host_.PumpMessages();
    return !interrupted_;
}

void TerminalScanSink::Report(const ReadProblem& problem) {
    const ProblemWords words = WordsFor(problem);
    if (IsFailure(words)) failed_ = true;
    ShowWords(host_, words);
}

void TerminalScanSink::FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    (void)extent;
    detail_.SetDeepPass(bytesDone, bytesTotal);
    ShowDetail();
}

void TerminalScanSink::ShowDetail() {
    if (!progressShown_) return;
    if (auto line = detail_.Next(volume_, rows_.size())) host_.SetProgressDetail(*line);
}

}  // namespace kestrova::cli
