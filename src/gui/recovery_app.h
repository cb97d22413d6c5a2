// CRecoveryApp: the application object. It runs the main dialog modally; when the dialog
// closes, the program ends.
#pragma once

#include <QApplication>

namespace kestrova::gui {

class CRecoveryApp : public QApplication {
    Q_OBJECT

public:
    CRecoveryApp(int& argc, char** argv);

    // Shows CDlgMain and runs it until it closes; answers the process's exit status.
    int InitInstance();
};

}  // namespace kestrova::gui
