// MainCommands: the main window's menus and actions, and every command they and the buttons
// run. Each command runs on the one UI thread from start to end; the long ones let the window
// live through the window layer's pump, and a command that would start a second long operation
// from inside that pump is refused. It sees the window through MainView and shows everything
// through the WindowLayer.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "disk_list_model.h"
#include "host/command_environment.h"
#include "recovery/lost_partitions.h"
#include "volume/partition_volume.h"

class QAction;
class QMenu;
class QMenuBar;

namespace kestrova {
class FoundFileIndex;
class RecoverySession;
}  // namespace kestrova

namespace kestrova::gui {

class MainView;
class WindowLayer;

class MainCommands {
public:
    // The rows an image file opens as (the file itself, or one per partition in it).
    using ImageFileOpener = std::function<Result<std::vector<DiskListRow>>(const std::string& path)>;

    MainCommands(MainView& view, WindowLayer& window, RecoverySession& session);
    MainCommands(const MainCommands&) = delete;
    MainCommands& operator=(const MainCommands&) = delete;

    ImageFileOpener openImageFile;
    // The room left on a folder's disk, which Create image checks before it starts.
    FreeSpaceQuery folderFreeBytes = FreeBytesForCaller;

    // The File, Scan and Help menus, the shortcuts without a menu item and the file list's
    // context menu, each action wired to its command; Refresh lists the window's disks again.
    void CreateMenus(QMenuBar& menuBar);
    void CreateShortcuts(const std::function<void()>& refreshDisks);
    QMenu* fileListMenu() const { return m_fileListMenu; }

    // --- the commands ---
    void OnCreateImage();
    // "Create rescue image...": an image of a failing disk, read around what can't be read.
    void OnCreateRescueImage();
    void OnWriteImage();
    void OnScanDisk();
    void OnFindFile();
    // Scan > Deep scan...: the scan, then the volume's free space read once more.
    void OnDeepScan();
    void OnRestoreFile();
    // "Restore all...": every listed row into a chosen folder, with their folders and names.
    void OnRestoreAll();
    // "Export list...": the list as CSV, or JSON when the chosen name ends in ".json".
    void OnExportList();
    // File > "Save scan..." and "Open scan...": the listed rows kept in a scan file, and listed
    // again from one once its volume is found unchanged.
    void OnSaveScan();
    void OnOpenScan();
    void OnOpenImageFile();
    // File > "Search for lost partitions...": the thorough search of the selected disk, whose
    // finds join the list under it as "disk.img@START".
    void OnSearchLostPartitions();
    void OnAbout();
    // Help's pages: what the scans do and what the condition means; the keys.
    void OnGettingStarted();
    void OnKeyboardShortcuts();
    QString KeyboardShortcutsText() const;

    // A whole disk just selected, an image file or a device a command has opened: the quick
    // search for lost volumes, once per disk, its finds listed under it.
    void QuickSearchSelectedDisk();
    // The found volumes of the disk as rows under it, each once.
    void ListFoundVolumes(const std::string& disk, const LostVolumes& found);
    // Opens an image file (or device) as disk rows and selects the first volume it can scan.
    void OpenImagePath(const QString& path);
    // The file system of an opened image's row: its partition's, or read from its head; "" when
    // none that a scan reads.
    std::string ImageRowFileSystem(const std::string& path,
                                   const std::optional<std::vector<PartitionVolume>>& partitions);

    // True while a long operation runs (a command that would start another is refused).
    bool IsLongCommandRunning() const;
    // Refuses a command that would start a long operation while one runs; true when refused.
    bool RefuseWhileBusy();
    // Whether the window may close now: no command runs, and the user lets a scan's rows go.
    bool MayClose();

private:
    // Marks a long command for its whole length, names it in the progress dialog's title bar
    // and, on the way out, shows the rows it left.
    class LongCommandScope {
    public:
        LongCommandScope(MainCommands& commands, const QString& name);
        ~LongCommandScope();
        LongCommandScope(const LongCommandScope&) = delete;
        LongCommandScope& operator=(const LongCommandScope&) = delete;

    private:
        MainCommands& commands_;
    };

    // Scan and Find file on a whole disk: its partitions and their file systems, so the user
    // picks one; true when shown.
    bool RefuseWholeDisk(const std::optional<std::string>& disk);
    // Runs one of the scan commands (Scan disk, Deep scan, Find file) and then says what it
    // found: a plain scan that listed nothing offers the deep scan, a volume no reader reads
    // offers the search for lost partitions, and the count goes to a box or the status line.
    void RunScanCommand(const QString& name, const std::function<void()>& scan, bool plain);
    // After a scan: the count message, in a box when the scan took long or listed nothing (the
    // user may have walked away), on the status line otherwise.
    void TellScanCount(bool offerDeepScan);
    // The newest modification date among the rows, where the date pickers open.
    static QDate NewestRowDate(const FoundFileIndex& rows);
    void TellRestored(const FoundFile& file, const QString& path);
    // A batch restore into the folder it asked for has ended: the link opens that folder.
    void OfferRestoredFolder(CommandOutcome outcome);
    // The last restore's line and link go when the next command starts.
    void ForgetRestore();
    void ConnectCommand(QAction* action, void (MainCommands::*handler)());

    MainView& m_view;
    WindowLayer& m_window;
    RecoverySession& m_session;
    QMenu* m_fileListMenu = nullptr;
    bool m_bLongCommand = false;
    // The disks the quick search has read, so that selecting one again reads nothing.
    std::set<std::string> m_quickSearched;
    // The devices a command has opened (the user gave the access, the disk answered), and those
    // a rescue image was made of: a failing disk is read only when the user asks.
    std::set<std::string> m_openedDevices;
    std::set<std::string> m_failingDevices;
    std::chrono::steady_clock::time_point m_scanStarted{};
};

}  // namespace kestrova::gui
