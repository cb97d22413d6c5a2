// The attributes of a file record: the walk that visits them in record order, the header
// fields of one attribute, and the values of the standard-information and file-name
// attributes. Every field is read inside the attribute's own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "ntfs/ntfs_layout.h"

namespace kestrova {

constexpr std::uint32_t kAttrStandardInformation = 0x10;
constexpr std::uint32_t kAttrAttributeList = 0x20;
constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

class NtfsAttribute {
public:
    explicit NtfsAttribute(ByteView bytes) : bytes_(bytes) {}

    std::uint32_t Type() const { return bytes_.Le32(ntfs_attr::kType); }
    std::uint32_t Length() const { return bytes_.Le32(ntfs_attr::kLength); }
    // Exactly 1 at offset 8 means the value lies in clusters described by a run list.
    bool IsNonResident() const { return bytes_.Le8(ntfs_attr::kNonResident) == 1; }
    // Characters of the attribute's name (offset 9): 0 for the unnamed data stream.
    std::uint8_t NameLength() const { return bytes_.Le8(ntfs_attr::kNameLength); }
    std::uint16_t NameOffset() const { return bytes_.Le16(ntfs_attr::kNameOffset); }
    // The name's UTF-16LE bytes; empty when the name does not lie inside the attribute.
    ByteView NameBytes() const { return bytes_.Sub(NameOffset(), std::size_t{NameLength()} * 2); }

    // Resident: the value length (offset 16) and the value itself (from offset 20's offset);
    // nothing when the value does not lie inside the attribute.
    std::uint32_t ValueLength() const { return bytes_.Le32(ntfs_attr::kValueLength); }
    std::optional<ByteView> ResidentValue() const;

    // Non-resident: the lowest VCN this piece of the value starts at (offset 16), the run list
    // (from offset 32's offset to the attribute's end, so a run list cannot leave it) and the
    // value's real size (offset 48).
    std::uint64_t LowestVcn() const { return bytes_.Le64(ntfs_attr::kLowestVcn); }
    ByteView RunList() const { return bytes_.From(bytes_.Le16(ntfs_attr::kRunListOffset)); }
    std::uint64_t RealSize() const { return bytes_.Le64(ntfs_attr::kRealSize); }
    // Bytes of the value written so far; beyond them up to the real size the value reads as zeros.
    std::uint64_t InitializedSize() const { return bytes_.Le64(ntfs_attr::kInitializedSize); }
    // log2 of the clusters per compression unit; 0 for a value that is not compressed.
    std::uint8_t CompressionUnitShift() const { return bytes_.Le8(ntfs_attr::kCompressionUnit); }
    // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse.
    std::uint16_t Flags() const { return bytes_.Le16(ntfs_attr::kFlags); }

    ByteView bytes() const { return bytes_; }

private:
    ByteView bytes_;
};

// Visits the attributes of a record in record order, from firstAttributeOffset. The walk ends
// at the end marker 0xFFFFFFFF, at an attribute that starts at or beyond the record's end, and
// at a damaged attribute: one whose length is 0 or too short to hold its header, or that
// reaches beyond the record. A damaged attribute is not handed out.
class AttributeWalker {
public:
    AttributeWalker(ByteView record, std::size_t firstAttributeOffset)
        : record_(record), position_(firstAttributeOffset) {}

    std::optional<NtfsAttribute> Next();
    // True when the walk stopped at a damaged attribute rather than at the end marker or bound.
    bool damaged() const { return damaged_; }

private:
    ByteView record_;
    std::size_t position_;
    bool done_ = false;
    bool damaged_ = false;
};

// The value of a file-name attribute (type 0x30). The name stays in the record's bytes; turn
// it into text with Name() only for a record that is listed.
struct FileNameValue {
    std::uint64_t parentReference = 0;  // value offset 0: the folder's record number and sequence
    std::uint8_t nameSpace = 0;         // value offset 65: 0 POSIX, 1 Win32, 2 DOS 8.3, 3 both
    ByteView nameBytes;                 // value offset 66: UTF-16LE, name length (offset 64) units

    std::size_t NameLength() const { return nameBytes.size() / 2; }
    std::u16string Name() const;
    void AppendName(std::u16string& into) const;
};

constexpr std::uint8_t kNameSpaceDos = 2;

// UTF-16LE bytes as text (an odd last byte is left out), and whether they spell text.
std::u16string Utf16LeText(ByteView bytes);
bool Utf16LeEquals(ByteView bytes, std::u16string_view text);

// Nothing when the attribute is not resident or its name reaches beyond its value.
std::optional<FileNameValue> DecodeFileName(const NtfsAttribute& attribute);

// The standard-information times (type 0x10): the third FILETIME of the value (offset 16, the
// record's last change) and the second (offset 8, the data's last change). Nothing when the
// value is shorter than the three times.
struct StandardInformationTimes {
    std::uint64_t dataChange = 0;
    std::uint64_t recordChange = 0;
};
std::optional<StandardInformationTimes> DecodeStandardInformation(const NtfsAttribute& attribute);

}  // namespace kestrova
