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

void TerminalScanSink::UpdateRows(const std::function<void(FoundFile&)>& update) {
    for (std::size_t row = 0; row < rows_.size(); ++row) update(rows_[row]);
}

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
    deepDone_ = bytesDone;
    deepTotal_ = bytesTotal;
    ShowDetail();
}

void TerminalScanSink::ShowDetail() {
    if (!progressShown_) return;
    const std::size_t rows = rows_.size();
    const Clock::time_point now = Clock::now();
    const bool deep = deepTotal_ != 0;
    // The first line of the deep pass shows at once; later ones as often as the interval lets.
    if (detailShown_ && deep == detailDeep_ &&
        ((rows == detailRows_ && (!deep || deepDone_ == detailDone_)) || now - lastDetail_ < kDetailInterval))
        return;
    if (deep)
        host_.SetProgressDetail(DeepScanDetail(deepDone_, deepTotal_, rows));
    else
        host_.SetProgressDetail(u"Scanning " + FromUtf8(volume_) + u" - " + FormatGroupedCount(rows) +
                                (rows == 1 ? u" file found" : u" files found"));
    detailDone_ = deepDone_;
    detailDeep_ = deep;
    detailShown_ = true;
    detailRows_ = rows;
    lastDetail_ = now;
}

}  // namespace kestrova::cli
