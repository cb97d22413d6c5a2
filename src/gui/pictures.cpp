#include "pictures.h"

#include <QPainter>
#include <QSvgRenderer>

// The resource file is compiled into the static library; a call from here keeps the linker
// from dropping it, whoever links the library.
static void InitPictureResources() { Q_INIT_RESOURCE(kestrova); }

namespace kestrova::gui {

namespace {

QString DriveFile(DriveType type) {
    switch (type) {
        case DriveType::Removable:
            return QStringLiteral("disk_removable.svg");
        case DriveType::Remote:
            return QStringLiteral("disk_network.svg");
        case DriveType::CdRom:
            return QStringLiteral("disk_cdrom.svg");
        // Fixed shares the last return with any value outside the enumeration, so there is a file
        // name for every input.
        case DriveType::Fixed:
            break;
    }
    return QStringLiteral("disk_fixed.svg");
}

QString ButtonFile(ButtonPicture picture) {
    switch (picture) {
        case ButtonPicture::DrivePlus:
            return QStringLiteral("drive_plus.svg");
        case ButtonPicture::PageMagnifier:
            return QStringLiteral("page_magnifier.svg");
        case ButtonPicture::CheckMark:
            return QStringLiteral("check_mark.svg");
        case ButtonPicture::CirclingArrows:
            return QStringLiteral("circling_arrows.svg");
        case ButtonPicture::DriveMagnifier:
            return QStringLiteral("drive_magnifier.svg");
        case ButtonPicture::DriveWrite:
            break;
    }
    return QStringLiteral("drive_write.svg");
}

}  // namespace

QPixmap RenderPicture(const QString& name, int size, qreal devicePixelRatio) {
    InitPictureResources();
    QSvgRenderer renderer(QStringLiteral(":/pictures/") + name);
    if (!renderer.isValid()) return {};
    // The pixmap is sized in real pixels: size 16 at a ratio of 1.5 gives 24.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // Painting must end before the pixmap is changed and returned.
    painter.end();
    // With the ratio set, those 24 pixels are laid out as 16 device-independent ones.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap DrivePicture(DriveType type, qreal devicePixelRatio) {
    return RenderPicture(DriveFile(type), 16, devicePixelRatio);
}

QPixmap ButtonPixmap(ButtonPicture picture, qreal devicePixelRatio) {
    return RenderPicture(ButtonFile(picture), 32, devicePixelRatio);
}

QIcon ApplicationIcon() {
    QIcon icon;
    // At a ratio of 1.0 each size is in real pixels, and QIcon chooses among them for the size
    // asked of it.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(RenderPicture(QStringLiteral("kestrova.svg"), size, 1.0));
    return icon;
}

}  // namespace kestrova::gui
