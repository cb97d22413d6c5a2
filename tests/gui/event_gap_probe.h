// A timer that should fire every 10 ms: the longest gap between its runs is how long the
// window went without handling its events. Shared by the window benchmarks.
#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>

namespace kestrova::gui {

class EventGapProbe {
public:
    using Clock = std::chrono::steady_clock;

    EventGapProbe() {
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longestGap_ = std::max(longestGap_, now - lastTick_);
            lastTick_ = now;
        });
        tick_.start(10);
    }
    // Starts measuring afresh from now (after set-up the probe should not count).
    void Restart() {
        lastTick_ = Clock::now();
        longestGap_ = {};
    }
    double LongestGapMs() const { return std::chrono::duration<double, std::milli>(longestGap_).count(); }

private:
    QTimer tick_;
    Clock::time_point lastTick_ = Clock::now();
    Clock::duration longestGap_{};
};

}  // namespace kestrova::gui
