#include "ntfs/ntfs_mft_reader.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

void MftBlockReader::BeginRun(std::uint64_t runEnd) {
    runEnd_ = runEnd;
    blockLength_ = 0;
    directFrom_ = directUntil_ = 0;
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
    const std::size_t length =
        std::max(wanted, static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, leftInRun)));
    if (block_.size() < length) block_.resize(length);  // grows only when a longer block is asked for
    auto read = volume_.ReadAt(offset, std::span(block_.data(), length));
    if (!read.ok()) {
        blockLength_ = 0;
        directFrom_ = offset;
        directUntil_ = offset + length;
        return volume_.ReadAt(offset, buffer);
    }
    blockStart_ = offset;
    blockLength_ = read.value();
    const std::size_t delivered = std::min(wanted, blockLength_);
    std::memcpy(buffer.data(), block_.data(), delivered);
    return delivered;
}

}  // namespace kestrova
