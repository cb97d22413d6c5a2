// CDlgMain: the main dialog "Kestrova File Recovery". The disk list on the left, the recovered
// files on the right, the panes around them, the six picture buttons and the status line. Its
// commands are MainCommands' (the original On* names stay here as thin members), and the session
// reaches the user through its WindowLayer.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialog_provider.h"
#include "disk_list_model.h"
#include "folder_tree_model.h"
#include "found_file_model.h"
#include "main_commands.h"
#include "main_view.h"
#include "recovery/session.h"
#include "thumbnail_model.h"
#include "window_layer.h"

class QAction;
class QLabel;
class QListView;
class QMenuBar;
class QSplitter;
class QTableView;
class QTreeView;

namespace kestrova::gui {

class CDlgScan;
class CIconButton;
class FilterBar;
class PreviewPane;

class CDlgMain : public QDialog, public MainView {
    Q_OBJECT

public:
    // The machine's volumes, in the order the disk list shows them.
    using DiskLister = std::function<std::vector<DiskListRow>()>;

    explicit CDlgMain(DialogProvider& dialogs, QWidget* parent = nullptr);
    CDlgMain(DialogProvider& dialogs, DiskLister lister, QWidget* parent = nullptr);
    ~CDlgMain() override;

    RecoverySession& session() { return m_session; }
    WindowLayer& windowLayer() { return m_window; }
    MainCommands& commands() { return m_commands; }

    // --- the original commands, run by MainCommands ---
    void OnCreateImage() { m_commands.OnCreateImage(); }
    void OnCreateRescueImage() { m_commands.OnCreateRescueImage(); }
    void OnWriteImage() { m_commands.OnWriteImage(); }
    void OnScanDisk() { m_commands.OnScanDisk(); }
    void OnFindFile() { m_commands.OnFindFile(); }
    void OnDeepScan() { m_commands.OnDeepScan(); }
    void OnRestoreFile() { m_commands.OnRestoreFile(); }
    void OnRestoreAll() { m_commands.OnRestoreAll(); }
    void OnExportList() { m_commands.OnExportList(); }
    void OnOpenImageFile() { m_commands.OnOpenImageFile(); }
    void OnSearchLostPartitions() { m_commands.OnSearchLostPartitions(); }
    void OnAbout() { m_commands.OnAbout(); }
    // The disk list read again; the selection is cleared.
    void OnRefresh();
    // A disk came, went or changed (udisks2 said so): the list is read again and the selected
    // disk stays selected while it is there. Refresh, by contrast, clears the selection.
    void OnDisksChanged();
    // The progress dialog, once a long operation has created it.
    CDlgScan* progressDialog() const { return m_window.progressDialog(); }
    // True while a long operation runs (a command that would start another is refused).
    bool IsLongCommandRunning() const { return m_commands.IsLongCommandRunning(); }

    // --- MainView ---
    QWidget& Window() override { return *this; }
    std::optional<std::string> SelectedDisk() const override;
    std::optional<std::size_t> SelectedFileRow() const override;
    std::vector<std::size_t> SelectedFileRows() const override;
    std::vector<std::size_t> ShownFileRows() const override;
    bool IsFiltered() const override { return m_fileModel.IsFiltered(); }
    std::optional<QString> ChosenFolder() const override { return m_chosenFolder; }
    DiskListModel& Disks() override { return m_diskModel; }
    void SelectDiskPath(const std::string& path) override;
    void FocusDiskList() override;
    void FocusFileList() override;
    void ClearFilter() override;
    void SetNewestDate(const QDate& date) override;
    void ClearPreview() override;
    void ShowCommandEnd() override;
    StatusLineState& Status() override { return m_status; }
    void UpdateStatusLine() override;

    // The line under the lists: "N of M rows shown", the volume they were scanned from, then the
    // Find text, the filter's summary and the volume's notes.
    QString StatusText() const;
    // While udisks2 waits for the user's password to open a device, the status line says so;
    // nothing when the answer has come.
    void ShowAccessQuestion(const std::optional<std::string>& devicePath);
    // Shows the preview pane or the folder tree (View menu), or hides it.
    void ShowPreviewPane(bool show);
    void ShowFolderTree(bool show);
    // View > "Thumbnails": the grid of the shown picture rows in the file list's place.
    void ShowThumbnails(bool show);
    // The splitters' places from the user's settings, and back: the application's window
    // remembers them between runs; a window made by a test keeps its own.
    void RestoreLayout();
    void SaveLayout() const;
    // The application's first window: the original size cut to the screen it opens on.
    void FitFirstWindowToScreen();

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The original client area, in dialog units.
    static constexpr int kClientWidth = 608;
    static constexpr int kClientHeight = 335;
    // The smallest window, in pixels: a 1366 x 768 screen at 125% leaves 1093 x 614 with a panel.
    static constexpr int kMinimumWindowWidth = 760;
    static constexpr int kMinimumWindowHeight = 480;

    void CreateLists(QWidget* client);
    // The panes around the lists: the filter bar and the preview pane beside the file list, the
    // folder tree below the disk list, each list kept in its splitter's first slot.
    void CreatePanes(QWidget* client);
    // View, with the panes it opens: before Help, where a desktop user looks for it.
    void CreateViewMenu(QMenuBar* menuBar);
    void CreateButtons(QWidget* client);
    void SetButtonTips();
    void SetTabOrder();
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
    // The rows went for a new scan: so do the tree, the thumbnails and the cancelled mark.
    void ForgetRows();
    // Places the controls for the client area's size: the original layout at the original size;
    // a larger window gives the lists the room, the right-hand buttons stay at the right edge.
    void LayOutClient(QSize size);
    // Fits the file list's columns to the list's width: on the first showing, and as the window
    // changes size while they still fill the list.
    void FitFileColumns();
    void ShowFileListMenu(const QPoint& position);
    void ListDisks();
    // Enter on the file list restores the selected row, as a double-click does.
    bool RestoreOnEnter();

    DiskLister m_diskLister;
    DiskListModel m_diskModel;
    WindowLayer m_window;
    RecoverySession m_session;
    FoundFileModel m_fileModel;
    FolderTreeModel m_folderModel;
    ThumbnailModel m_thumbnailModel;
    MainCommands m_commands;
    StatusLineState m_status;

    QTableView* m_listDisks = nullptr;
    QTableView* m_listFiles = nullptr;
    QWidget* m_client = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_openFolderLink = nullptr;           // "Open folder" beside the status line after a restore
    std::optional<std::string> m_accessQuestion;  // the device udisks2 is asked to open
    CIconButton* m_btnCreateImage = nullptr;
    CIconButton* m_btnWriteImage = nullptr;
    CIconButton* m_btnRefresh = nullptr;
    CIconButton* m_btnScan = nullptr;
    CIconButton* m_btnFind = nullptr;
    CIconButton* m_btnRestore = nullptr;
    FilterBar* m_filterBar = nullptr;
    PreviewPane* m_previewPane = nullptr;
    QTreeView* m_folderTree = nullptr;
    QSplitter* m_filesSplitter = nullptr;
    QSplitter* m_disksSplitter = nullptr;
    // The splitters' first panes: empty, the lists stand over them (children of the client
    // area, where the original layout places them).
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
    bool m_bShownOnce = false;
    // The width the file list's columns were last fitted to; 0 before the first fitting.
    int m_fittedColumnsWidth = 0;
    // The disk list's Capacity and Free space columns at the window's own size.
    int m_diskSizeColumnWidth = 0;
};

}  // namespace kestrova::gui
