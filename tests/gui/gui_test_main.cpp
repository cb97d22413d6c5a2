// Runs the window's QtTest classes; with a class name as the first argument, only that one.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

QObject* NewIconButtonTest();
QObject* NewMainDialogTest();
QObject* NewImageCommandsTest();
QObject* NewBatchCommandsTest();
QObject* NewWindowTest();
QObject* NewKeyboardAndCloseTest();
QObject* NewLostPartitionsWindowTest();
QObject* NewPanesTest();
QObject* NewDiskWatchTest();
QObject* NewAppIdentityTest();
QObject* NewDeadEndsTest();
QObject* NewListOrderTest();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Settings and folders of the tests' own, never a real user's (the last folder used, the
    // window's layout).
    QStandardPaths::setTestModeEnabled(true);
    const std::vector<std::pair<const char*, std::function<QObject*()>>> classes = {
        {"IconButtonTest", NewIconButtonTest},
        {"MainDialogTest", NewMainDialogTest},
        {"ImageCommandsTest", NewImageCommandsTest},
        {"BatchCommandsTest", NewBatchCommandsTest},
        {"WindowTest", NewWindowTest},
        {"KeyboardAndCloseTest", NewKeyboardAndCloseTest},
        {"LostPartitionsWindowTest", NewLostPartitionsWindowTest},
        {"PanesTest", NewPanesTest},
        {"DiskWatchTest", NewDiskWatchTest},
        {"AppIdentityTest", NewAppIdentityTest},
        {"DeadEndsTest", NewDeadEndsTest},
        {"ListOrderTest", NewListOrderTest},
    };
    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    // Test classes run side by side, one process each: each keeps its settings to itself.
    if (only != nullptr)
        QCoreApplication::setApplicationName(QStringLiteral("kestrova-gui-tests-") + QString::fromLatin1(only));
    // The deep scans' own scan files of an earlier run go (each class has its data folder too).
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         QCoreApplication::applicationName() + QStringLiteral("/scans"))
        .removeRecursively();
    // The rest goes to QtTest (test function names, -o, -v2...).
    QStringList arguments = {QString::fromLocal8Bit(argv[0])};
    for (int at = only != nullptr ? 2 : 1; at < argc; ++at) arguments << QString::fromLocal8Bit(argv[at]);
    int status = 0;
    for (const auto& [name, make] : classes) {
        if (only != nullptr && std::strcmp(only, name) != 0) continue;
        std::unique_ptr<QObject> test(make());
        status |= QTest::qExec(test.get(), arguments);
    }
    return status;
}
