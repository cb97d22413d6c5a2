// The main window's menus and shortcuts, the frame every long command runs in, closing the
// window, and the Help menu's pages.
#include "main_commands.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QWidget>

#include "dlg_about.h"
#include "main_view.h"
#include "recovery/output_safety.h"
#include "recovery/session.h"
#include "volume/volume_name.h"
#include "window_layer.h"

namespace kestrova::gui {

namespace {

const QString kGettingStarted = QStringLiteral(
    "Select the disk or memory card the files were on, or open an image of it (File > Open image file). "
    "Then:\n\n"
    "Scan disk reads the volume's folders for deleted entries. It is quick and keeps names and folders.\n\n"
    "Deep scan also reads the volume's free space: files of a previous format (a card formatted in the "
    "camera), lost folders, and files known by their contents, such as photos, which come without their "
    "names.\n\n"
    "Find file scans for the names you give.\n\n"
    "Search for lost partitions (File menu) finds volumes whose partition table is gone; they are listed "
    "under their disk.\n\n"
    "Restore the files onto another disk, never onto the one they were on.\n\n"
    "Condition is the share of a file's clusters that are still free. 100% (green): it should restore as it "
    "was. 1% to 99% (amber): part of it may hold other files' data now. 0% (red): the restored file is "
    "almost certainly not the original.");

}  // namespace

MainCommands::MainCommands(MainView& view, WindowLayer& window, RecoverySession& session)
    : m_view(view), m_window(window), m_session(session) {
    // A device a command of the user's opened has given its access and answered its reads: the
    // quick search may read it again when it is selected. One never opened is left alone, as
    // opening it may ask for a password.
    m_session.openVolume = [this, open = m_session.openVolume](const std::string& path) {
        auto volume = open(path);
        const std::string file = ParseVolumeName(path).file;
        if (volume.ok() && m_bLongCommand && file.starts_with("/dev/")) m_openedDevices.insert(file);
        return volume;
    };
    // A deep scan keeps itself in the user's data folder (~/.local/share/kestrova/scans), never on
    // the volume it reads.
    m_session.deepScanFile = [](const std::string& volume) -> std::optional<std::string> {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/scans");
        if (!QDir().mkpath(folder)) return std::nullopt;
        const std::string place = QFile::encodeName(folder).toStdString();
        if (WritesOntoVolume(place, volume)) return std::nullopt;
        const QString name =
            QFileInfo(QFile::decodeName(QByteArray::fromStdString(ParseVolumeName(volume).file))).fileName() +
            QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-HHmmss")) + QStringLiteral(".kscan");
        return QFile::encodeName(folder + QLatin1Char('/') + name).toStdString();
    };
}

void MainCommands::ConnectCommand(QAction* action, void (MainCommands::*handler)()) {
    QObject::connect(action, &QAction::triggered, &m_view.Window(), [this, handler] { (this->*handler)(); });
}

void MainCommands::CreateMenus(QMenuBar& menuBar) {
    QWidget& window = m_view.Window();
    auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& keys,
                      void (MainCommands::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        if (!keys.isEmpty()) action->setShortcut(keys);
        ConnectCommand(action, handler);
        return action;
    };
    // Each menu holds its original items first, in their order, and what Kestrova adds after them.
    QMenu* file = menuBar.addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    add(file, "actionCreateImage", QStringLiteral("&Create image..."), QKeySequence(Qt::CTRL | Qt::Key_I),
        &MainCommands::OnCreateImage);
    add(file, "actionRecoverImage", QStringLiteral("Recover &image..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
        &MainCommands::OnWriteImage);
    file->addSeparator();
    add(file, "actionRecoverFile", QStringLiteral("Recover &file..."), QKeySequence(Qt::CTRL | Qt::Key_S),
        &MainCommands::OnRestoreFile);
    file->addSeparator();
    // Image files are volumes too: on Linux people recover from images as often as from devices.
    add(file, "actionOpenImageFile", QStringLiteral("&Open image file..."), QKeySequence::Open,
        &MainCommands::OnOpenImageFile);
    add(file, "actionCreateRescueImage", QStringLiteral("Create r&escue image..."), {},
        &MainCommands::OnCreateRescueImage);
    add(file, "actionRestoreAll", QStringLiteral("Restore &all..."), {}, &MainCommands::OnRestoreAll);
    add(file, "actionExportList", QStringLiteral("Export &list..."), {}, &MainCommands::OnExportList);
    add(file, "actionSaveScan", QStringLiteral("Sa&ve scan..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        &MainCommands::OnSaveScan);
    add(file, "actionOpenScan", QStringLiteral("Open sca&n..."), {}, &MainCommands::OnOpenScan);
    add(file, "actionSearchLostPartitions", QStringLiteral("Search for lost &partitions..."), {},
        &MainCommands::OnSearchLostPartitions);
    // Exit closes the menu, as the original order has it, after what Kestrova adds.
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("actionExit"));
    QObject::connect(exit, &QAction::triggered, &window, [&window] {
        if (auto* dialog = qobject_cast<QDialog*>(&window))
            dialog->accept();
        else
            window.close();
    });

    QMenu* scan = menuBar.addMenu(QStringLiteral("&Scan"));
    scan->setObjectName(QStringLiteral("menuScan"));
    add(scan, "actionStartScanning", QStringLiteral("&Start scanning"), QKeySequence(Qt::CTRL | Qt::Key_D),
        &MainCommands::OnScanDisk);
    add(scan, "actionFindSpecifiedFile", QStringLiteral("&Find specified file..."), QKeySequence(Qt::CTRL | Qt::Key_F),
        &MainCommands::OnFindFile);
    scan->addSeparator();
    add(scan, "actionDeepScan", QStringLiteral("&Deep scan..."), {}, &MainCommands::OnDeepScan);

    // View, between Scan and Help, is added by the window with the panes it opens.
    QMenu* help = menuBar.addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    add(help, "actionAbout", QStringLiteral("&About..."), {}, &MainCommands::OnAbout);
    help->addSeparator();
    add(help, "actionGettingStarted", QStringLiteral("&Getting started..."), QKeySequence::HelpContents,
        &MainCommands::OnGettingStarted);
    add(help, "actionKeyboardShortcuts", QStringLiteral("&Keyboard shortcuts..."), {},
        &MainCommands::OnKeyboardShortcuts);

    m_fileListMenu = new QMenu(&window);
    m_fileListMenu->setObjectName(QStringLiteral("fileListMenu"));
    add(m_fileListMenu, "actionContextRestore", QStringLiteral("Recover &file..."), {}, &MainCommands::OnRestoreFile);
}

void MainCommands::CreateShortcuts(const std::function<void()>& refreshDisks) {
    QWidget& window = m_view.Window();
    // Refresh has a button but no menu item in the original; F5 reaches it from anywhere.
    auto* refresh = new QAction(QStringLiteral("Refresh"), &window);
    refresh->setObjectName(QStringLiteral("actionRefresh"));
    refresh->setShortcut(QKeySequence::Refresh);
    QObject::connect(refresh, &QAction::triggered, &window, refreshDisks);
    window.addAction(refresh);
    // The filter bar's Clear from anywhere in the window.
    auto* clearFilter = new QAction(QStringLiteral("Clear filter"), &window);
    clearFilter->setObjectName(QStringLiteral("actionClearFilter"));
    clearFilter->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    QObject::connect(clearFilter, &QAction::triggered, &window, [this] { m_view.ClearFilter(); });
    window.addAction(clearFilter);
}

MainCommands::LongCommandScope::LongCommandScope(MainCommands& commands, const QString& name) : commands_(commands) {
    commands_.m_bLongCommand = true;
    // The command has the volume to itself: no preview reads it meanwhile.
    commands_.m_view.ClearPreview();
    commands_.m_window.BeginCommand(name);
}

MainCommands::LongCommandScope::~LongCommandScope() {
    commands_.m_bLongCommand = false;
    commands_.m_window.FlushFoundFiles(true);
    commands_.m_view.ShowCommandEnd();
}

bool MainCommands::IsLongCommandRunning() const { return m_bLongCommand || m_session.IsBusy(); }

bool MainCommands::RefuseWhileBusy() {
    if (!IsLongCommandRunning()) return false;
    // No box: a modal box inside the running operation's pump would stall it. The progress
    // dialog comes to the front, so the user sees what is still running.
    QApplication::beep();
    m_window.RaiseProgress();
    return true;
}

bool MainCommands::MayClose() {
    // Exit, the close box and Alt+F4 while a command runs inside the pump: the command's own
    // Cancel comes first, and Write image can't be stopped half way at all.
    if (RefuseWhileBusy()) return false;
    // A scan of a large disk may have taken hours; its rows go with the window.
    const std::size_t rows = m_session.foundFiles().size();
    if (rows == 0) return true;
    const QString text =
        rows == 1 ? QStringLiteral("Close Kestrova? The 1 deleted file found will have to be found again.")
                  : QStringLiteral("Close Kestrova? The %1 deleted files found will have to be found again.").arg(rows);
    return m_window.Ask(QStringLiteral("Confirmation"), text, BoxIcon::Warning, DefaultAnswer::No);
}

void MainCommands::OnAbout() {
    CDlgAbout about(&m_view.Window());
    m_window.RunModal(about);
}

QString MainCommands::KeyboardShortcutsText() const {
    QStringList lines;
    // The menus' commands and the window's own shortcuts, in the order they were made, read
    // from the actions so that the list stays true when a shortcut changes.
    for (const QAction* action : m_view.Window().findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        QString name = action->text().remove(QLatin1Char('&'));
        if (name.endsWith(QStringLiteral("..."))) name.chop(3);
        lines << action->shortcut().toString(QKeySequence::NativeText) + QStringLiteral("\t") + name;
    }
    lines << QStringLiteral("Enter\tScan the selected disk, or restore the selected file")
          << QStringLiteral("Double-click\tThe same as Enter")
          << QStringLiteral("Menu or Shift+F10\tThe selected file's menu")
          << QStringLiteral("Tab\tThe next list or control");
    return lines.join(QLatin1Char('\n'));
}

void MainCommands::OnGettingStarted() {
    m_window.Tell(QStringLiteral("Getting started"), kGettingStarted, BoxIcon::Information);
}

void MainCommands::OnKeyboardShortcuts() {
    m_window.Tell(QStringLiteral("Keyboard shortcuts"), KeyboardShortcutsText(), BoxIcon::Information);
}

}  // namespace kestrova::gui
