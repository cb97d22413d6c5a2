#include "ext4/ext_journal_copies.h"

#include "ext4/ext4_deleted_files.h"
#include "ext4/ext_deleted_inodes.h"

namespace kestrova {

const ExtBlockCopies& ExtJournalCopies::Copies() {
    if (copies_) return *copies_;
    copies_.emplace();
    if (geometry_.journalInode == 0) return *copies_;
    auto groups = ReadExt4GroupBitmaps(volume_, geometry_);
    if (groups.ok()) *copies_ = ExtLoggedCopies(ReadExt4JournalOf(volume_, geometry_, *groups).copies);
    return *copies_;
}

}  // namespace kestrova
