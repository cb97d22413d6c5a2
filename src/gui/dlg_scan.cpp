#include "dlg_scan.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "dialog_units.h"

namespace kestrova::gui {

CDlgScan::CDlgScan(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("dlgScan"));
    setModal(false);
    const DialogUnits units(font());
    const QSize size = units.Size(115, 54);

    // Without a title bar the dialog draws its own frame.
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    frame->setGeometry(QRect(QPoint(0, 0), size));

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("scanCancel"));
    cancel->setAutoDefault(false);
    cancel->setGeometry(units.Rect(32, 33, 50, 14));
    connect(cancel, &QPushButton::clicked, this, &CDlgScan::reject);

    auto* text = new QLabel(QStringLiteral("Processing..."), this);
    text->setObjectName(QStringLiteral("scanText"));
    // At least the text's own width, centred where the dialog puts it.
    QRect textRect = units.Rect(36, 7, 43, 8);
    const QSize hint = text->sizeHint();
    if (hint.width() > textRect.width())
        textRect = QRect(textRect.center().x() - hint.width() / 2, textRect.y(), hint.width(), textRect.height());
    textRect.setHeight(std::max(textRect.height(), hint.height()));
    text->setGeometry(textRect);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(units.Rect(7, 19, 101, 8));

    setFixedSize(size);
}

void CDlgScan::ShowProgress(bool show) {
    if (!show) {
        hide();
        return;
    }
    if (QWidget* owner = parentWidget()) {
        const QRect over = owner->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    m_progress->setValue(0);
    QDialog::show();
    raise();
}

void CDlgScan::SetProgressPos(int position) { m_progress->setValue(std::clamp(position, 0, 100)); }

int CDlgScan::ProgressPos() const { return m_progress->value(); }

void CDlgScan::reject() {
    if (onCancel) onCancel();
    hide();
}

}  // namespace kestrova::gui
