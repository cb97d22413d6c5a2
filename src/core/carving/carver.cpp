#include "carving/carver.h"

#include <algorithm>

namespace kestrova {

Carver::Carver(std::span<const CarvedFormat* const> formats, Found found)
    : formats_(formats.begin(), formats.end()), found_(std::move(found)) {}

Carver::~Carver() = default;

void Carver::Feed(std::uint64_t offset, ByteView bytes) {
    if (streaming_ && offset != next_) Finish();
    streaming_ = true;
    // Files start on sector boundaries of the volume; a stream that starts between two is
    // looked at from the next boundary on.
    std::size_t at = 0;
    const std::uint64_t misalign = offset % kCarveSectorSize;
    if (misalign != 0)
        at = static_cast<std::size_t>(std::min<std::uint64_t>(kCarveSectorSize - misalign, bytes.size()));
    if (at > 0)
        for (std::size_t i = open_.size(); i-- > 0;) FeedOpen(i, bytes.Sub(0, at));
    while (at < bytes.size()) {
        const std::size_t length = std::min(kCarveSectorSize, bytes.size() - at);
        FeedSector(offset + at, bytes.Sub(at, length));
        at += length;
    }
    next_ = offset + bytes.size();
    Release();
}

void Carver::FeedOpen(std::size_t index, ByteView bytes) {
    candidateBytes_ += bytes.size();
    Close(index, open_[index].candidate->Feed(bytes));
}

void Carver::FeedSector(std::uint64_t offset, ByteView sector) {
    for (std::size_t i = open_.size(); i-- > 0;) FeedOpen(i, sector);
    for (const CarvedFormat* format : formats_) {
        std::unique_ptr<CarveCandidate> candidate = format->Start(sector);
        if (!candidate) continue;
        if (!MakeRoom()) break;
        open_.push_back(Open{offset, std::move(candidate)});
        FeedOpen(open_.size() - 1, sector);
        // One file starts at a sector: the first format that takes it keeps it.
        break;
    }
}

bool Carver::MakeRoom() {
    if (open_.size() < kMaxOpen) return true;
    // open_ is in the order of the starts: the first without a proven end is the oldest.
    for (std::size_t i = 0; i < open_.size(); ++i) {
        if (open_[i].candidate->HasProvenEnd()) continue;
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

void Carver::Close(std::size_t index, CarveState state) {
    if (state == CarveState::More) return;
    Open closing = std::move(open_[index]);
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
    if (state != CarveState::Ended) return;
    CarvedFile file{closing.start, closing.candidate->Length(), std::string(closing.candidate->Extension()),
                    closing.candidate->Verified(), closing.candidate->Unchecked()};
    // What lies inside the part of the file that its structure checks is part of it: neither a
    // candidate nor a file of its own. A file that starts in an unchecked tail stays its own.
    const std::uint64_t end = file.start + file.length - std::min(file.unchecked, file.length);
    const auto inside = [&](std::uint64_t start) { return start > file.start && start < end; };
    std::erase_if(waiting_, [&](const CarvedFile& other) { return inside(other.start); });
    for (std::size_t i = open_.size(); i-- > 0;)
        if (inside(open_[i].start)) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    waiting_.push_back(std::move(file));
}

void Carver::Release() {
    std::uint64_t firstOpen = UINT64_MAX;
    for (const Open& open : open_) firstOpen = std::min(firstOpen, open.start);
    std::sort(waiting_.begin(), waiting_.end(),
              [](const CarvedFile& a, const CarvedFile& b) { return a.start < b.start; });
    std::size_t told = 0;
    while (told < waiting_.size() && waiting_[told].start < firstOpen) found_(waiting_[told++]);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(told));
}

std::uint64_t Carver::ClosedBefore() const {
    std::uint64_t closed = next_;
    for (const Open& open : open_) closed = std::min(closed, open.start);
    for (const CarvedFile& file : waiting_) closed = std::min(closed, file.start);
    return closed;
}

void Carver::Finish() {
    // The earliest candidate first: when it ends, those inside it go with it.
    std::sort(open_.begin(), open_.end(), [](const Open& a, const Open& b) { return a.start < b.start; });
    while (!open_.empty()) {
        const CarveState state = open_.front().candidate->Finish();
        Close(0, state == CarveState::Ended ? state : CarveState::Failed);
    }
    Release();
    streaming_ = false;
}

}  // namespace kestrova
