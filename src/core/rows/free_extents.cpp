#include "rows/free_extents.h"

#include <algorithm>
#include <bit>
#include <cerrno>

namespace kestrova {

namespace {

constexpr std::uint64_t kWordBits = 64;
// Reads asked for ahead: with one, the reading thread waits for each hand-over (two wake-ups
// between the threads) before it starts the next read; with a few it reads on meanwhile.
constexpr std::size_t kReadsAhead = 4;

// The byte ranges as the unit indexes they touch, sorted and merged; empty ranges touch none.
std::vector<OffsetRange> UnitsTouched(std::vector<OffsetRange> ranges, std::uint64_t firstUnitOffset,
                                      std::uint64_t unitSize, std::uint64_t unitCount) {
    std::vector<OffsetRange> units;
    if (unitSize == 0) return units;
    std::sort(ranges.begin(), ranges.end(),
              [](const OffsetRange& a, const OffsetRange& b) { return a.start < b.start; });
    const std::uint64_t unitsEnd = firstUnitOffset + unitCount * unitSize;
    for (const OffsetRange& range : ranges) {
        if (range.end <= range.start || range.end <= firstUnitOffset || range.start >= unitsEnd) continue;
        const std::uint64_t first = (std::max(range.start, firstUnitOffset) - firstUnitOffset) / unitSize;
        // The last byte is end - 1, so a range ending on a unit boundary does not touch the next
        // unit. With 4096-byte units from offset 0, the range 4000 to 8193 touches units 0 to 2
        // and is stored as [0, 3).
        const std::uint64_t last = (std::min(range.end, unitsEnd) - 1 - firstUnitOffset) / unitSize;
        // Adjacent ranges are joined as well as overlapping ones, so a free unit follows each
        // stored range unless the units end there. NextCountedFree relies on this.
        if (!units.empty() && first <= units.back().end)
            units.back().end = std::max(units.back().end, last + 1);
        else
            units.push_back(OffsetRange{first, last + 1});
    }
    return units;
}

}  // namespace

UnitGeometry UnitGeometry::WholeVolume(std::uint64_t volumeSize, std::uint32_t unitSize) {
    UnitGeometry geometry;
    geometry.unitSize = unitSize;
    // A partial unit at the end counts: 10000 bytes in units of 4096 make 3.
    geometry.unitCount = unitSize == 0 ? 0 : volumeSize / unitSize + (volumeSize % unitSize != 0 ? 1 : 0);
    return geometry;
}

FreeExtentReader::FreeExtentReader(Volume& volume, const UnitGeometry& geometry, FreeExtentOptions options)
    : volume_(volume),
      firstUnitOffset_(geometry.firstUnitOffset),
      unitSize_(geometry.unitSize),
      firstUnitNumber_(geometry.firstUnitNumber),
      volumeEnd_(volume.Size()),
      claimed_(std::move(options.claimed)),
      keepGoing_(std::move(options.keepGoing)),
      readFailed_(std::move(options.readFailed)),
      progress_(std::move(options.progress)),
      retry_(volume) {
    if (volume.AllowsConcurrentReads()) prefetcher_ = std::make_unique<BlockPrefetcher>(volume, kReadsAhead);
    // Only units that start on the volume are read; so no offset below can overflow.
    if (unitSize_ != 0 && firstUnitOffset_ < volumeEnd_)
        unitCount_ = std::min(geometry.unitCount, (volumeEnd_ - firstUnitOffset_ + unitSize_ - 1) / unitSize_);
    readAheadFrom_ = options.readAheadFrom;
    unitsPerRead_ = std::max<std::uint64_t>(options.readBytes / std::max<std::uint64_t>(unitSize_, 1), 1);
    claimedUnits_ = UnitsTouched(std::move(options.claimedRanges), firstUnitOffset_, unitSize_, unitCount_);

    if (!claimed_) {
        bytesTotal_ = UnitBytes(0, unitCount_);
        for (const OffsetRange& units : claimedUnits_) bytesTotal_ -= UnitBytes(units.start, units.length());
        return;
    }
    // The predicate is walked once: the units free now are kept a bit each, and counted.
    countedFree_.assign((unitCount_ + kWordBits - 1) / kWordBits, 0);
    auto ranges = claimedUnits_.begin();
    for (std::uint64_t index = 0; index < unitCount_; ++index) {
        while (ranges != claimedUnits_.end() && ranges->end <= index) ++ranges;
        if (ranges != claimedUnits_.end() && ranges->start <= index) {
            index = ranges->end - 1;
            continue;
        }
        if (claimed_(firstUnitNumber_ + index)) continue;
        countedFree_[index / kWordBits] |= std::uint64_t{1} << (index % kWordBits);
        bytesTotal_ += UnitBytes(index, 1);
    }
}

std::uint64_t FreeExtentReader::UnitBytes(std::uint64_t index, std::uint64_t count) const {
    // For index == unitCount_ the start can lie past the volume's end, and the subtraction below
    // would wrap.
    if (count == 0) return 0;
    const std::uint64_t start = UnitOffset(index);
    // The last unit is cut at the volume's end: unit 2 of a 10000-byte volume with 4096-byte units
    // has 1808 bytes.
    return std::min(UnitOffset(index + count), volumeEnd_) - start;
}

bool FreeExtentReader::CountedFree(std::uint64_t index) const {
    if (claimed_) return (countedFree_[index / kWordBits] >> (index % kWordBits) & 1) != 0;
    auto after = std::upper_bound(claimedUnits_.begin(), claimedUnits_.end(), index,
                                  [](std::uint64_t i, const OffsetRange& units) { return i < units.start; });
    return after == claimedUnits_.begin() || std::prev(after)->end <= index;
}

// Gives the first counted unit at or after index, or unitCount_ when none is left.
std::uint64_t FreeExtentReader::NextCountedFree(std::uint64_t index) const {
    if (index >= unitCount_) return unitCount_;
    if (!claimed_) {
        // The first range that starts after index; the one before it may hold index.
        auto after = std::upper_bound(claimedUnits_.begin(), claimedUnits_.end(), index,
                                      [](std::uint64_t i, const OffsetRange& units) { return i < units.start; });
        // One jump is enough, since merged ranges never touch each other.
        if (after != claimedUnits_.begin() && std::prev(after)->end > index) index = std::prev(after)->end;
        return std::min(index, unitCount_);
    }
    std::uint64_t word = index / kWordBits;
    // The mask drops the bits below index, so units already passed are not found again.
    std::uint64_t bits = countedFree_[word] & (~std::uint64_t{0} << (index % kWordBits));
    while (bits == 0) {
        if (++word == countedFree_.size()) return unitCount_;
        bits = countedFree_[word];
    }
    return std::min(word * kWordBits + static_cast<std::uint64_t>(std::countr_zero(bits)), unitCount_);
}

std::uint64_t FreeExtentReader::CountedFreeIn(std::uint64_t first, std::uint64_t count) const {
    // Only units of the geometry were counted; the others were never free.
    if (first >= firstUnitNumber_ + unitCount_ || count == 0) return 0;
    std::uint64_t begin = first > firstUnitNumber_ ? first - firstUnitNumber_ : 0;
    const std::uint64_t skipped = first > firstUnitNumber_ ? 0 : firstUnitNumber_ - first;
    if (skipped >= count) return 0;
    const std::uint64_t end = begin + std::min(count - skipped, unitCount_ - begin);
    if (!claimed_) {
        // Free: what the claimed ranges leave of [begin, end).
        std::uint64_t free = end - begin;
        for (const OffsetRange& units : claimedUnits_)
            if (units.start < end && begin < units.end) free -= std::min(units.end, end) - std::max(units.start, begin);
        return free;
    }
    std::uint64_t free = 0;
    for (; begin < end && begin % kWordBits != 0; ++begin) free += CountedFree(begin);
    for (; begin + kWordBits <= end; begin += kWordBits)
        free += static_cast<std::uint64_t>(std::popcount(countedFree_[begin / kWordBits]));
    for (; begin < end; ++begin) free += CountedFree(begin);
    return free;
}

void FreeExtentReader::ReportProgress() {
    // The callback never gets a total of 0, nor the same position twice in a row.
    if (!progress_ || bytesTotal_ == 0 || bytesReported_ == bytesDone_) return;
    bytesReported_ = bytesDone_;
    progress_(bytesDone_, bytesTotal_);
}

std::optional<FreeExtent> FreeExtentReader::Next() {
    while (!stopped_) {
        if (std::optional<FreeExtent> piece = NextPiece()) return piece;
        // Units claimed since they were counted are passed without a read.
        std::uint64_t first = NextCountedFree(next_);
        while (first < unitCount_ && ClaimedNow(first)) {
            bytesDone_ += UnitBytes(first, 1);
            first = NextCountedFree(first + 1);
        }
        if (first >= unitCount_) {
            next_ = unitCount_;
            ReportProgress();
            return std::nullopt;
        }
        const std::uint64_t end = RunEnd(first);
        if (keepGoing_ && !keepGoing_()) {
            stopped_ = true;
            return std::nullopt;
        }
        next_ = end;
        ReadUnits(first, end);
        ReadAheadFrom(end);
        ReportProgress();
    }
    return std::nullopt;
}

std::uint64_t FreeExtentReader::RunEnd(std::uint64_t first) const {
    const std::uint64_t limit = std::min(unitCount_, first + std::min(unitsPerRead_, unitCount_ - first));
    std::uint64_t end = first + 1;
    if (claimed_) {
        while (end < limit && CountedFree(end) && !ClaimedNow(end)) ++end;
        return end;
    }
    // Without a predicate the run ends where the next claimed range begins.
    auto after = std::upper_bound(claimedUnits_.begin(), claimedUnits_.end(), first,
                                  [](std::uint64_t i, const OffsetRange& units) { return i < units.start; });
    return after == claimedUnits_.end() ? limit : std::min(limit, after->start);
}

void FreeExtentReader::ReadAheadFrom(std::uint64_t from) {
    if (!prefetcher_) return;
    // The reads asked for are the ones that follow this one, up to aheadEnd_.
    std::uint64_t at = prefetcher_->queued() != 0 ? aheadEnd_ : from;
    for (;;) {
        std::uint64_t first = NextCountedFree(at);
        while (first < unitCount_ && ClaimedNow(first)) first = NextCountedFree(first + 1);
        if (first >= unitCount_) return;
        const std::uint64_t end = RunEnd(first);
        const std::uint64_t length = UnitBytes(first, end - first);
        if (length < readAheadFrom_ || !prefetcher_->Queue(UnitOffset(first), static_cast<std::size_t>(length))) return;
        aheadEnd_ = at = end;
    }
}

std::optional<Result<std::size_t>> FreeExtentReader::ReadWhole(std::uint64_t offset, std::size_t length) {
    // The read made ahead is the very read that would be made here, so its bytes or its
    // failure stand for this one; only a buffer it could not get is tried for again.
    if (prefetcher_) {
        std::optional<Result<std::size_t>> ahead = prefetcher_->Take(offset, length, buffer_);
        if (ahead && (ahead->ok() || ahead->error().code != ENOMEM)) return ahead;
    }
    // One buffer for every read, as large as the largest read can be.
    if (!buffer_.Reserve(std::max(length, static_cast<std::size_t>(std::min(unitsPerRead_ * unitSize_, bytesTotal_)))))
        return std::nullopt;
    // The buffer is read into as it stands: zeroing it first would cost as much as the read.
    return volume_.ReadAt(offset, std::span(buffer_.data(), length));
}

void FreeExtentReader::ReadUnits(std::uint64_t first, std::uint64_t end) {
    const std::uint64_t offset = UnitOffset(first);
    const std::uint64_t length = UnitBytes(first, end - first);
    bytesDone_ += length;
    readOffset_ = offset;
    pieces_.clear();
    nextPiece_ = 0;
    std::optional<Result<std::size_t>> read = ReadWhole(offset, static_cast<std::size_t>(length));
    if (!read) {
        ReadProblem problem = IoProblem(ENOMEM, offset, ProblemSubject::FreeSpace);
        problem.zeroRanges = {{offset, offset + length}};
        if (readFailed_) readFailed_(problem);
        return;
    }
    const std::span<std::uint8_t> bytes(buffer_.data(), static_cast<std::size_t>(length));
    if (read->ok() && read->value() == bytes.size()) {
        pieces_.push_back({0, length});
        return;
    }
    // The units lie on the volume: a short read is a device fault too.
    Salvage(offset, bytes, read->ok() ? read->value() : 0, read->ok() ? EIO : read->error().code);
}

void FreeExtentReader::Salvage(std::uint64_t offset, std::span<std::uint8_t> bytes, std::size_t good, int errorCode) {
    std::vector<OffsetRange> lost;
    std::vector<std::pair<std::uint64_t, int>> failures;  // volume offset, errno: in order
    retry_.Read(offset, bytes, good, lost,
                [&failures](int code, std::uint64_t where) { failures.emplace_back(where, code); });
    std::uint64_t at = 0;
    for (const OffsetRange& range : lost) {
        if (range.start > at) pieces_.push_back({at, range.start});
        at = range.end;
    }
    if (at < bytes.size()) pieces_.push_back({at, bytes.size()});
    if (!readFailed_) return;
    // Each stretch once, with the errno of its first failed block.
    auto failure = failures.begin();
    for (std::size_t index = 0; index < lost.size(); ++index) {
        const OffsetRange range{offset + lost[index].start, offset + lost[index].end};
        while (failure != failures.end() && failure->first < range.start) ++failure;
        const bool inRange = failure != failures.end() && failure->first < range.end;
        ReadProblem problem = IoProblem(inRange ? failure->second : errorCode, range.start, ProblemSubject::FreeSpace);
        problem.zeroRanges = {range};
        // Blocks given up lie at the end of a read: its last stretch says so, once a scan.
        if (index + 1 == lost.size() && retry_.gaveUp() && !advised_) problem.adviseRescueImage = advised_ = true;
        readFailed_(problem);
    }
}

std::optional<FreeExtent> FreeExtentReader::NextPiece() {
    if (nextPiece_ >= pieces_.size()) return std::nullopt;
    const OffsetRange piece = pieces_[nextPiece_++];
    const std::uint64_t offset = readOffset_ + piece.start;
    // The first unit that starts in the piece (a piece of a failed read may begin inside one).
    const std::uint64_t index = (offset - firstUnitOffset_ + unitSize_ - 1) / unitSize_;
    return FreeExtent{
        offset, firstUnitNumber_ + index,
        std::span<const std::uint8_t>(buffer_.data() + piece.start, static_cast<std::size_t>(piece.length())),
        static_cast<std::size_t>(UnitOffset(index) - offset)};
}

}  // namespace kestrova
