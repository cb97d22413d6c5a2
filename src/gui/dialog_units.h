// Dialog units: the dialogs are laid out in units of the dialog font, a quarter of its average
// character width across and an eighth of its height down, so that every control grows with
// the font and no caption is cut at any font size the desktop uses.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace kestrova::gui {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};

}  // namespace kestrova::gui
