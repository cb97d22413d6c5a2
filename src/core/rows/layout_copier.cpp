#include "rows/layout_copier.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

class LayoutCopier {
public:
    LayoutCopier(Volume& volume, const FileLayout& layout, OutputSink& output, RestoreObserver& observer)
        : volume_(volume), layout_(layout), output_(output), observer_(observer) {}

    ReadOutcome Run();

private:
    bool Stopped() const { return writeFailed_ || cancelled_ || undecodable_; }
    void CopyData(const LayoutExtent& extent);
    void CopyUnit(const LayoutExtent& extent);
    // Fills `into` with the volume's bytes from offset on. What can't be read is zeros there, and
    // its ranges (offsets in `into`) go to lost; false when anything was lost.
    bool ReadSalvaging(std::uint64_t offset, std::span<std::uint8_t> into, std::vector<OffsetRange>& lost);
    void ShowReadFailure(ProblemSubject subject, int errorCode, std::uint64_t where);
    // Writes bytes of the file; false once the copy has stopped (a failed write, Cancel).
    bool Put(const std::uint8_t* bytes, std::uint64_t length);
    bool PutZeros(std::uint64_t length);
    bool Advance(std::uint64_t count);
    void LoseFileBytes(std::uint64_t start, std::uint64_t end) {
        if (end > start) lost_.push_back({start, end});
    }
    void Fall(RestoreShortfall shortfall) {
        if (shortfall_ == RestoreShortfall::None) shortfall_ = shortfall;
    }
    std::vector<OffsetRange> RescuedZeros() const;
    std::uint64_t LeftOfFile() const { return position_ < layout_.realSize ? layout_.realSize - position_ : 0; }

    Volume& volume_;
    const FileLayout& layout_;
    OutputSink& output_;
    RestoreObserver& observer_;
    std::vector<std::uint8_t> buffer_;
    BlockRetry retry_{volume_};
    std::vector<std::uint8_t> decoded_;
    std::uint64_t position_ = 0;     // bytes of the file out so far
    std::vector<OffsetRange> lost_;  // the file's bytes written as zeros for reads that failed
    RestoreShortfall shortfall_ = RestoreShortfall::None;
    std::vector<std::pair<ProblemSubject, int>> failuresShown_;
    bool writeFailed_ = false;
    bool cancelled_ = false;
    bool undecodable_ = false;
};

ReadOutcome LayoutCopier::Run() {
    if (const auto room = output_.RoomLeft(); room && *room < BytesNeedingRoom(layout_)) {
        observer_.Report(IoProblem(ENOSPC, layout_.where));
        return ReadOutcome::Failed;
    }
    for (const LayoutExtent& extent : layout_.extents) {
        if (Stopped() || LeftOfFile() == 0) break;
        switch (extent.kind) {
            case ExtentKind::Data:
                CopyData(extent);
                break;
            case ExtentKind::Hole:
            case ExtentKind::Zeros:
                PutZeros(extent.length);
                break;
            case ExtentKind::Literal:
                Put(layout_.literal.data() + extent.offset, extent.length);
                break;
            case ExtentKind::Unit:
                CopyUnit(extent);
                break;
        }
    }
    if (cancelled_) return ReadOutcome::Cancelled;
    if (writeFailed_) return ReadOutcome::Failed;
    // A layout that ends early says why: that reason outweighs sectors that failed before it.
    if (position_ < layout_.realSize && layout_.shortfall != RestoreShortfall::None) shortfall_ = layout_.shortfall;
    if (position_ < layout_.realSize) Fall(RestoreShortfall::RunsEndEarly);

    std::vector<OffsetRange> zeros = RescuedZeros();
    if (!zeros.empty()) Fall(RestoreShortfall::Unreadable);
    zeros.insert(zeros.end(), lost_.begin(), lost_.end());
    // Only the bytes that were written count: the file may have stopped early.
    std::erase_if(zeros, [&](const OffsetRange& range) { return range.start >= position_; });
    for (OffsetRange& range : zeros) range.end = std::min(range.end, position_);
    zeros = UnreadableRanges(std::move(zeros)).ranges();
    if (shortfall_ == RestoreShortfall::None) return ReadOutcome::Done;

    ReadProblem problem = MakeProblem(ProblemKind::Incomplete, ProblemSubject::None, 0, layout_.where);
    problem.written = position_ - std::min(position_, TotalLength(zeros));
    problem.total = layout_.realSize;
    problem.shortfall = shortfall_;
    problem.zeroRanges = std::move(zeros);
    problem.adviseRescueImage = retry_.gaveUp();
    observer_.Report(problem);
    return ReadOutcome::Failed;
}

void LayoutCopier::CopyData(const LayoutExtent& extent) {
    std::uint64_t left = std::min(extent.length, LeftOfFile());
    std::uint64_t offset = extent.offset;
    std::vector<OffsetRange> lost;
    while (left > 0 && !Stopped()) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyBlockSize));
        if (buffer_.size() < length) buffer_.resize(length);
        const std::span<std::uint8_t> block(buffer_.data(), length);
        lost.clear();
        if (!ReadSalvaging(offset, block, lost))
            for (const OffsetRange& range : lost) LoseFileBytes(position_ + range.start, position_ + range.end);
        Put(block.data(), length);
        // A layout never places bytes past 2^64: the offset stops growing where it can't.
        offset = offset == kNoVolumeOffset ? offset : offset + length;
        left -= length;
    }
}

void LayoutCopier::CopyUnit(const LayoutExtent& extent) {
    // A unit is at most a compression unit (64 KiB) of stored bytes; the buffers stay small.
    std::uint64_t stored = 0;
    const auto pieces = std::span(layout_.pieces).subspan(extent.firstPiece, extent.pieceCount);
    for (const VolumeSpan& piece : pieces) stored += piece.length;
    buffer_.resize(static_cast<std::size_t>(stored));
    bool whole = true;
    std::size_t at = 0;
    std::vector<OffsetRange> lost;
    for (const VolumeSpan& piece : pieces) {
        const auto length = static_cast<std::size_t>(piece.length);
        whole = ReadSalvaging(piece.offset, std::span(buffer_.data() + at, length), lost) && whole;
        at += length;
    }
    // A unit with a lost stored byte can't be trusted anywhere: all of it counts as lost.
    if (!whole) LoseFileBytes(position_, position_ + std::min(extent.length, LeftOfFile()));
    if (!extent.decode) {
        Put(buffer_.data(), std::min<std::uint64_t>(extent.length, stored));
        return;
    }
    decoded_.assign(static_cast<std::size_t>(extent.length), 0);
    if (layout_.decoder == nullptr || !layout_.decoder(ByteView(buffer_), decoded_)) {
        Fall(RestoreShortfall::Undecodable);
        undecodable_ = true;
        return;
    }
    Put(decoded_.data(), decoded_.size());
}

bool LayoutCopier::ReadSalvaging(std::uint64_t offset, std::span<std::uint8_t> into, std::vector<OffsetRange>& lost) {
    if (offset == kNoVolumeOffset || offset > volume_.Size()) {
        // Bytes that lie at no position of this volume: nothing to read, zeros in their place.
        std::fill(into.begin(), into.end(), std::uint8_t{0});
        lost.push_back({0, into.size()});
        ShowReadFailure(ProblemSubject::Position, EINVAL, offset);
        return false;
    }
    auto read = volume_.ReadAt(offset, into);
    const std::size_t got = read.ok() ? read.value() : 0;
    if (got == into.size()) return true;
    if (!read.ok()) ShowReadFailure(ProblemSubject::None, read.error().code, offset);
    return retry_.Read(offset, into, got, lost, [this](int errorCode, std::uint64_t where) {
        ShowReadFailure(ProblemSubject::None, errorCode, where);
    });
}

void LayoutCopier::ShowReadFailure(ProblemSubject subject, int errorCode, std::uint64_t where) {
    Fall(RestoreShortfall::Unreadable);
    // Each kind of failure once: the report at the end says how much they cost together.
    errorCode = errorCode != 0 ? errorCode : EIO;
    const auto shown = std::find_if(failuresShown_.begin(), failuresShown_.end(), [&](const auto& failure) {
        return failure.first == subject && failure.second == errorCode;
    });
    if (shown != failuresShown_.end()) return;
    failuresShown_.emplace_back(subject, errorCode);
    observer_.Report(IoProblem(errorCode, where, subject));
}

bool LayoutCopier::Put(const std::uint8_t* bytes, std::uint64_t length) {
    length = std::min(length, LeftOfFile());
    if (length == 0) return !Stopped();
    // Bytes past the valid size read as zeros, whatever the clusters hold.
    const std::uint64_t valid = layout_.validSize > position_ ? layout_.validSize - position_ : 0;
    const auto real = static_cast<std::size_t>(std::min(length, valid));
    if (real > 0) {
        if (auto written = output_.Write(std::span(bytes, real)); !written.ok()) {
            observer_.Report(IoProblem(written.error().code, layout_.where));
            writeFailed_ = true;
            return false;
        }
        if (!Advance(real)) return false;
    }
    return PutZeros(length - real);
}

bool LayoutCopier::PutZeros(std::uint64_t length) {
    length = std::min(length, LeftOfFile());
    if (length == 0) return !Stopped();
    if (auto written = output_.WriteZeros(length); !written.ok()) {
        observer_.Report(IoProblem(written.error().code, layout_.where));
        writeFailed_ = true;
        return false;
    }
    return Advance(length);
}

bool LayoutCopier::Advance(std::uint64_t count) {
    position_ += count;
    if (observer_.Step(position_, layout_.realSize)) return true;
    cancelled_ = true;
    return false;
}

// The file's bytes that lie where a rescued image holds zeros for its disk: data up to the
// valid size as it lies, and every unit with a stored byte there, whole (it can't be decoded).
std::vector<OffsetRange> LayoutCopier::RescuedZeros() const {
    const UnreadableRanges& unreadable = volume_.unreadable();
    if (unreadable.empty()) return {};
    std::vector<FilePiece> data;
    std::vector<OffsetRange> units;
    std::uint64_t fileOffset = 0;
    for (const LayoutExtent& extent : layout_.extents) {
        if (extent.kind == ExtentKind::Data && extent.offset != kNoVolumeOffset && fileOffset < layout_.validSize)
            data.push_back({fileOffset, extent.offset, std::min(extent.length, layout_.validSize - fileOffset)});
        if (extent.kind == ExtentKind::Unit) {
            const auto pieces = std::span(layout_.pieces).subspan(extent.firstPiece, extent.pieceCount);
            const bool touched = std::any_of(pieces.begin(), pieces.end(), [&](const VolumeSpan& piece) {
                return piece.offset <= UINT64_MAX - piece.length &&
                       unreadable.BytesIn(piece.offset, piece.offset + piece.length) > 0;
            });
            if (touched) units.push_back({fileOffset, fileOffset + extent.length});
        }
        fileOffset += extent.length;
    }
    std::vector<OffsetRange> zeros = UnreadableFileRanges(unreadable, data);
    zeros.insert(zeros.end(), units.begin(), units.end());
    for (OffsetRange& range : zeros) range.end = std::min(range.end, layout_.realSize);
    std::erase_if(zeros, [](const OffsetRange& range) { return range.end <= range.start; });
    return zeros;
}

}  // namespace

std::uint64_t BytesNeedingRoom(const FileLayout& layout) {
    const std::uint64_t limit = std::min(layout.validSize, layout.realSize);
    std::uint64_t bytes = 0;
    std::uint64_t fileOffset = 0;
    for (const LayoutExtent& extent : layout.extents) {
        if (fileOffset >= limit) break;
        const bool takesRoom = extent.kind != ExtentKind::Hole && extent.kind != ExtentKind::Zeros;
        if (takesRoom) bytes += std::min(extent.length, limit - fileOffset);
        fileOffset += std::min(extent.length, limit - fileOffset);
    }
    return bytes;
}

ReadOutcome CopyLayout(Volume& volume, const FileLayout& layout, OutputSink& output, RestoreObserver& observer) {
    return LayoutCopier(volume, layout, output, observer).Run();
}

ReadOutcome OpenedFileSystem::Restore(const FoundFile& file, OutputSink& output, RestoreObserver& observer) const {
    LayoutResult layout = Layout(file);
    if (!layout.ok()) {
        observer.Report(layout.error());
        return ReadOutcome::Failed;
    }
    return CopyLayout(volume(), layout.value(), output, observer);
}

}  // namespace kestrova
