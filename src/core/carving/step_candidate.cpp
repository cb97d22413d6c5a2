/*
 * Runs a derived class's walk over bytes that arrive in pieces of any size. Feed carries out the
 * current step, asks Next for the following one and loops until the piece is used up or the walk
 * ends. The step, the position and the held bytes outlive the call, so one step may span several
 * pieces.
 */
#include "carving/step_candidate.h"

#include <algorithm>

namespace kestrova {

namespace {
constexpr int kMaxStepsInPlace = 64;
}  // namespace

CarveState StepCandidate::EndWith(std::uint64_t length) {
    // End() passes UINT64_MAX, so the minimum turns it into the bytes taken so far.
    length_ = std::min(length, position_);
    return length_ == 0 ? CarveState::Failed : CarveState::Ended;
}

CarveState StepCandidate::Feed(ByteView bytes) {
    if (!begun_) {
        begun_ = true;
        step_ = Begin();
    }
    std::size_t at = 0;
    // Steps that take no byte (a Need of 0, a Scan that stops at once) are few in any real file;
    // a run of them is a walk that no longer moves.
    int stepsInPlace = 0;
    std::size_t lastAt = 0;
    for (;;) {
        if (at == lastAt && ++stepsInPlace > kMaxStepsInPlace) return CarveState::Failed;
        if (at != lastAt) {
            stepsInPlace = 0;
            lastAt = at;
        }
        const std::size_t left = bytes.size() - at;
        switch (step_.kind) {
            case Step::Kind::End:
                return EndWith(step_.count);
            case Step::Kind::Fail:
                return CarveState::Failed;
            case Step::Kind::Need: {
                if (step_.count > kMaxNeed) return CarveState::Failed;
                // Whole in this piece and nothing held: no copy.
                if (held_.empty() && left >= step_.count) {
                    const auto count = static_cast<std::size_t>(step_.count);
                    at += count;
                    position_ += count;
                    step_ = Next(bytes.Sub(at - count, count));
                    break;
                }
                // A Need of 8 with 3 bytes left holds those 3 and returns More; the next Feed
                // takes the other 5 and Next gets all 8 at once.
                const std::size_t take =
                    std::min<std::size_t>(left, static_cast<std::size_t>(step_.count) - held_.size());
                held_.insert(held_.end(), bytes.data() + at, bytes.data() + at + take);
                at += take;
                position_ += take;
                if (held_.size() < step_.count) return CarveState::More;
                step_ = Next(ByteView(held_));
                // Cleared only after Next returns, because the view it was given points into
                // held_.
                held_.clear();
                break;
            }
            case Step::Kind::Pass: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, step_.count));
                if (take > 0) Passing(bytes.Sub(at, take));
                at += take;
                position_ += take;
                // Counting down in the stored step lets the next Feed go on with the remainder.
                step_.count -= take;
                if (step_.count > 0) return CarveState::More;
                step_ = Next(ByteView());
                break;
            }
            case Step::Kind::Scan: {
                if (left == 0) return CarveState::More;
                const std::optional<std::size_t> stop = ScanFor(bytes.From(at));
                if (!stop || *stop > left) {
                    at = bytes.size();
                    position_ += left;
                    return CarveState::More;
                }
                at += *stop;
                position_ += *stop;
                step_ = Next(ByteView());
                break;
            }
        }
        // Only steps that still want bytes wait here. End, Fail and zero-length steps go round
        // again, so a file that ends exactly with the piece is reported in this call.
        if (at == bytes.size() &&
            (step_.kind == Step::Kind::Scan || (step_.kind == Step::Kind::Need && step_.count > 0) ||
             (step_.kind == Step::Kind::Pass && step_.count > 0)))
            return CarveState::More;
    }
}

}  // namespace kestrova
