#include "recovery_app.h"

#include "dialog_provider.h"
#include "dlg_main.h"
#include "pictures.h"

namespace kestrova::gui {

CRecoveryApp::CRecoveryApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kestrova"));
    setApplicationVersion(QStringLiteral("1.2"));
    setDesktopFileName(QStringLiteral("kestrova"));
    setWindowIcon(ApplicationIcon());
}

int CRecoveryApp::InitInstance() {
    DialogProvider dialogs;
    CDlgMain dialog(dialogs);
    dialog.exec();
    return 0;
}

}  // namespace kestrova::gui
