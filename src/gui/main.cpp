#include <QCoreApplication>

#include "disks/udisks_broker.h"
#include "recovery_app.h"

int main(int argc, char** argv) {
    kestrova::gui::CRecoveryApp app(argc, argv);
    // While the desktop's password prompt is up, the window keeps drawing but takes no clicks.
    kestrova::UdisksBrokerOptions options;
    options.whileWaiting = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    kestrova::InstallDeviceBroker(std::make_shared<kestrova::UdisksBroker>(std::move(options)));
    return app.InitInstance();
}
