// One row of the recovered-file list: what the readers list and the session keeps, with the
// place its file lies so that two rows with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "rows/restore_shortfall.h"
#include "rows/row_locator.h"
#include "rows/row_text.h"
#include "volume/file_system_kind.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {

// A row's time: the local time its scan converted, or none (valid false).
using RowTime = LocalTime;

// The rare parts of a row, kept behind one pointer: nearly every row has no unreadable ranges
// and is found again at its own entry, and a million rows then pay 8 bytes each for both.
class RowExtras {
public:
    RowExtras() = default;
    RowExtras(const RowExtras& other) : detail_(other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr) {}
    RowExtras& operator=(const RowExtras& other) {
        if (this != &other) detail_ = other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr;
        return *this;
    }
    RowExtras(RowExtras&&) noexcept = default;
    RowExtras& operator=(RowExtras&&) noexcept = default;

    // The file's bytes (offsets in the file) that lie where a rescued image holds zeros.
    const std::vector<OffsetRange>& unreadable() const {
        static const std::vector<OffsetRange> kNone;
        return detail_ ? detail_->unreadable : kNone;
    }
    void SetUnreadable(std::vector<OffsetRange> ranges) {
        if (ranges.empty() && !detail_) return;
        Own().unreadable = std::move(ranges);
    }
    RowLocator locator() const { return RowLocator(detail_ && detail_->locator ? &*detail_->locator : nullptr); }
    void SetLocator(LocatorDetail kind) { Own().locator = std::move(kind); }

private:
    struct Detail {
        std::vector<OffsetRange> unreadable;
        std::optional<LocatorDetail> locator;
    };
    Detail& Own() {
        if (!detail_) detail_ = std::make_unique<Detail>();
        return *detail_;
    }

    std::unique_ptr<Detail> detail_;
};

struct FoundFile {
    RowText name;  // the listed name, exactly as column 0 shows it
    // FAT: the long name, or for an entry without one its 8.3 name as Windows shows it ("?otes.h");
    // empty on NTFS and exFAT, whose listed name is the whole name.
    std::u16string longName;
    std::u16string folder;  // the folder the file was in, "" when not known
    std::uint64_t size = 0;
    // The position that the scan stores for the name: NTFS the record's byte offset, FAT the
    // byte position of the directory cluster (or FAT12/16 root region) in which the entry was met,
    // exFAT that of the cluster holding the set's File entry.
    std::int64_t position = 0;
    // The exact place of the file's record or entry: NTFS the record offset again, FAT the
    // byte position of the 32-byte directory entry itself, exFAT that of the set's File entry.
    std::int64_t entryPosition = 0;
    // Modification time as Unix seconds, for restores that keep it; valid with hasUnixTime.
    std::int64_t unixTime = 0;
    // NTFS: the file reference of the folder the listed name names; the scan turns it into
    // folder once every directory record has been seen.
    std::uint64_t parentReference = 0;
    // Behind one pointer: the file's bytes (offsets in the file) that lie where a rescued image
    // holds zeros for sectors its disk could not give, and the locator when it is not the row's
    // own entry or record (a named stream, assigned clusters, a previous file system's record,
    // a carved extent).
    RowExtras extras;
    // The small fields share the last word: a million rows are a million of these.
    RowTime time;
    FileSystemKind fileSystem = FileSystemKind::Ntfs;
    bool hasUnixTime = false;
    // The share of the file's data still free on the volume and readable, -1 unknown.
    std::int8_t conditionPercent = -1;
    RestoreShortfall shortfall = RestoreShortfall::None;

    const std::vector<OffsetRange>& Unreadable() const { return extras.unreadable(); }
    RowLocator Locator() const { return extras.locator(); }
};

}  // namespace kestrova
