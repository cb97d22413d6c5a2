/*
 * Decides whether a listed row passes a filter. Accepts applies the criteria that are set one
 * after another and stops at the first that refuses, with the plain number and date tests ahead of
 * the folder, type and text ones. SetText prepares the wanted text once, and each row's strings
 * are then brought to the same form as they are searched. That search writes to mutable buffers of
 * the filter, so one RowFilter must not serve two threads at once, even through its const methods.
 */
#include "rows/row_filter.h"

#include <algorithm>
#include <array>

#include "base/case_folding.h"
#include "base/normalization.h"

namespace kestrova {

namespace {

// FileTypeOf lowers only the row's extension and then compares for equality, so an entry with a
// capital letter would never match.
struct TypeExtension {
    std::u16string_view extension;  // lower case
    FileType type;
};

// The usual extensions of each type; the carver names its rows with these too.
constexpr TypeExtension kExtensions[] = {
    {u"jpg", FileType::Pictures},     {u"jpeg", FileType::Pictures},  {u"jpe", FileType::Pictures},
    {u"jfif", FileType::Pictures},    {u"png", FileType::Pictures},   {u"gif", FileType::Pictures},
    {u"bmp", FileType::Pictures},     {u"tif", FileType::Pictures},   {u"tiff", FileType::Pictures},
    {u"webp", FileType::Pictures},    {u"heic", FileType::Pictures},  {u"heif", FileType::Pictures},
    {u"cr2", FileType::Pictures},     {u"nef", FileType::Pictures},   {u"arw", FileType::Pictures},
    {u"dng", FileType::Pictures},     {u"ico", FileType::Pictures},   {u"psd", FileType::Pictures},
    {u"txt", FileType::Documents},    {u"doc", FileType::Documents},  {u"docx", FileType::Documents},
    {u"xls", FileType::Documents},    {u"xlsx", FileType::Documents}, {u"ppt", FileType::Documents},
    {u"pptx", FileType::Documents},   {u"odt", FileType::Documents},  {u"ods", FileType::Documents},
    {u"odp", FileType::Documents},    {u"pdf", FileType::Documents},  {u"rtf", FileType::Documents},
    {u"csv", FileType::Documents},    {u"md", FileType::Documents},   {u"html", FileType::Documents},
    {u"htm", FileType::Documents},    {u"xml", FileType::Documents},  {u"epub", FileType::Documents},
    {u"sqlite", FileType::Documents}, {u"log", FileType::Documents},  {u"mp4", FileType::Video},
    {u"mov", FileType::Video},        {u"m4v", FileType::Video},      {u"avi", FileType::Video},
    {u"mkv", FileType::Video},        {u"wmv", FileType::Video},      {u"mpg", FileType::Video},
    {u"mpeg", FileType::Video},       {u"3gp", FileType::Video},      {u"webm", FileType::Video},
    {u"mts", FileType::Video},        {u"mp3", FileType::Audio},      {u"wav", FileType::Audio},
    {u"m4a", FileType::Audio},        {u"aac", FileType::Audio},      {u"flac", FileType::Audio},
    {u"ogg", FileType::Audio},        {u"wma", FileType::Audio},      {u"opus", FileType::Audio},
    {u"zip", FileType::Archives},     {u"rar", FileType::Archives},   {u"7z", FileType::Archives},
    {u"tar", FileType::Archives},     {u"gz", FileType::Archives},    {u"xz", FileType::Archives},
    {u"iso", FileType::Archives},
};

// The longest extension above; a longer ending is no type's.
constexpr std::size_t kLongestExtension = 6;

}  // namespace

FileType FileTypeOf(const RowView& file) {
    // Called for every row at every filter change: no allocation.
    const std::u16string_view name = file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
    // The last dot decides: "a.tar.gz" is looked up as "gz". A name that ends in a dot gives an
    // empty extension, which no entry has, so it becomes Other.
    const std::size_t dot = name.rfind(u'.');
    // This also guards the array below, which has room for six units: "sqlite" just fits, and a
    // longer ending would be written past its end.
    if (dot == std::u16string_view::npos || name.size() - dot - 1 > kLongestExtension) return FileType::Other;
    std::array<char16_t, kLongestExtension> lower{};
    const std::size_t length = name.size() - dot - 1;
    for (std::size_t at = 0; at < length; ++at) {
        const char16_t unit = name[dot + 1 + at];
        // Lowering A to Z is enough, as the table holds only ASCII; other units stay as they are
        // and match no entry.
        lower[at] = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    }
    const std::u16string_view extension(lower.data(), length);
    for (const TypeExtension& known : kExtensions)
        if (known.extension == extension) return known.type;
    return FileType::Other;
}

const char* FileTypeName(FileType type) {
    switch (type) {
        case FileType::All:
            return "All";
        case FileType::Pictures:
            return "Pictures";
        case FileType::Documents:
            return "Documents";
        case FileType::Video:
            return "Video";
        case FileType::Audio:
            return "Audio";
        case FileType::Archives:
            return "Archives";
        case FileType::Other:
            return "Other";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // checks enum switches can point out a type added without a name.
    return "";
}

bool FolderWithin(std::u16string_view folder, std::u16string_view chosen) {
    // The root needs its own case: in "/DCIM" the unit after "/" is 'D', so the test at the end
    // would refuse it.
    if (chosen == u"/") return true;
    if (!folder.starts_with(chosen)) return false;
    // The next unit must be a slash, or "/DCIM2" would count as inside "/DCIM". For the same
    // reason chosen comes without a trailing slash: "/DCIM/" would not let "/DCIM/A" through.
    return folder.size() == chosen.size() || folder[chosen.size()] == u'/';
}

// Both members must change together: IsEmpty and text() use the text as typed, while Accepts
// searches with the folded one.
void RowFilter::SetText(std::u16string_view text) {
    text_ = text;
    foldedText_ = FoldCase(ToNfc(text));
}

// Names the same criteria as Accepts; one added there has to be added here too, or a filter that
// refuses rows would call itself empty.
bool RowFilter::IsEmpty() const {
    return types.empty() && !minSize && !maxSize && !modifiedFrom && !modifiedTo && minCondition <= 0 &&
           text_.empty() && !folder;
}

bool RowFilter::TextContains(std::u16string_view text) const {
    if (!MayNeedComposition(text)) return ContainsFolded(text, foldedText_, scratch_);
    // A name stored decomposed matches as the same name typed composed.
    composed_.clear();
    // This appends, so composed_ has to be emptied first or the previous row's name would be
    // searched as well.
    AppendNfc(text, composed_);
    return ContainsFolded(composed_, foldedText_, scratch_);
}

// Each string is searched by itself, so "DCIM/IMG" does not find IMG.JPG in the folder "/DCIM".
bool RowFilter::TextAccepts(const RowView& file) const {
    return TextContains(file.name.view()) || TextContains(file.longName) || TextContains(file.folder);
}

bool RowFilter::Accepts(const RowView& file) const {
    if (minSize && file.size < *minSize) return false;
    if (maxSize && file.size > *maxSize) return false;
    if (minCondition > 0 && file.conditionPercent < minCondition) return false;
    if (modifiedFrom || modifiedTo) {
        if (!file.time.valid) return false;
        // The time of day is dropped, so modifiedTo includes its whole day: a row from 23:59 on
        // that date still passes.
        const CalendarDate date{file.time.year, file.time.month, file.time.day};
        if (modifiedFrom && date < *modifiedFrom) return false;
        if (modifiedTo && date > *modifiedTo) return false;
    }
    if (folder && !FolderWithin(file.folder, *folder)) return false;
    // FileTypeOf never returns All, so a list holding only All would refuse every row; an empty
    // list is what lets every type through.
    if (!types.empty() && std::find(types.begin(), types.end(), FileTypeOf(file)) == types.end()) return false;
    // Comes last because it may have to fold up to three strings for a row.
    if (!foldedText_.empty() && !TextAccepts(file)) return false;
    return true;
}

}  // namespace kestrova
