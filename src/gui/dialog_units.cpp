#include "dialog_units.h"

#include <QFontMetrics>
#include <algorithm>

namespace kestrova::gui {

namespace {

// The 8-point dialog font these dialogs were drawn for averages 6 pixels across and 13 down;
// a smaller desktop font never shrinks them below that.
constexpr int kMinimumBaseX = 6;
constexpr int kMinimumBaseY = 13;

// Rounds value * numerator / denominator to the nearest integer, as dialog layouts do.
int ScaleRounded(int value, int numerator, int denominator) {
    return (2 * value * numerator + denominator) / (2 * denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded to whole pixels.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = std::max(kMinimumBaseX, (letters / 26 + 1) / 2);
    baseY_ = std::max(kMinimumBaseY, metrics.height());
}

int DialogUnits::X(int units) const { return ScaleRounded(units, baseX_, 4); }
int DialogUnits::Y(int units) const { return ScaleRounded(units, baseY_, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

}  // namespace kestrova::gui
