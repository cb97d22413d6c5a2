// CDlgMain: the main dialog "Kestrova File Recovery". The disk list on the left, the recovered
// files on the right, the six picture buttons and the menus; every command is one of its
// handlers. It is the session's window layer (RecoveryHost): rows, progress, pumping and the
// four message-box forms all go through it, and its modal pieces through a DialogProvider.
#pragma once

#include <QDate>
#include <QDialog>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialog_provider.h"
#include "disk_list_model.h"
#include "folder_tree_model.h"
#include "found_file_model.h"
#include "host/recovery_host.h"
#include "recovery/lost_partitions.h"
#include "recovery/session.h"
#include "thumbnail_model.h"
#include "volume/partition_volume.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QMenuBar;
class QSplitter;
class QTableView;
class QTreeView;

namespace kestrova::gui {

class CDlgScan;
class CIconButton;
class FilterBar;
class PreviewPane;

// The open dialog's filters for image files: the Part's own first, then the other usual
// endings of raw disk images, then every file.
QString ImageFileFilters();

class CDlgMain : public QDialog, public RecoveryHost {
    Q_OBJECT

public:
    // The machine's volumes, in the order the disk list shows them.
    using DiskLister = std::function<std::vector<DiskListRow>()>;
    // The rows an image file opens as (the file itself, or one per partition in it).
    using ImageFileOpener = std::function<Result<std::vector<DiskListRow>>(const std::string& path)>;

    explicit CDlgMain(DialogProvider& dialogs, QWidget* parent = nullptr);
    CDlgMain(DialogProvider& dialogs, DiskLister lister, QWidget* parent = nullptr);
    ~CDlgMain() override;

    RecoverySession& session() { return m_session; }
    ImageFileOpener openImageFile;
    // The room left on a folder's disk, which Create image checks before it starts.
    FreeSpaceQuery folderFreeBytes = FreeBytesForCaller;

    // The folder a first restore suggests when no folder has been used yet and it is not on
    // the scanned volume; made only when the user takes it. Empty: none.
    QString recoveredFolder;

    // --- commands ---
    void OnCreateImage();
    // "Create rescue image...": an image of a failing disk, read around what can't be read.
    void OnCreateRescueImage();
    void OnWriteImage();
    void OnRefresh();
    // A disk came, went or changed (udisks2 said so): the list is read again and the selected
    // disk stays selected while it is there. Refresh, by contrast, clears the selection.
    void OnDisksChanged();
    void OnScanDisk();
    void OnFindFile();
    // Scan > Deep scan...: the scan, then the free space of a FAT or exFAT volume read once more
    // for orphaned folders.
    void OnDeepScan();
    void OnRestoreFile();
    // "Restore all...": every listed row into a chosen folder, with their folders and names.
    void OnRestoreAll();
    // "Export list...": the list as CSV, or JSON when the chosen name ends in ".json".
    void OnExportList();
    void OnOpenImageFile();
    // File > "Search for lost partitions...": the thorough search of the selected disk, whose
    // finds join the list under it as "disk.img@START".
    void OnSearchLostPartitions();
    // A whole-disk image just selected: the quick search for lost volumes, once per image, its
    // finds listed under it.
    void QuickSearchSelectedImage();
    // The found volumes of the disk as rows under it, each once.
    void ListFoundVolumes(const std::string& disk, const LostVolumes& found);
    // The table entries of loop devices that have no partition devices, as rows after each.
    static void AddTableRowsOfLoopDevices(std::vector<DiskListRow>& rows);
    // Selects the disk list's row of this path, when it is listed.
    void SelectDiskPath(const std::string& path);
    // The file system of an opened image's row: its partition's, or read from its head; "" when
    // none that a scan reads.
    std::string ImageRowFileSystem(const std::string& path,
                                   const std::optional<std::vector<PartitionVolume>>& partitions);
    // Opens an image file (or device) as disk rows and selects the first volume it can scan.
    void OpenImagePath(const QString& path);
    void OnAbout();
    // Help's pages: what the scans do and what the condition means; the keys.
    void OnGettingStarted();
    void OnKeyboardShortcuts();
    QString KeyboardShortcutsText() const;

    // --- RecoveryHost ---
    void ClearFoundFiles() override;
    void AddFoundFile(const RowView& file) override;
    void FoundFilesUpdated() override;
    void ShowProgress(bool show) override;
    void SetProgressPos(int position) override;
    void PumpMessages() override;
    void SetProgressDetail(const std::u16string& detail) override;
    void SetProgressBytes(std::uint64_t done, std::uint64_t total) override;
    void ShowMessage(MessageForm form, const std::u16string& text) override;
    void ShowCountMessage(const std::u16string& text, std::int64_t rows, bool cancelled) override;
    std::u16string DescribeVolume(const std::string& volumePath) const override;
    void ShowLastError(int errorCode) override;
    bool AskConfirmation(const std::u16string& text) override;
    bool AskConfirmationDefaultNo(const std::u16string& text) override;
    std::optional<std::string> AskSaveFileName(const std::u16string& suggestedName) override;
    std::optional<std::string> AskFolder(const std::u16string& title) override;
    std::optional<std::string> AskImageFile() override;

    // The selections every volume command takes: the disk row's path, the file row's index.
    std::optional<std::string> SelectedDisk() const;
    std::optional<std::size_t> SelectedFileRow() const;
    // Every selected file row, as rows of the session's index in list order.
    std::vector<std::size_t> SelectedFileRows() const;
    // The line under the lists: "N of M rows shown", the volume they were scanned from, then the
    // Find text, the filter's summary and the volume's notes.
    QString StatusText() const;
    // While udisks2 waits for the user's password to open a device, the status line says so;
    // nothing when the answer has come.
    void ShowAccessQuestion(const std::optional<std::string>& devicePath);
    // The rows the list shows (after the filter bar and the folder tree), as rows of the
    // session's index in list order.
    std::vector<std::size_t> ShownFileRows() const;
    // The folder chosen in the folder tree, in the rows' own form; nothing when none is.
    std::optional<QString> ChosenFolder() const { return m_chosenFolder; }
    // Shows the preview pane or the folder tree (View menu), or hides it.
    void ShowPreviewPane(bool show);
    void ShowFolderTree(bool show);
    // View > "Thumbnails": the grid of the shown picture rows in the file list's place.
    void ShowThumbnails(bool show);
    // The splitters' places from the user's settings, and back: the application's window
    // remembers them between runs; a window made by a test keeps its own.
    void RestoreLayout();
    // The application's first window: the Part's size cut to the screen it opens on.
    void FitFirstWindowToScreen();
    void SaveLayout() const;
    void ShowNote(const std::u16string& text) override;
    // The progress dialog, once a long operation has created it.
    CDlgScan* progressDialog() const { return g_pDlgScan.get(); }
    // True while a long operation runs (a command that would start another is refused).
    bool IsLongCommandRunning() const;

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class LongCommandScope;

    void CreateMenus(QMenuBar* menuBar);
    void CreateLists(QWidget* client);
    // The panes around the lists: the filter bar and the preview pane beside the file list, the
    // folder tree below the disk list, each list kept in its splitter's first slot.
    void CreatePanes(QWidget* client);
    void CreateViewMenu(QMenuBar* menuBar);
    // Puts the lists (and the filter bar) where their splitters' slots are.
    void PlaceListsInSlots();
    void ApplyRowFilter();
    void OnFileSelectionChanged();
    void OnFolderChosen();
    // The grid's selection is the list's: every command reads the list's.
    void OnThumbnailSelectionChanged();
    // The grid's rows follow the list's (after a filter change or a scan).
    void RefreshThumbnails();
    // The tree of the listed rows' folders, made again when the rows have changed.
    void RebuildFolderTree();
    void CreateButtons(QWidget* client);
    void CreateShortcuts();
    void SetButtonTips();
    // Places the controls for the client area's size: the Part's layout at the Part's size;
    // a larger window gives the lists the room, the right-hand buttons stay at the right edge.
    void LayOutClient(QSize size);
    void UpdateStatusLine();
    // Fits the file list's columns to the list's width: on the first showing, and as the window
    // changes size while they still fill the list.
    void FitFileColumns();
    // Scan and Find file on a whole disk: its partitions and their file systems, so the user
    // picks one; true when shown.
    bool RefuseWholeDisk(const std::optional<std::string>& disk);
    void ShowFileListMenu(const QPoint& position);
    void ConnectCommand(QAction* action, void (CDlgMain::*handler)());
    void ListDisks();
    void RecordDriveSizes();
    // Refuses a command that would start a long operation while one runs; true when refused.
    bool RefuseWhileBusy();
    // Shows the rows the scan has added since the last time, when it is time to.
    void FlushFoundFiles(bool force);
    void EndOfCommand();
    // Where a Save dialog or folder chooser opens: the folder last used, else recoveredFolder,
    // never one on the scanned volume; made: created for this dialog only.
    struct StartFolder {
        QString path;
        bool made = false;
    };
    StartFolder ChooseStartFolder() const;
    // Keeps the chosen folder as the last used, and takes away a start folder made for nothing.
    void EndStartFolder(const StartFolder& start, const std::optional<QString>& chosen,
                        const std::optional<QString>& chosenFolder);
    void TellRestored(const FoundFile& file, const QString& path);
    // A batch restore into the folder it asked for has ended: the link opens that folder.
    void OfferRestoredFolder(CommandOutcome outcome);
    // The last restore's line and link go when the next command starts.
    void ForgetRestore();
    std::optional<QString> AskSaveFileNameInStartFolder(const QString& suggestedName, const QString& filter);
    // Runs one of the scan commands (Scan disk, Deep scan, Find file) and then says what it
    // found: a plain scan that listed nothing offers the deep scan, a volume no reader reads
    // offers the search for lost partitions, and the count goes to a box or the status line.
    void RunScanCommand(const QString& name, const std::function<void()>& scan, bool plain);
    // After a scan: the count message kept by ShowCountMessage, in a box when the scan took
    // long or listed nothing (the user may have walked away), on the status line otherwise.
    void TellScanCount(bool offerDeepScan);
    // The newest modification date among the rows, where the date pickers open.
    static QDate NewestRowDate(const FoundFileIndex& rows);
    // After a scan: a Cancel during it stays on the status line with its rows.
    void RememberScanCancel();
    // Asks before the window closes with a scan's rows in the list; true to close.
    bool ConfirmClose();
    // Enter on the file list restores the selected row, as a double-click does.
    bool RestoreOnEnter();

    DialogProvider& m_dialogs;
    DiskLister m_diskLister;
    RecoverySession m_session;
    // Every listed volume's sizes by path; Create image scales its progress by the capacity.
    DriveSizeMap m_driveSizes;

    DiskListModel m_diskModel;
    FoundFileModel m_fileModel;
    FolderTreeModel m_folderModel;
    ThumbnailModel m_thumbnailModel;
    QTableView* m_listDisks = nullptr;
    QTableView* m_listFiles = nullptr;
    QWidget* m_client = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_openFolderLink = nullptr;           // "Open folder" beside the status line after a restore
    std::optional<std::string> m_accessQuestion;  // the device udisks2 is asked to open
    QMenu* m_fileListMenu = nullptr;
    CIconButton* m_btnCreateImage = nullptr;
    CIconButton* m_btnWriteImage = nullptr;
    CIconButton* m_btnRefresh = nullptr;
    CIconButton* m_btnScan = nullptr;
    CIconButton* m_btnFind = nullptr;
    CIconButton* m_btnRestore = nullptr;
    std::unique_ptr<CDlgScan> g_pDlgScan;
    FilterBar* m_filterBar = nullptr;
    PreviewPane* m_previewPane = nullptr;
    QTreeView* m_folderTree = nullptr;
    QSplitter* m_filesSplitter = nullptr;
    QSplitter* m_disksSplitter = nullptr;
    // The splitters' first panes: empty, the lists stand over them (children of the client
    // area, where the Part's layout places them).
    QWidget* m_fileSlot = nullptr;
    QWidget* m_diskSlot = nullptr;
    QAction* m_actionPreview = nullptr;
    QAction* m_actionFolderTree = nullptr;
    QAction* m_actionThumbnails = nullptr;
    QListView* m_thumbnailView = nullptr;
    std::optional<QString> m_chosenFolder;
    // The index's size when the folder tree was made; -1: to be made again.
    std::ptrdiff_t m_folderTreeRows = -1;
    bool m_rememberLayout = false;

    bool m_bLongCommand = false;
    bool m_bShownOnce = false;
    // The width the file list's columns were last fitted to; 0 before the first fitting.
    int m_fittedColumnsWidth = 0;
    // The disk list's Capacity and Free space columns at the window's own size.
    int m_diskSizeColumnWidth = 0;
    // The running command's name, the progress dialog's title.
    QString m_commandName;
    // Where the bar stood when Cancel was pressed in the running command.
    std::optional<int> m_cancelledAt;
    // Where the bar stood when the scan of the listed rows was cancelled, for the status line.
    std::optional<int> m_listingCancelledAt;
    // The count message of the scan under way, told once the scan command has ended.
    struct ScanCount {
        QString text;
        std::int64_t rows = 0;
        bool cancelled = false;
    };
    std::optional<ScanCount> m_scanCount;
    // The last scan's count message when it went to the status line rather than a box.
    QString m_countLine;
    // "Restored IMG_0006.JPG (2 MB) to ~/Recovered" after a single restore, until the next command.
    QString m_restoreLine;
    // The folder the last restore wrote into, which "Open folder" shows.
    QString m_restoredFolder;
    // The image files the quick search has read, so that selecting one again reads nothing.
    std::set<std::string> m_quickSearched;
    // The folder the last folder chooser returned.
    std::optional<QString> m_lastChosenFolder;
    // The file the last Save dialog named.
    std::optional<QString> m_lastSavedPath;
    // While a scan of a whole disk or an image runs: its refusal as unsupported asks whether to
    // search it for lost partitions, and the answer is kept for when the scan has ended.
    bool m_offerPartitionSearch = false;
    bool m_searchPartitionsNext = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_scanStarted{};
    Clock::time_point m_lastPump{};
    Clock::time_point m_lastFlush{};
    Clock::duration m_lastFlushCost{};
};

}  // namespace kestrova::gui
