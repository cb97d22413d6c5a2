#include "dlg_scan.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "dialog_units.h"

namespace kestrova::gui {

namespace {
// The second line's height in dialog units, added to the dialog when it shows.
constexpr int kDetailHeight = 18;
}  // namespace

CDlgScan::CDlgScan(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("dlgScan"));
    setModal(false);
    const DialogUnits units(font());

    // Without a title bar the dialog draws its own frame.
    m_frame = new QFrame(this);
    m_frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_frame->setLineWidth(2);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("scanCancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgScan::reject);

    auto* text = new QLabel(QStringLiteral("Processing..."), this);
    text->setObjectName(QStringLiteral("scanText"));
    // At least the text's own width, centred where the dialog puts it.
    QRect textRect = units.Rect(36, 7, 43, 8);
    const QSize hint = text->sizeHint();
    if (hint.width() > textRect.width())
        textRect = QRect(textRect.center().x() - hint.width() / 2, textRect.y(), hint.width(), textRect.height());
    textRect.setHeight(std::max(textRect.height(), hint.height()));
    text->setGeometry(textRect);

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("scanDetail"));
    m_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_detail->setWordWrap(true);
    m_detail->hide();

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    LayOut(false);
}

void CDlgScan::LayOut(bool withDetail) {
    const DialogUnits units(font());
    const int below = withDetail ? kDetailHeight : 0;
    const QSize size = units.Size(115, 54 + below);
    m_frame->setGeometry(QRect(QPoint(0, 0), size));
    m_detail->setGeometry(units.Rect(4, 17, 107, kDetailHeight));
    m_detail->setVisible(withDetail);
    m_progress->setGeometry(units.Rect(7, 19 + below, 101, 8));
    m_cancel->setGeometry(units.Rect(32, 33 + below, 50, 14));
    setFixedSize(size);
}

void CDlgScan::SetDetail(const QString& text) {
    m_detail->setText(text);
    if (text.isEmpty() == m_detail->isHidden()) return;
    LayOut(!text.isEmpty());
}

QString CDlgScan::Detail() const { return m_detail->isHidden() ? QString() : m_detail->text(); }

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
    SetDetail(QString());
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
