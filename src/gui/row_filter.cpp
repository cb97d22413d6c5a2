#include "row_filter.h"

#include <QStringList>
#include <QStringView>
#include <array>
#include <string_view>

#include "base/format_text.h"

namespace kestrova::gui {

namespace {

QStringView View(std::u16string_view text) { return QStringView(text.data(), static_cast<qsizetype>(text.size())); }

struct TypeExtensions {
    FileType type;
    std::u16string_view extensions;  // " ext ext ... " in lower case
};

// The usual extensions of each type; the carver names its rows with these too.
constexpr std::array<TypeExtensions, 5> kTypes = {{
    {FileType::Pictures, u" jpg jpeg jpe jfif png gif bmp tif tiff webp heic heif raw cr2 nef arw dng ico svg psd "},
    {FileType::Documents,
     u" txt doc docx xls xlsx ppt pptx odt ods odp pdf rtf csv md html htm xml json epub sqlite db tex log ini cfg "},
    {FileType::Video, u" mp4 mov m4v avi mkv wmv mpg mpeg 3gp webm flv mts m2ts "},
    {FileType::Audio, u" mp3 wav m4a aac flac ogg oga wma aiff aif opus mid "},
    {FileType::Archives, u" zip rar 7z tar gz tgz bz2 xz zst iso cab "},
}};

std::u16string LowerExtension(std::u16string_view name) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 >= name.size() || name.size() - dot > 6) return {};
    std::u16string extension(name.substr(dot + 1));
    for (char16_t& unit : extension)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    return extension;
}

QString SizeText(std::uint64_t bytes) { return QString::fromStdU16String(FormatSizeText(bytes)); }

}  // namespace

FileType FileTypeOf(const FoundFile& file) {
    const std::u16string extension = LowerExtension(file.longName.empty() ? file.name.view() : file.longName);
    if (extension.empty()) return FileType::Other;
    const std::u16string key = u" " + extension + u" ";
    for (const TypeExtensions& type : kTypes)
        if (type.extensions.find(key) != std::u16string_view::npos) return type.type;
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
    return {};
}

bool FolderWithin(std::u16string_view folder, const QString& chosen) {
    const QStringView row = View(folder);
    if (chosen == QLatin1String("/")) return true;
    if (!row.startsWith(chosen)) return false;
    return row.size() == chosen.size() || row[chosen.size()] == QLatin1Char('/');
}

bool RowFilter::IsEmpty() const {
    return type == FileType::All && !minSize && !maxSize && !modifiedFrom && !modifiedTo && minCondition <= 0 &&
           text.isEmpty() && !folder;
}

bool RowFilter::Accepts(const FoundFile& file) const {
    if (minSize && file.size < *minSize) return false;
    if (maxSize && file.size > *maxSize) return false;
    if (minCondition > 0 && file.conditionPercent < minCondition) return false;
    if (modifiedFrom || modifiedTo) {
        if (!file.time.valid) return false;
        const QDate date(file.time.year, file.time.month, file.time.day);
        if (modifiedFrom && date < *modifiedFrom) return false;
        if (modifiedTo && date > *modifiedTo) return false;
    }
    if (folder && !FolderWithin(file.folder, *folder)) return false;
    if (type != FileType::All && FileTypeOf(file) != type) return false;
    if (!text.isEmpty() && !View(file.name.view()).contains(text, Qt::CaseInsensitive) &&
        !View(file.longName).contains(text, Qt::CaseInsensitive) &&
        !View(file.folder).contains(text, Qt::CaseInsensitive))
        return false;
    return true;
}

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
