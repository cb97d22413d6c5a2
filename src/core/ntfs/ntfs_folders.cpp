#include "ntfs/ntfs_folders.h"
#include "ntfs/ntfs_layout.h"

#include <algorithm>
#include <vector>

#include "ntfs/ntfs_attributes.h"

namespace kestrova {

namespace {

// Whether the record still is the folder that the reference was written for. A live record
// must carry the same sequence number; freeing a record raises its sequence number by one
// (skipping 0), so a deleted folder may carry the next one. Sequence 0 in a reference checks
// nothing.
bool StillTheFolder(const NtfsFolderRecord& folder, std::uint16_t wanted) {
    if (wanted == 0 || folder.sequence == wanted) return true;
    if (folder.inUse) return false;
    const auto next = static_cast<std::uint16_t>(wanted == 0xFFFF ? 1 : wanted + 1);
    return folder.sequence == next;
}

}  // namespace

void NtfsFolderMap::NoteDirectory(std::uint64_t recordNumber, ByteView record, std::size_t firstAttributeOffset,
                                  bool inUse) {
    NtfsFolderRecord folder;
    folder.sequence = record.Le16(ntfs_record::kSequenceNumber);
    folder.inUse = inUse;
    bool named = false;
    AttributeWalker walker(record, firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        if (attribute->Type() != kAttrFileName) continue;
        auto value = DecodeFileName(*attribute);
        if (!value || value->NameLength() == 0) continue;
        // A DOS alias names the folder only when it has no other name.
        if (named && value->nameSpace == kNameSpaceDos) continue;
        folder.name = value->Name();
        folder.parentReference = value->parentReference;
        named = true;
        if (value->nameSpace != kNameSpaceDos) break;
    }
    if (named) folders_[recordNumber] = std::move(folder);
}

std::u16string NtfsFolderMap::PathOf(std::uint64_t folderReference) const {
    std::vector<const std::u16string*> names;  // from the file's folder up
    std::vector<std::uint64_t> visited;
    std::uint64_t reference = folderReference;
    bool known = false;
    for (unsigned depth = 0; depth < kMaxDepth; ++depth) {
        const std::uint64_t number = RecordNumberOf(reference);
        if (number == kNtfsRootRecord) {
            known = true;
            break;
        }
        auto found = folders_.find(number);
        if (found == folders_.end() || !StillTheFolder(found->second, SequenceOf(reference))) break;
        if (std::find(visited.begin(), visited.end(), number) != visited.end()) break;
        visited.push_back(number);
        names.push_back(&found->second.name);
        reference = found->second.parentReference;
    }
    std::u16string path = known ? u"" : kUnknownFolder;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path += u"/" + **name;
    return path.empty() ? u"/" : path;
}

}  // namespace kestrova
