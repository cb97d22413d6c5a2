/*
 * Builds a fixed-size box in its constructor, placing the controls by units of the dialog's font;
 * OK closes it through accept(), and the controls are freed with the box as its children.
 */
#include "dlg_about.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "dialog_units.h"
#include "pictures.h"

namespace kestrova::gui {

CDlgAbout::CDlgAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgAbout"));
    setWindowTitle(QStringLiteral("About Kestrova"));
    // The box and its controls paint on the window colour.
    QPalette windowColour = palette();
    // Child controls inherit this palette, so the Base colour reaches behind the icon and text
    // too.
    windowColour.setColor(QPalette::Window, windowColour.color(QPalette::Base));
    setPalette(windowColour);
    setAutoFillBackground(true);

    const DialogUnits units(font());
    auto* group = new QGroupBox(this);
    group->setGeometry(units.Rect(7, 3, 169, 33));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(RenderPicture(QStringLiteral("kestrova.svg"), 32, devicePixelRatioF()));
    // Only the position is in dialog units: the picture stays 32 pixels square at any font size.
    icon->setGeometry(QRect(units.X(11), units.Y(12), 32, 32));

    auto* text = new QLabel(QStringLiteral("Kestrova File Recovery 1.2"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::PlainText);
    QRect textRect = units.Rect(46, 11, 87, 8);
    // The larger width wins: at a baseX of 8 the 87 units give 174 pixels, and a hint of 190 would
    // widen the label to 190.
    textRect.setWidth(std::max(textRect.width(), text->sizeHint().width()));
    textRect.setHeight(std::max(textRect.height(), text->sizeHint().height()));
    text->setGeometry(textRect);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setDefault(true);
    ok->setGeometry(units.Rect(67, 41, 50, 16));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.Size(183, 64));
}

}  // namespace kestrova::gui
