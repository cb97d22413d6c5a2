// The window's side of the rows' filter (rows/row_filter.h): the names and summary the filter bar
// and the status line show, in Qt's strings and dates.
#pragma once

#include <QDate>
#include <QString>

#include "rows/row_filter.h"

namespace kestrova::gui {

using kestrova::FileType;
using kestrova::FileTypeOf;
using kestrova::RowFilter;

CalendarDate CalendarDateOf(const QDate& date);
// The bar's part of the status line ("Pictures, 1 KB to 5 MB, ..."), the folder too when set.
QString FilterSummary(const RowFilter& filter);

}  // namespace kestrova::gui
