// What the scan takes from one file record: its names, the size of its unnamed data stream and
// its times. Reused from record to record, so a scan allocates nothing per record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "ntfs/ntfs_attributes.h"

namespace kestrova {

struct RecordSummary {
    // Every file-name attribute, in record order (a DOS 8.3 alias and its long name both).
    std::vector<FileNameValue> names;
    // The size of the unnamed data stream: a non-resident one's real size, a resident one's
    // value length; 0 when the record holds none (its data lies in another record). Named
    // streams ("Zone.Identifier") are not the file's contents and do not give its size.
    std::uint64_t size = 0;
    std::optional<StandardInformationTimes> times;
    // The record holds an attribute list: its names and data may lie in other records too.
    bool hasAttributeList = false;
    // The record holds a named data stream, which is a row of its own.
    bool hasNamedData = false;

    void Clear() {
        names.clear();
        size = 0;
        times.reset();
        hasAttributeList = false;
        hasNamedData = false;
    }
    // The name a row shows: the first file name of at least one character.
    const FileNameValue* ListedName() const;
    // The first name that is not a DOS alias, when the listed name is one; else nothing.
    const FileNameValue* LongNameForAlias() const;
};

// Walks the record's attributes into summary (cleared first).
void SummarizeRecord(ByteView record, std::size_t firstAttributeOffset, RecordSummary& summary);

}  // namespace kestrova
