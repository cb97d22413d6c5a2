/*
 * Shows how far a long command has come, in a fixed-size dialog whose two optional lines, the
 * detail and the byte count, make it larger when present. LayOut works out the whole geometry from
 * which of those texts are non-empty. SetDetail and SetBytes call it when a line appears, or when
 * the detail goes, and otherwise change just the text. ShowProgress(true) wipes both lines and the
 * clocks, so a caller shows the dialog first and reports afterwards.
 */
#include "dlg_scan.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "dialog_units.h"
#include "imaging/byte_amount_text.h"

namespace kestrova::gui {

namespace {
// The height in dialog units that each extra line adds.
constexpr int kLineHeight = 12;
// With an extra line the dialog is this wide, so that "1.2 of 16 GB - 38 MB/s - 7 min left"
// and most of a path fit; without one it keeps its 115 units.
constexpr int kWideWidth = 190;
constexpr int kNarrowWidth = 115;
// The amount line changes at most this often: a copy reports every 32768 bytes.
constexpr qint64 kBytesLineIntervalMs = 250;
}  // namespace

// CustomizeWindowHint turns off the default title bar buttons, leaving the title and the close box
// that are asked for.
CDlgScan::CDlgScan(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("dlgScan"));
    setModal(false);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("scanCancel"));
    // Push buttons in a dialog are auto-default, which would let Enter press Cancel.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgScan::reject);

    m_text = new QLabel(QStringLiteral("Processing..."), this);
    m_text->setObjectName(QStringLiteral("scanText"));
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("scanDetail"));
    m_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A path is shown as it is, even when it holds characters that look like markup.
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->hide();

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    m_bytes = new QLabel(this);
    m_bytes->setObjectName(QStringLiteral("scanBytes"));
    m_bytes->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_bytes->hide();

    LayOut();
}

// With both lines the width is 190, so Cancel moves across by (190 - 115) / 2 = 37 to x 69. Two
// lines of 12 push it down from 33 to 57 and raise the height from 54 to 78.
void CDlgScan::LayOut() {
    const DialogUnits units(font());
    const bool withDetail = !m_detailText.isEmpty();
    const bool withBytes = !m_bytes->text().isEmpty();
    const int width = withDetail || withBytes ? kWideWidth : kNarrowWidth;
    const int detailBelow = withDetail ? kLineHeight : 0;
    const int bytesBelow = withBytes ? kLineHeight : 0;
    // The original places at 115 units, moved across by half the added width.
    const int across = (width - kNarrowWidth) / 2;
    QRect textRect = units.Rect(4, 7, width - 8, 8);
    // The label grows to its font's real height, so that tall letters are not cut.
    textRect.setHeight(std::max(textRect.height(), m_text->sizeHint().height()));
    m_text->setGeometry(textRect);
    m_detail->setGeometry(units.Rect(4, 17, width - 8, kLineHeight - 2));
    m_detail->setVisible(withDetail);
    m_progress->setGeometry(units.Rect(7, 19 + detailBelow, width - 14, 8));
    m_bytes->setGeometry(units.Rect(4, 30 + detailBelow, width - 8, kLineHeight - 2));
    m_bytes->setVisible(withBytes);
    m_cancel->setGeometry(units.Rect(32 + across, 33 + detailBelow + bytesBelow, 50, 14));
    setFixedSize(units.Size(width, 54 + detailBelow + bytesBelow));
    // Comes last because the text is cut to the label's new width.
    ShowDetailText();
}

void CDlgScan::ShowDetailText() {
    // One line: a rescue's two lines read as one, a long path loses its middle.
    QString line = m_detailText;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_detail->setText(m_detail->fontMetrics().elidedText(line, Qt::ElideMiddle, m_detail->width()));
    // The tooltip gives the full line just when the label had to shorten it.
    m_detail->setToolTip(m_detail->text() != line ? line : QString());
}

void CDlgScan::SetDetail(const QString& text) {
    const bool lineComesOrGoes = text.isEmpty() != m_detailText.isEmpty();
    m_detailText = text;
    if (lineComesOrGoes)
        LayOut();
    else
        ShowDetailText();
}

// isHidden tells the label's own state, so the answer holds even while the dialog itself is not on
// screen.
QString CDlgScan::DetailShown() const { return m_detail->isHidden() ? QString() : m_detail->text(); }

void CDlgScan::SetBytes(std::uint64_t done, std::uint64_t total) {
    if (done < m_lastBytes || !m_clock.isValid()) m_clock.start();
    // Stored before the early return below, so a new pass is noticed even when its line is held
    // back.
    m_lastBytes = done;
    const bool first = m_bytes->text().isEmpty();
    // The first line and the final amount pass at once. A report 100 ms after the last shown one,
    // with work left, is dropped.
    if (!first && done < total && m_sinceBytesShown.isValid() && m_sinceBytesShown.elapsed() < kBytesLineIntervalMs)
        return;
    m_sinceBytesShown.start();
    // Time since the first report of this pass, not since the last line.
    const double seconds = static_cast<double>(m_clock.elapsed()) / 1000.0;
    m_bytes->setText(QString::fromStdU16String(FormatTransferLine(done, total, seconds)));
    if (first) LayOut();
}

QString CDlgScan::BytesLine() const { return m_bytes->isHidden() ? QString() : m_bytes->text(); }

void CDlgScan::ShowProgress(bool show) {
    if (!show) {
        hide();
        return;
    }
    m_progress->setValue(0);
    m_detailText.clear();
    m_bytes->clear();
    m_clock.invalidate();
    m_sinceBytesShown.invalidate();
    m_lastBytes = 0;
    // Runs after the texts are cleared, so the dialog is back at its small size before the
    // centring below uses width() and height().
    LayOut();
    if (QWidget* owner = parentWidget()) {
        const QRect over = owner->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::show();
    raise();
}

void CDlgScan::SetProgressPos(int position) { m_progress->setValue(std::clamp(position, 0, 100)); }

int CDlgScan::ProgressPos() const { return m_progress->value(); }

void CDlgScan::reject() {
    // An unset handler is skipped, as calling an empty std::function throws. QDialog::reject is
    // not called, so no rejected or finished signal comes from here.
    if (onCancel) onCancel();
    hide();
}

}  // namespace kestrova::gui
