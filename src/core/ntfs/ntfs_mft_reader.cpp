#include "ntfs/ntfs_mft_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrova {

MftBlockReader::MftBlockReader(Volume& volume) : volume_(volume) {
    if (volume.AllowsConcurrentReads()) prefetcher_ = std::make_unique<BlockPrefetcher>(volume, kBlocksAhead);
}

void MftBlockReader::BeginRun(std::uint64_t runEnd) {
    if (prefetcher_) prefetcher_->Drop();
    runEnd_ = runEnd;
    blockLength_ = 0;
    directFrom_ = directUntil_ = 0;
}

// Points into the block itself, without a copy, so the pointer is good until the block is next
// replaced; null unless the whole range is held.
std::uint8_t* MftBlockReader::HeldBytes(std::uint64_t offset, std::size_t length) {
    if (offset >= blockStart_ && offset - blockStart_ <= blockLength_ &&
        length <= blockLength_ - (offset - blockStart_))
        return block_.data() + (offset - blockStart_);
    return nullptr;
}

Result<std::size_t> MftBlockReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    const std::size_t wanted = buffer.size();
    if (offset >= blockStart_ && offset - blockStart_ <= blockLength_ &&
        wanted <= blockLength_ - (offset - blockStart_)) {
        std::memcpy(buffer.data(), block_.data() + (offset - blockStart_), wanted);
        return wanted;
    }
    if (offset >= directFrom_ && offset < directUntil_) return volume_.ReadAt(offset, buffer);

    const std::uint64_t leftInRun = offset < runEnd_ ? runEnd_ - offset : 0;
    // At least the request's own size, even across the run's end; from runEnd_ on, leftInRun is 0
    // and just the request is read.
    const std::size_t length =
        std::max(wanted, static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, leftInRun)));
    if (!ReadBlock(offset, length)) return volume_.ReadAt(offset, buffer);
    const std::size_t delivered = std::min(wanted, blockLength_);
    std::memcpy(buffer.data(), block_.data(), delivered);
    return delivered;
}

bool MftBlockReader::ReadBlock(std::uint64_t offset, std::size_t length) {
    // The block read ahead is the very read that would be made here, so its bytes or its
    // failure stand for this one.
    std::optional<Result<std::size_t>> read;
    if (prefetcher_) read = prefetcher_->Take(offset, length, block_);
    if (!read) {
        // Without memory for a block, the stretch is read request by request instead.
        read = block_.Reserve(length) ? volume_.ReadAt(offset, std::span(block_.data(), length))
                                      : Result<std::size_t>(SystemError(ENOMEM, "no memory for a block"));
    }
    if (!read->ok()) {
        blockLength_ = 0;
        // ReadAt sends requests that start in this range straight to the volume instead of trying
        // the failed block again.
        directFrom_ = offset;
        directUntil_ = offset + length;
        return false;
    }
    blockStart_ = offset;
    blockLength_ = read->value();
    if (blockLength_ == length) ReadAhead();
    return true;
}

void MftBlockReader::ReadAhead() {
    if (!prefetcher_) return;
    // The blocks asked for are the ones that follow this one, up to aheadEnd_.
    if (prefetcher_->queued() == 0) aheadEnd_ = blockStart_ + blockLength_;
    while (aheadEnd_ < runEnd_) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, runEnd_ - aheadEnd_));
        if (!prefetcher_->Queue(aheadEnd_, length)) return;
        aheadEnd_ += length;
    }
}

}  // namespace kestrova
