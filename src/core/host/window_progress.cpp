/*
 * Passes each step on to the host: bar and detail first, then the byte amount, then a pump if one
 * is due.
 */
#include "host/window_progress.h"

namespace kestrova {

bool WindowProgress::Step(std::uint64_t done, std::uint64_t total) {
    RecoveryHost& host = session_.host();
    const int position = rules_.position(done, total);
    // shown_ starts at -1, so a first position of 0 still counts as a move.
    if (position != shown_ || rules_.everyStep) {
        host.SetProgressPos(position);
        if (position != shown_ && rules_.detail) host.SetProgressDetail(rules_.detail(position));
        shown_ = position;
    }
    if (rules_.amount && total != 0) host.SetProgressBytes(done, total);
    if (rules_.pumpInterval != std::chrono::steady_clock::duration::zero()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPump_ < rules_.pumpInterval) return GoOn();
        lastPump_ = now;
    }
    host.PumpMessages();
    // Asked after the pump, so a Cancel it let in counts at this step.
    return GoOn();
}

void WindowProgress::Detail(std::u16string_view text) { session_.host().SetProgressDetail(std::u16string(text)); }

}  // namespace kestrova
