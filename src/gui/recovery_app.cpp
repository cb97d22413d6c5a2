#include "recovery_app.h"

#include <QTimer>

#include "disks/udisks_broker.h"

#include "app_identity.h"
#include "dialog_provider.h"
#include "disk_watch.h"
#include "dlg_main.h"
#include "pictures.h"

namespace kestrova::gui {

CRecoveryApp::CRecoveryApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(kApplicationName));
    setOrganizationName(QString::fromLatin1(kApplicationName));
    setApplicationVersion(QStringLiteral(KESTROVA_VERSION));
    setDesktopFileName(QString::fromLatin1(kDesktopFileId));
    setWindowIcon(ApplicationIcon());
}

namespace {

// A device the user can't open is asked of udisks2, which has polkit show the desktop's
// password prompt; meanwhile the window keeps drawing, takes no clicks and says what it waits for.
void InstallDeviceAccess(CDlgMain& dialog) {
    UdisksBrokerOptions options;
    options.whileWaiting = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    options.beforeAsking = [&dialog](const std::string& devicePath) { dialog.ShowAccessQuestion(devicePath); };
    options.afterAsking = [&dialog] { dialog.ShowAccessQuestion(std::nullopt); };
    InstallDeviceBroker(std::make_shared<UdisksBroker>(std::move(options)));
}

}  // namespace

int CRecoveryApp::InitInstance() {
    DialogProvider dialogs;
    CDlgMain dialog(dialogs);
    InstallDeviceAccess(dialog);
    // The broker speaks to the dialog: it goes first.
    struct Uninstall {
        ~Uninstall() { InstallDeviceBroker(nullptr); }
    } uninstall;
    dialog.FitFirstWindowToScreen();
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
    for (const QString& file : files) dialog.commands().OpenImagePath(file);
}

}  // namespace kestrova::gui
