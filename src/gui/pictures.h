// The program's own pictures (SVG under :/pictures), rendered at the sizes the dialogs use:
// 16 x 16 drive types for the disk list, 32 x 32 button pictures, and the application icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "disks/disk_list.h"

namespace kestrova::gui {

enum class ButtonPicture { DrivePlus, PageMagnifier, CheckMark, CirclingArrows, DriveMagnifier, DriveWrite };

// A picture rendered to size x size device-independent pixels, sharp on high-DPI screens;
// a null pixmap when the picture cannot be read.
QPixmap RenderPicture(const QString& name, int size, qreal devicePixelRatio);
QPixmap DrivePicture(DriveType type, qreal devicePixelRatio);
QPixmap ButtonPixmap(ButtonPicture picture, qreal devicePixelRatio);
QIcon ApplicationIcon();

}  // namespace kestrova::gui
