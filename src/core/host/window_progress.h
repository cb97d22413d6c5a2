// The one adapter from a long operation's Progress to the window: each operation steps in its own
// units, and its rules here give the bar the position each command always showed (a percent of rows, "(total
// x 100) / image size", a share of hundredths of a disk), say whether the position is sent at
// every step or only when it moves, whether the amount line (bytes, rate, time left) follows,
// how often the window is pumped, and whether Cancel stops the operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/progress.h"
#include "host/command_environment.h"

namespace kestrova {

struct WindowProgressRules {
    // The bar's position for done of total.
    std::function<int(std::uint64_t done, std::uint64_t total)> position = ProgressPercent;
    // Sent at every step (the image copies, the batch), not only when the position moves.
    bool everyStep = false;
    // The dialog's second line when the position moves (none: the line is left alone).
    std::function<std::u16string(int position)> detail;
    // The amount line: SetProgressBytes(done, total) at every step where total is known.
    bool amount = false;
    // The shortest time between two pumps (zero: a pump at every step); a step in between only
    // answers whether to go on.
    std::chrono::steady_clock::duration pumpInterval{};
    // Cancel stops the operation (Write image runs to its end whatever the pump dispatched).
    bool cancellable = true;
};

class WindowProgress final : public Progress {
public:
    WindowProgress(CommandEnvironment& session, WindowProgressRules rules)
        : session_(session), rules_(std::move(rules)) {}
    bool Step(std::uint64_t done, std::uint64_t total) override;
    void Detail(std::u16string_view text) override;

private:
    bool GoOn() const { return !rules_.cancellable || session_.IsProcessing(); }

    CommandEnvironment& session_;
    WindowProgressRules rules_;
    int shown_ = -1;
    std::chrono::steady_clock::time_point lastPump_{};
};

}  // namespace kestrova
