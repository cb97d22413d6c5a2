#include "rows/block_retry.h"

#include <algorithm>
#include <cerrno>

namespace kestrova {

bool BlockRetry::Read(std::uint64_t base, std::span<std::uint8_t> into, std::size_t at, std::vector<OffsetRange>& lost,
                      const BlockFailed& failed) {
    std::uint64_t failedInRow = 0;  // bytes
    bool allRead = true;
    while (at < into.size()) {
        const std::uint64_t block = std::max<std::uint32_t>(volume_.RetryBlockSize(), 1);
        const std::uint64_t givingUpAt = kFailedBlocksBeforeGivingUp * std::max(block, kGivingUpBlockSize);
        const std::uint64_t position = base + at;
        // The whole device block around the position, so a direct read can be aligned.
        const std::uint64_t blockStart = position / block * block;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockStart + block - position, into.size() - at));
        std::size_t got = 0;
        if (failedInRow < givingUpAt) {
            block_.resize(static_cast<std::size_t>(block));
            auto read = volume_.RetryAt(blockStart, block_);
            const std::size_t skip = static_cast<std::size_t>(position - blockStart);
            const std::size_t readable = read.ok() && read.value() > skip ? read.value() - skip : 0;
            got = std::min(readable, wanted);
            std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(skip), got,
                        into.begin() + static_cast<std::ptrdiff_t>(at));
            if (got < wanted) {
                failedInRow += wanted;
                if (failed) failed(read.ok() ? ENODATA : read.error().code, position + got);
            } else {
                failedInRow = 0;
            }
        } else {
            gaveUp_ = true;  // the rest of this read is lost, without asking the disk again
        }
        if (got < wanted) {
            allRead = false;
            std::fill_n(into.begin() + static_cast<std::ptrdiff_t>(at + got), wanted - got, std::uint8_t{0});
            if (!lost.empty() && lost.back().end == at + got)
                lost.back().end = at + wanted;
            else
                lost.push_back({at + got, at + wanted});
        }
        at += wanted;
    }
    return allRead;
}

}  // namespace kestrova
