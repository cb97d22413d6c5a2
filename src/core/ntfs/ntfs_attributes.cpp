#include "ntfs/ntfs_attributes.h"

namespace kestrova {

namespace {

// Type and length; the shortest attribute that means anything also holds the resident value
// fields (offsets 16 to 21).
constexpr std::size_t kMinAttributeLength = 24;

}  // namespace

std::optional<ByteView> NtfsAttribute::ResidentValue() const {
    if (IsNonResident()) return std::nullopt;
    std::size_t offset = bytes_.Le16(20), length = ValueLength();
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
    std::size_t length = record_.Le32(position_ + 4);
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
    for (std::size_t i = 0; i < NameLength(); ++i) into.push_back(static_cast<char16_t>(nameBytes.Le16(2 * i)));
}

std::optional<FileNameValue> DecodeFileName(const NtfsAttribute& attribute) {
    auto value = attribute.ResidentValue();
    if (!value || !value->Has(0, 66)) return std::nullopt;
    std::size_t units = value->Le8(64);
    if (!value->Has(66, 2 * units)) return std::nullopt;
    FileNameValue name;
    name.parentReference = value->Le64(0);
    name.nameSpace = value->Le8(65);
    name.nameBytes = value->Sub(66, 2 * units);
    return name;
}

std::optional<StandardInformationTimes> DecodeStandardInformation(const NtfsAttribute& attribute) {
    auto value = attribute.ResidentValue();
    if (!value || !value->Has(0, 24)) return std::nullopt;
    return StandardInformationTimes{value->Le64(8), value->Le64(16)};
}

}  // namespace kestrova
