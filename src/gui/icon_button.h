// CIconButton: the flat picture button of the main dialog. No border while the mouse is
// elsewhere, a raised edge while it is over the button, a sunken edge with picture and caption
// moved one pixel right and down while pressed, and a dotted frame while it has the focus. The 32 x 32 picture sits 3
// pixels from the left edge, centred from top to bottom; the caption is word-wrapped and centred beside it.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace kestrova::gui {

class CIconButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CIconButton(const QString& caption, QWidget* parent = nullptr);

    // The picture drawn beside the caption; a null pixmap leaves the caption alone.
    void SetImages(const QPixmap& picture);

    // The mouse is over the button (the raised edge shows).
    bool IsMouseOver() const { return m_bMouseOver; }
    // Where the picture and the caption's frame are drawn in the current state.
    QRect PictureRect() const;
    QRect CaptionRect() const;
    // Where the dotted focus frame is drawn while the button has the keyboard focus.
    QRect FocusFrameRect() const;

    QSize sizeHint() const override;

    static constexpr int kPictureMargin = 3;
    static constexpr int kPressedOffset = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetMouseOver(bool over);
    void PaintEdge(QPainter& painter) const;
    void PaintCaption(QPainter& painter) const;
    void PaintFocusFrame(QPainter& painter) const;
    bool IsDrawnPressed() const { return isDown(); }
    QSize PictureSize() const;

    QPixmap m_picture;
    bool m_bMouseOver = false;
};

}  // namespace kestrova::gui
