#include "recovery/row_preview.h"

#include <algorithm>

#include "base/text.h"
#include "recovery/file_system_dispatch.h"
#include "recovery/problem_words.h"
#include "volume/backup_boot_sector.h"

namespace kestrova {

namespace {

// A buffer that keeps the first cap bytes written to it and counts the rest as cut.
class CappedMemoryOutput final : public OutputSink {
public:
    explicit CappedMemoryOutput(std::size_t cap) : cap_(cap) {}

    Status Write(std::span<const std::uint8_t> bytes) override {
        const std::size_t taken = std::min(bytes.size(), Room());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        cut_ = cut_ || taken < bytes.size();
        return {};
    }
    // A sparse file's hole is as many zeros as fit; never the whole hole in memory.
    Status WriteZeros(std::uint64_t count) override {
        const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, Room()));
        bytes_.insert(bytes_.end(), taken, 0);
        cut_ = cut_ || taken < count;
        return {};
    }
    bool full() const { return bytes_.size() >= cap_; }
    bool cut() const { return cut_; }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::size_t Room() const { return cap_ - bytes_.size(); }

    std::size_t cap_;
    std::vector<std::uint8_t> bytes_;
    bool cut_ = false;
};

// Keeps the first problem's words; stops the copier once the buffer is full or on cancel.
class PreviewObserver final : public RestoreObserver {
public:
    PreviewObserver(const CappedMemoryOutput& output, const std::atomic<bool>& cancel)
        : output_(output), cancel_(cancel) {}

    void Report(const ReadProblem& problem) override {
        // The copier's own stop below is no problem of the file.
        if (problem.kind == ProblemKind::Cancelled || stopped_) return;
        if (problem.kind == ProblemKind::Incomplete && output_.full()) return;
        if (words_.empty()) words_ = ProblemText(problem);
    }
    bool Step(std::uint64_t written, std::uint64_t total) override {
        (void)written;
        (void)total;
        stopped_ = output_.full() || cancel_.load(std::memory_order_relaxed);
        return !stopped_;
    }
    const std::u16string& words() const { return words_; }

private:
    const CappedMemoryOutput& output_;
    const std::atomic<bool>& cancel_;
    std::u16string words_;
    bool stopped_ = false;
};

}  // namespace

RowPreview ReadRowPreview(Volume& volume, std::uint64_t headOffset, const FoundFile& file, std::size_t cap,
                          const std::atomic<bool>& cancel) {
    RowPreview preview;
    auto head = ReadVolumeHeadAt(volume, headOffset);
    if (!head) {
        preview.problem = SystemErrorText(EIO);
        return preview;
    }
    CappedMemoryOutput output(cap);
    PreviewObserver observer(output, cancel);
    RestoreFoundFile(volume, *head, file, output, observer);
    preview.cancelled = cancel.load(std::memory_order_relaxed);
    preview.cut = output.cut() || (output.full() && file.size > cap);
    preview.problem = observer.words();
    preview.bytes = output.Take();
    return preview;
}

}  // namespace kestrova
