// How a long operation tells how far it got and hears a stop, in one shape for every layer: the
// operation calls Step at its points of work with what it has done of its total (in its own
// units: rows, bytes, clusters), and may name what it is on with Detail. The window and the
// command line each adapt it once: a bar position, a pump of the window's events, Ctrl-C.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace kestrova {

class Progress {
public:
    virtual ~Progress() = default;
    // done of total so far; false stops the operation at this point (Cancel, Ctrl-C).
    virtual bool Step(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
        return true;
    }
    // A line of what the operation is on now ("Restoring report.txt"); shown where there is room.
    virtual void Detail(std::u16string_view text) { (void)text; }
};

// A Progress whose Step is a function: for a caller whose progress is a few lines of its own.
template <typename StepFunction>
class ProgressBy final : public Progress {
public:
    explicit ProgressBy(StepFunction step) : step_(std::move(step)) {}
    bool Step(std::uint64_t done, std::uint64_t total) override { return step_(done, total); }

private:
    StepFunction step_;
};

// The percent a progress bar shows for done of total (0 when total is 0), as
// (done x 100) / total; past 2^64 / 100 (184 PB) it is counted in hundredths of the total, and
// only all of it is 100.
constexpr int ProgressPercent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    const std::uint64_t percent = done <= UINT64_MAX / 100 ? done * 100 / total : done / (total / 100);
    return static_cast<int>(percent < 99 ? percent : 99);
}

}  // namespace kestrova
