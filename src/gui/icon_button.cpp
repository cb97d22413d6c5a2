#include "icon_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace kestrova::gui {

CIconButton::CIconButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);
}

void CIconButton::SetImages(const QPixmap& picture) {
    m_picture = picture;
    update();
}

QSize CIconButton::PictureSize() const {
    if (m_picture.isNull()) return {};
    return m_picture.deviceIndependentSize().toSize();
}

QRect CIconButton::PictureRect() const {
    if (m_picture.isNull()) return {};
    const QSize size = PictureSize();
    QRect picture(QPoint(0, 0), size);
    const QRect item = rect();
    if (text().isEmpty())
        picture.moveLeft((item.width() - size.width()) / 2);
    else
        picture.moveLeft(kPictureMargin);
    picture.moveTop((item.height() - size.height()) / 2);
    if (IsDrawnPressed()) picture.translate(kPressedOffset, kPressedOffset);
    return picture;
}

QRect CIconButton::CaptionRect() const {
    QRect caption = rect();
    if (!m_picture.isNull()) caption.setLeft(kPictureMargin + PictureSize().width());
    if (IsDrawnPressed()) caption.translate(kPressedOffset, kPressedOffset);
    return caption;
}

QSize CIconButton::sizeHint() const {
    const QSize picture = PictureSize();
    const QSize textSize = fontMetrics().size(0, text());
    return {kPictureMargin + picture.width() + textSize.width() + 2 * kPictureMargin,
            std::max(picture.height(), textSize.height()) + 2 * kPictureMargin};
}

void CIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    PaintEdge(painter);
    if (!m_picture.isNull()) {
        if (isEnabled()) {
            painter.drawPixmap(PictureRect().topLeft(), m_picture);
        } else {
            QStyleOption option;
            option.initFrom(this);
            painter.drawPixmap(PictureRect().topLeft(),
                               style()->generatedIconPixmap(QIcon::Disabled, m_picture, &option));
        }
    }
    if (!text().isEmpty()) PaintCaption(painter);
    if (hasFocus()) PaintFocusFrame(painter);
}

// A dotted frame inside the edge while the keyboard is on the button, drawn the same in every
// style: without it nothing shows which flat button Enter or Space would press.
void CIconButton::PaintFocusFrame(QPainter& painter) const {
    QPen pen(palette().color(QPalette::ButtonText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(FocusFrameRect());
}

QRect CIconButton::FocusFrameRect() const { return rect().adjusted(2, 2, -3, -3); }

// A one-pixel three-dimensional outline: light on the top and left lines and dark on the
// bottom and right ones for the raised edge, the other way round for the sunken one.
void CIconButton::PaintEdge(QPainter& painter) const {
    const bool pressed = IsDrawnPressed();
    if (!pressed && !m_bMouseOver) return;
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor topLeft = pressed ? shadow : light;
    const QColor bottomRight = pressed ? light : shadow;
    const int width = rect().width();
    const int height = rect().height();
    painter.fillRect(0, 0, width - 1, 1, topLeft);
    painter.fillRect(0, 0, 1, height - 1, topLeft);
    painter.fillRect(width - 1, 0, 1, height, bottomRight);
    painter.fillRect(0, height - 1, width, 1, bottomRight);
}

void CIconButton::PaintCaption(QPainter& painter) const {
    const QRect frame = CaptionRect();
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    if (isEnabled()) {
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(frame, flags, text());
        return;
    }
    // Disabled: an engraved caption, light one pixel right and down, then dark in place.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(frame.translated(1, 1), flags, text());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(frame, flags, text());
}

void CIconButton::SetMouseOver(bool over) {
    if (m_bMouseOver == over) return;
    m_bMouseOver = over;
    update();
}

void CIconButton::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    // A drag that enters the button with the left button held does not light it.
    if ((event->buttons() & Qt::LeftButton) && !m_bMouseOver) return;
    SetMouseOver(rect().contains(event->position().toPoint()));
}

// A quick second click is one more ordinary press, never a double click.
void CIconButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CIconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (QApplication::mouseButtons() & Qt::LeftButton) return;
    SetMouseOver(true);
}

void CIconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    SetMouseOver(false);
}

void CIconButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    SetMouseOver(false);
    update();
}

void CIconButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void CIconButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) SetMouseOver(false);
    if (event->type() == QEvent::PaletteChange) update();
}

}  // namespace kestrova::gui
