// CDlgAbout: "About Kestrova", the program's icon and "Kestrova File Recovery 1.2" in a group
// box on the window colour, and OK.
#pragma once

#include <QDialog>

namespace kestrova::gui {

class CDlgAbout : public QDialog {
    Q_OBJECT

public:
    explicit CDlgAbout(QWidget* parent = nullptr);
};

}  // namespace kestrova::gui
