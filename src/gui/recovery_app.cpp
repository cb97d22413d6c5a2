#include "recovery_app.h"

#include <QTimer>

#include "dialog_provider.h"
#include "disk_watch.h"
#include "dlg_main.h"
#include "pictures.h"

namespace kestrova::gui {

CRecoveryApp::CRecoveryApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kestrova"));
    // Where QSettings keeps the window's layout: ~/.config/kestrova/kestrova.conf.
    setOrganizationName(QStringLiteral("kestrova"));
    setApplicationVersion(QStringLiteral("1.2"));
    setDesktopFileName(QStringLiteral("kestrova"));
    setWindowIcon(ApplicationIcon());
}

int CRecoveryApp::InitInstance() {
    DialogProvider dialogs;
    CDlgMain dialog(dialogs);
    dialog.RestoreLayout();
    // A stick plugged in or pulled out shows in the list at once, the selection kept.
    DiskWatch watch;
    QObject::connect(&watch, &DiskWatch::DisksChanged, &dialog, &CDlgMain::OnDisksChanged);
    const QStringList files = CommandLineFiles(arguments());
    // Queued, so that a message box about a file that can't be opened has the window under it.
    QTimer::singleShot(0, &dialog, [&dialog, files] { OpenCommandLineFiles(dialog, files); });
    dialog.exec();
    return 0;
}

QStringList CommandLineFiles(const QStringList& arguments) {
    QStringList files;
    for (qsizetype at = 1; at < arguments.size(); ++at)
        if (!arguments[at].startsWith(QLatin1Char('-'))) files << arguments[at];
    return files;
}

void OpenCommandLineFiles(CDlgMain& dialog, const QStringList& files) {
    for (const QString& file : files) dialog.OpenImagePath(file);
}

}  // namespace kestrova::gui
