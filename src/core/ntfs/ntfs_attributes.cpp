/*
 * Walks a record's attributes by their stored lengths and decodes two kinds of resident value from
 * them. AttributeWalker hands out an attribute cut to its own bytes, and the decoders reach the
 * value through ResidentValue, so a non-resident attribute yields nothing. A decoded name is a
 * view into the record's bytes until Name or AppendName turns it into text, so those bytes must
 * outlive it.
 */
#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_layout.h"

namespace kestrova {

namespace {

// Type and length; the shortest attribute that means anything also holds the resident value
// fields (offsets 16 to 21).
constexpr std::size_t kMinAttributeLength = 24;

}  // namespace

std::optional<ByteView> NtfsAttribute::ResidentValue() const {
    if (IsNonResident()) return std::nullopt;
    std::size_t offset = bytes_.Le16(ntfs_attr::kValueOffset), length = ValueLength();
    if (!bytes_.Has(offset, length)) return std::nullopt;
    return bytes_.Sub(offset, length);
}

std::optional<NtfsAttribute> AttributeWalker::Next() {
    if (done_) return std::nullopt;
    // The end bound: an attribute must start, with its type, inside the record.
    if (position_ >= record_.size() || !record_.Has(position_, 4) || record_.Le32(position_) == kAttrEnd) {
        done_ = true;
        return std::nullopt;
    }
    std::size_t length = record_.Le32(position_ + ntfs_attr::kLength);
    // The minimum also guarantees progress: a length of 0 would leave position_ where it is and
    // hand out the same attribute forever.
    if (length < kMinAttributeLength || !record_.Has(position_, length)) {
        done_ = damaged_ = true;
        return std::nullopt;
    }
    NtfsAttribute attribute(record_.Sub(position_, length));
    position_ += length;
    return attribute;
}

std::u16string FileNameValue::Name() const {
    std::u16string name;
    AppendName(name);
    return name;
}

void FileNameValue::AppendName(std::u16string& into) const {
    // nameBytes holds exactly NameLength() units (DecodeFileName cut it so): read them straight.
    const std::size_t length = NameLength();
    const std::uint8_t* bytes = nameBytes.data();
    const std::size_t start = into.size();
    into.resize(start + length);
    for (std::size_t i = 0; i < length; ++i)
        into[start + i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

std::u16string Utf16LeText(ByteView bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes.Le16(2 * i));
    return text;
}

bool Utf16LeEquals(ByteView bytes, std::u16string_view text) {
    // An odd byte count can never equal twice a character count, so the loop reads whole units
    // only.
    if (bytes.size() != 2 * text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (bytes.Le16(2 * i) != text[i]) return false;
    return true;
}

std::optional<FileNameValue> DecodeFileName(const NtfsAttribute& attribute) {
    auto value = attribute.ResidentValue();
    using namespace ntfs_file_name;
    // kName is both the length of the fixed fields and the offset of the name, so passing this
    // check puts every fixed field read below inside the value.
    if (!value || !value->Has(0, kName)) return std::nullopt;
    std::size_t units = value->Le8(kNameLength);
    if (!value->Has(kName, 2 * units)) return std::nullopt;
    FileNameValue name;
    name.parentReference = value->Le64(kParentReference);
    name.nameSpace = value->Le8(kNameSpace);
    name.nameBytes = value->Sub(kName, 2 * units);
    return name;
}

std::optional<StandardInformationTimes> DecodeStandardInformation(const NtfsAttribute& attribute) {
    auto value = attribute.ResidentValue();
    using namespace ntfs_standard_information;
    if (!value || !value->Has(0, kRecordChangeTime + 8)) return std::nullopt;
    return StandardInformationTimes{value->Le64(kDataChangeTime), value->Le64(kRecordChangeTime)};
}

}  // namespace kestrova
