/*
 * Lays out a prompt, an edit box and two buttons in units of the dialog's font; OK and Cancel end
 * the dialog with accept() and reject(), and m_strName() reads the edit box directly, so it works
 * as long as the dialog exists.
 */
#include "dlg_find.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialog_units.h"

namespace kestrova::gui {

CDlgFind::CDlgFind(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgFind"));
    setWindowTitle(QStringLiteral("Find file"));
    const DialogUnits units(font());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("findOk"));
    ok->setDefault(true);
    ok->setGeometry(units.Rect(7, 61, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("findCancel"));
    cancel->setGeometry(units.Rect(129, 61, 50, 14));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* prompt = new QLabel(QStringLiteral("Input a part of file name:"), this);
    // With a baseY of 16 the eight units are 16 pixels, so a hint of 20 adds 4 to the height and a
    // hint of 14 adds none.
    prompt->setGeometry(
        units.Rect(7, 7, 172, 8).adjusted(0, 0, 0, std::max(0, prompt->sizeHint().height() - units.Y(8))));

    m_editName = new QLineEdit(this);
    m_editName->setObjectName(QStringLiteral("findName"));
    m_editName->setGeometry(units.Rect(19, 26, 147, 14));

    // Tab order as the dialog lists its controls: OK, Cancel, then the edit box.
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_editName);
    setFixedSize(units.Size(186, 82));
    m_editName->setFocus();
}

// Cancel leaves the typed text in place, so only the dialog's result tells whether it was
// confirmed.
QString CDlgFind::m_strName() const { return m_editName->text(); }

}  // namespace kestrova::gui
