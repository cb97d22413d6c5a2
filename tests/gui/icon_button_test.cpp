// The icon button as a person sees it: flat until the mouse is over it, a raised edge then, a
// sunken edge with picture and caption one pixel right and down while pressed, and a quick
// second click counted as a click.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "icon_button.h"
#include "pictures.h"

using kestrova::gui::ButtonPicture;
using kestrova::gui::ButtonPixmap;
using kestrova::gui::CIconButton;

namespace {

// Drives one icon button with hand-made mouse, leave and focus events and checks its geometry, its
// signals and pixels grabbed from its face. A window and button are built before each test
// function and destroyed after it, so no hover or pressed state carries over. SendMouse delivers
// events synchronously, so a test can check the result on the next line. Its buttons argument is
// the state after the event: a press passes LeftButton and a release passes NoButton, while the
// button that changed is worked out from the type and is NoButton for a move.
void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButtons buttons, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

// QtTest finds the private slots through the meta-object and runs them as tests, with init and
// cleanup around each. Q_OBJECT in a source file is why the generated .moc is included at the end.
class IconButtonTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> window_;
    // Owned by window_ as its child widget, so it is valid only between init and cleanup.
    CIconButton* button_ = nullptr;

    // Paints the button afresh in its present state. The tests read the corners (0, 0) and (86,
    // 47), the latter being the last pixel of an 87 by 48 button at a device pixel ratio of 1.
    QImage Face() { return button_->grab().toImage(); }

private slots:
    void init() {
        window_ = std::make_unique<QWidget>();
        window_->resize(200, 100);
        button_ = new CIconButton(QStringLiteral("Scan disk"), window_.get());
        // The expected rectangles and corner pixels in the tests are worked out from this 87 by 48
        // size.
        button_->setGeometry(10, 10, 87, 48);
        button_->SetImages(ButtonPixmap(ButtonPicture::DriveMagnifier, 1.0));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() { window_.reset(); }

    void pictureSitsThreePixelsInAndCentred() {
        const QRect picture = button_->PictureRect();
        QCOMPARE(picture.size(), QSize(32, 32));
        // The picture spans x from 3 to 34, so the caption area starts at 3 + 32 = 35 and takes
        // the remaining 52 pixels. Vertically, (48 - 32) / 2 leaves 8 above the picture.
        QCOMPARE(picture.left(), 3);
        QCOMPARE(picture.top(), (48 - 32) / 2);
        // The caption is centred in what the picture leaves.
        QCOMPARE(button_->CaptionRect(), QRect(35, 0, 87 - 35, 48));
    }

    void flatUntilTheMouseIsOverIt() {
        const QColor face = button_->palette().color(QPalette::Button);
        // The plain face colour in the corner pixel shows that no edge is drawn there.
        QCOMPARE(Face().pixelColor(0, 0).rgb(), face.rgb());
        QVERIFY(!button_->IsMouseOver());

        SendMouse(button_, QEvent::MouseMove, Qt::NoButton, QPoint(40, 20));
        QVERIFY(button_->IsMouseOver());
        const QImage raised = Face();
        // Light at the top left and dark at the bottom right make the raised look; the pressed
        // test expects the two swapped.
        QCOMPARE(raised.pixelColor(0, 0).rgb(), button_->palette().color(QPalette::Light).rgb());
        QCOMPARE(raised.pixelColor(86, 47).rgb(), button_->palette().color(QPalette::Dark).rgb());

        // The hover came from a made-up move, so the leave has to be sent by hand as well.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button_, &leave);
        QVERIFY(!button_->IsMouseOver());
        QCOMPARE(Face().pixelColor(0, 0).rgb(), face.rgb());
    }

    void aDragThatEntersDoesNotLightIt() {
        // The left button is already held during this move, unlike the plain hover move, and that
        // alone must keep the highlight off.
        SendMouse(button_, QEvent::MouseMove, Qt::LeftButton, QPoint(40, 20));
        QVERIFY(!button_->IsMouseOver());
    }

    void pressingSinksTheEdgeAndShiftsPictureAndCaption() {
        // Both rectangles depend on the pressed state, so they are taken at rest for comparison.
        const QRect picture = button_->PictureRect();
        const QRect caption = button_->CaptionRect();
        SendMouse(button_, QEvent::MouseMove, Qt::NoButton, QPoint(40, 20));
        SendMouse(button_, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(40, 20));
        QVERIFY(button_->isDown());
        QCOMPARE(button_->PictureRect(), picture.translated(1, 1));
        QCOMPARE(button_->CaptionRect(), caption.translated(1, 1));
        const QImage sunken = Face();
        QCOMPARE(sunken.pixelColor(0, 0).rgb(), button_->palette().color(QPalette::Dark).rgb());
        QCOMPARE(sunken.pixelColor(86, 47).rgb(), button_->palette().color(QPalette::Light).rgb());

        // Created after the press, so the count of 1 belongs to the release.
        QSignalSpy clicked(button_, &CIconButton::clicked);
        SendMouse(button_, QEvent::MouseButtonRelease, Qt::NoButton, QPoint(40, 20));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(button_->PictureRect(), picture);
        QVERIFY(button_->hasFocus());
    }

    void aQuickSecondClickIsAClick() {
        QSignalSpy clicked(button_, &CIconButton::clicked);
        const QPoint at(40, 20);
        // What the platform delivers for two quick clicks: the second press comes as a double click.
        SendMouse(button_, QEvent::MouseButtonPress, Qt::LeftButton, at);
        SendMouse(button_, QEvent::MouseButtonRelease, Qt::NoButton, at);
        SendMouse(button_, QEvent::MouseButtonDblClick, Qt::LeftButton, at);
        SendMouse(button_, QEvent::MouseButtonRelease, Qt::NoButton, at);
        // Press and release give the first signal, double click and release the second. A button
        // that ignored the double click as a press would stop at 1.
        QCOMPARE(clicked.count(), 2);
    }

    void losingTheFocusDropsTheEdge() {
        button_->setFocus();
        SendMouse(button_, QEvent::MouseMove, Qt::NoButton, QPoint(40, 20));
        QVERIFY(button_->IsMouseOver());
        // The event goes straight to the button and no other widget takes the focus, so this
        // checks the button's own handling of it.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(button_, &focusOut);
        QVERIFY(!button_->IsMouseOver());
        // A further move, one pixel on, lights the button again, so losing the focus does not
        // switch hovering off for good.
        SendMouse(button_, QEvent::MouseMove, Qt::NoButton, QPoint(41, 20));
        QVERIFY(button_->IsMouseOver());
    }

    void withoutCaptionThePictureIsCentred() {
        button_->setText(QString());
        // Integer division gives (87 - 32) / 2 = 27, against 3 with a caption.
        QCOMPARE(button_->PictureRect().left(), (87 - 32) / 2);
    }
};

// Other sources get the test as a plain QObject, since the class is defined in this one. The
// object has no parent, so the caller owns it.
QObject* NewIconButtonTest() { return new IconButtonTest; }

#include "icon_button_test.moc"
