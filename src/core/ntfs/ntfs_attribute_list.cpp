/*
 * Decodes attribute-list entries one at a time: each call bounds the entry by its own stored
 * length, copies out its fixed fields and name, and moves the position past it.
 */
#include "ntfs/ntfs_attribute_list.h"

namespace kestrova {

namespace {

constexpr std::size_t kEntryFixedLength = 26;
constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;

}  // namespace

std::optional<AttributeListEntry> AttributeListDecoder::Next() {
    if (done_ || !list_.Has(position_, kEntryFixedLength)) return std::nullopt;
    const std::size_t length = list_.Le16(position_ + 4);
    if (length < kEntryFixedLength || !list_.Has(position_, length)) {
        done_ = true;
        return std::nullopt;
    }
    AttributeListEntry entry;
    entry.type = list_.Le32(position_);
    entry.nameLength = list_.Le8(position_ + 6);
    entry.startingVcn = list_.Le64(position_ + 8);
    entry.recordNumber = list_.Le64(position_ + 16) & kRecordNumberMask;
    entry.sequence = list_.Le16(position_ + 22);
    const ByteView whole = list_.Sub(position_, length);
    // The stored name offset counts from the entry's start, so cutting from whole keeps the name
    // out of the next entry.
    entry.name = whole.Sub(whole.Le8(7), std::size_t{entry.nameLength} * 2);
    position_ += length;
    return entry;
}

}  // namespace kestrova
