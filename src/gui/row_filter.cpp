/*
 * Decides row by row what stays in the list, from conditions that must all hold, and puts the same
 * conditions into words. Accepts is the centre: it tests the plain numbers first, then the date,
 * the folder, the type found by FileTypeOf, and last the text search, so that a row is mostly
 * refused before the dearer string work. Names are looked at through views into the row and are
 * not copied. A condition added to RowFilter needs its part in IsEmpty, Accepts and Summary, which
 * each have their own test for whether it is set.
 */
#include "row_filter.h"

#include <QStringList>
#include <QStringView>
#include <array>
#include <string_view>

#include "base/format_text.h"

namespace kestrova::gui {

namespace {

// Copies nothing, so the characters must outlive the view.
QStringView View(std::u16string_view text) { return QStringView(text.data(), static_cast<qsizetype>(text.size())); }

// Pairs an ending, without its dot, with its type. FileTypeOf compares with lowered text, so an
// entry with a capital letter would never match.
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

QString SizeText(std::uint64_t bytes) { return QString::fromStdU16String(FormatSizeText(bytes)); }

}  // namespace

// Takes what follows the last dot, lowers it and looks it up: "photo.JPG" gives "jpg" and
// Pictures, "a.tar.gz" gives "gz" and Archives. A name with no dot, or with nothing after it, is
// Other. All is never the answer, as it stands for no condition in a filter.
FileType FileTypeOf(const FoundFile& file) {
    // Called for every row at every filter change: no allocation.
    const std::u16string_view name = file.longName.empty() ? file.name.view() : std::u16string_view(file.longName);
    const std::size_t dot = name.rfind(u'.');
    // This also guards the buffer below, which holds six units: "sqlite" just fits, while
    // "sqlite3" is turned away before anything is written. A longer entry in the table needs a
    // larger kLongestExtension, or it can't be found.
    if (dot == std::u16string_view::npos || name.size() - dot - 1 > kLongestExtension) return FileType::Other;
    std::array<char16_t, kLongestExtension> lower{};
    const std::size_t length = name.size() - dot - 1;
    for (std::size_t at = 0; at < length; ++at) {
        const char16_t unit = name[dot + 1 + at];
        // Only A to Z are lowered, which is enough because the table holds nothing but ASCII.
        lower[at] = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    }
    const std::u16string_view extension(lower.data(), length);
    for (const TypeExtension& known : kExtensions)
        if (known.extension == extension) return known.type;
    return FileType::Other;
}

QString FileTypeName(FileType type) {
    switch (type) {
        case FileType::All:
            return QStringLiteral("All");
        case FileType::Pictures:
            return QStringLiteral("Pictures");
        case FileType::Documents:
            return QStringLiteral("Documents");
        case FileType::Video:
            return QStringLiteral("Video");
        case FileType::Audio:
            return QStringLiteral("Audio");
        case FileType::Archives:
            return QStringLiteral("Archives");
        case FileType::Other:
            return QStringLiteral("Other");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// The comparison is case-sensitive. With "/DCIM" chosen, "/DCIM" and "/DCIM/100" are within it,
// but "/DCIM2" is not.
bool FolderWithin(std::u16string_view folder, const QString& chosen) {
    const QStringView row = View(folder);
    // The root takes in every row, even one whose folder doesn't begin with a slash, such as
    // "<unknown>/a".
    if (chosen == QLatin1String("/")) return true;
    if (!row.startsWith(chosen)) return false;
    // The prefix must end where the row's folder ends or at a slash. The size is compared first,
    // so the index is never past the end.
    return row.size() == chosen.size() || row[chosen.size()] == QLatin1Char('/');
}

bool RowFilter::IsEmpty() const {
    // A minimum condition of zero or less counts as not set, just as in Accepts and Summary.
    return type == FileType::All && !minSize && !maxSize && !modifiedFrom && !modifiedTo && minCondition <= 0 &&
           text.isEmpty() && !folder;
}

// A minimum above the maximum, in size or date, lets no row through.
bool RowFilter::Accepts(const FoundFile& file) const {
    if (minSize && file.size < *minSize) return false;
    if (maxSize && file.size > *maxSize) return false;
    // An unknown condition is a negative percentage, so it falls below any minimum that is set.
    if (minCondition > 0 && file.conditionPercent < minCondition) return false;
    if (modifiedFrom || modifiedTo) {
        if (!file.time.valid) return false;
        // Only the day is compared, so a file changed late on the last day of the range still
        // passes.
        const QDate date(file.time.year, file.time.month, file.time.day);
        if (modifiedFrom && date < *modifiedFrom) return false;
        if (modifiedTo && date > *modifiedTo) return false;
    }
    if (folder && !FolderWithin(file.folder, *folder)) return false;
    if (type != FileType::All && FileTypeOf(file) != type) return false;
    // One hit in the listed name, the long name or the folder is enough. An empty long name can't
    // match, as the text isn't empty here.
    if (!text.isEmpty() && !View(file.name.view()).contains(text, Qt::CaseInsensitive) &&
        !View(file.longName).contains(text, Qt::CaseInsensitive) &&
        !View(file.folder).contains(text, Qt::CaseInsensitive))
        return false;
    return true;
}

// Words only the conditions that are set, so an empty filter gives an empty string. A size or date
// with both bounds becomes one range, and with one bound "at least", "at most", "from" or "until".
QString RowFilter::Summary() const {
    QStringList parts;
    if (type != FileType::All) parts << FileTypeName(type);
    if (minSize && maxSize)
        parts << QStringLiteral("%1 to %2").arg(SizeText(*minSize), SizeText(*maxSize));
    else if (minSize)
        parts << QStringLiteral("at least %1").arg(SizeText(*minSize));
    else if (maxSize)
        parts << QStringLiteral("at most %1").arg(SizeText(*maxSize));
    const QString dateFormat = QStringLiteral("yyyy-MM-dd");
    if (modifiedFrom && modifiedTo)
        parts << QStringLiteral("modified %1 to %2")
                     .arg(modifiedFrom->toString(dateFormat), modifiedTo->toString(dateFormat));
    else if (modifiedFrom)
        parts << QStringLiteral("modified from %1").arg(modifiedFrom->toString(dateFormat));
    else if (modifiedTo)
        parts << QStringLiteral("modified until %1").arg(modifiedTo->toString(dateFormat));
    if (minCondition > 0) parts << QStringLiteral("condition at least %1%").arg(minCondition);
    if (!text.isEmpty()) parts << QStringLiteral("\"%1\"").arg(text);
    if (folder) parts << QStringLiteral("in %1").arg(*folder);
    return parts.join(QStringLiteral(", "));
}

}  // namespace kestrova::gui
