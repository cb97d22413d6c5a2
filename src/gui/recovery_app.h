// CRecoveryApp: the application object. It runs the main dialog modally; when the dialog
// closes, the program ends.
#pragma once

#include <QApplication>
#include <QStringList>

namespace kestrova::gui {

class CRecoveryApp : public QApplication {
    Q_OBJECT

public:
    CRecoveryApp(int& argc, char** argv);

    // Shows CDlgMain and runs it until it closes; answers the process's exit status. Image
    // files named on the command line ("kestrova disk.img", a file manager's "Open with") open
    // once the window shows, as if dropped on it.
    int InitInstance();
};

class CDlgMain;

// The files named by the arguments after the program's name; options ("-x") are not files.
QStringList CommandLineFiles(const QStringList& arguments);
// Opens each as a disk row of the main dialog, as a dropped file opens.
void OpenCommandLineFiles(CDlgMain& dialog, const QStringList& files);

}  // namespace kestrova::gui
