#include "row_filter.h"

#include <QStringList>

#include "base/format_text.h"

namespace kestrova::gui {

namespace {

QString SizeText(std::uint64_t bytes) { return QString::fromStdU16String(FormatSizeText(bytes)); }

QString DateText(const CalendarDate& date) {
    return QDate(date.year, date.month, date.day).toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

CalendarDate CalendarDateOf(const QDate& date) { return {date.year(), date.month(), date.day()}; }

QString FilterSummary(const RowFilter& filter) {
    QStringList parts;
    for (FileType type : filter.types) parts << QString::fromLatin1(FileTypeName(type));
    if (filter.minSize && filter.maxSize)
        parts << QStringLiteral("%1 to %2").arg(SizeText(*filter.minSize), SizeText(*filter.maxSize));
    else if (filter.minSize)
        parts << QStringLiteral("at least %1").arg(SizeText(*filter.minSize));
    else if (filter.maxSize)
        parts << QStringLiteral("at most %1").arg(SizeText(*filter.maxSize));
    if (filter.modifiedFrom && filter.modifiedTo)
        parts << QStringLiteral("modified %1 to %2").arg(DateText(*filter.modifiedFrom), DateText(*filter.modifiedTo));
    else if (filter.modifiedFrom)
        parts << QStringLiteral("modified from %1").arg(DateText(*filter.modifiedFrom));
    else if (filter.modifiedTo)
        parts << QStringLiteral("modified until %1").arg(DateText(*filter.modifiedTo));
    if (filter.minCondition > 0) parts << QStringLiteral("condition at least %1%").arg(filter.minCondition);
    if (!filter.text().empty()) parts << QStringLiteral("\"%1\"").arg(QString::fromStdU16String(filter.text()));
    if (filter.folder) parts << QStringLiteral("in %1").arg(QString::fromStdU16String(*filter.folder));
    return parts.join(QStringLiteral(", "));
}

}  // namespace kestrova::gui
