/*
 * Gathers a record's names, times and data size in one walk over its attributes, then picks the
 * name to show from what was gathered. The pointers returned by the two name methods lead into
 * names, so they hold only until the summary is cleared or filled again.
 */
#include "ntfs/ntfs_record_summary.h"

namespace kestrova {

const FileNameValue* RecordSummary::ListedName() const {
    for (const FileNameValue& name : names)
        if (name.NameLength() > 0) return &name;
    return nullptr;
}

const FileNameValue* RecordSummary::LongNameForAlias() const {
    const FileNameValue* listed = ListedName();
    if (listed == nullptr || listed->nameSpace != kNameSpaceDos) return nullptr;
    // The search starts from the first name again, as the long name may stand before or after the
    // alias.
    for (const FileNameValue& name : names)
        if (name.NameLength() > 0 && name.nameSpace != kNameSpaceDos) return &name;
    return nullptr;
}

void SummarizeRecord(ByteView record, std::size_t firstAttributeOffset, RecordSummary& summary) {
    summary.Clear();
    AttributeWalker walker(record, firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        switch (attribute->Type()) {
            case kAttrFileName:
                // A name that can't be decoded is left out, and the walk goes on.
                if (auto name = DecodeFileName(*attribute)) summary.names.push_back(*name);
                break;
            case kAttrData:
                if (attribute->NameLength() != 0) {
                    summary.hasNamedData = true;
                    break;
                }
                summary.size = attribute->IsNonResident() ? attribute->RealSize() : attribute->ValueLength();
                break;
            case kAttrAttributeList:
                summary.hasAttributeList = true;
                break;
            case kAttrStandardInformation:
                if (auto times = DecodeStandardInformation(*attribute)) summary.times = times;
                break;
            default:
                break;
        }
    }
}

}  // namespace kestrova
