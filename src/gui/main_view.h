// What the window's commands see of the main dialog: its selections, its lists and the line
// under them. The commands are written against this, so the dialog that lays the lists out can
// own the commands without the commands knowing the dialog.
#pragma once

#include <QDate>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kestrova::gui {

class DiskListModel;

// What the status line says beyond the rows' count and the scan's volume.
struct StatusLineState {
    // The last scan's count message when it went to the status line rather than a box.
    QString countLine;
    // "Restored IMG_0006.JPG (2 MB) to ~/Recovered" after a single restore, until the next command.
    QString restoreLine;
    // The folder the last restore wrote into, which "Open folder" shows.
    QString restoredFolder;
    // Where the bar stood when the scan of the listed rows was cancelled.
    std::optional<int> listingCancelledAt;
};

class MainView {
public:
    virtual ~MainView() = default;

    // The window: the owner of the commands' actions and dialogs.
    virtual QWidget& Window() = 0;
    // The selections every volume command takes: the disk row's path, the file rows as rows of
    // the session's index in list order.
    virtual std::optional<std::string> SelectedDisk() const = 0;
    virtual std::optional<std::size_t> SelectedFileRow() const = 0;
    virtual std::vector<std::size_t> SelectedFileRows() const = 0;
    // The rows the list shows (after the filter bar and the folder tree), and whether that is
    // fewer than the scan listed.
    virtual std::vector<std::size_t> ShownFileRows() const = 0;
    virtual bool IsFiltered() const = 0;
    // The folder chosen in the folder tree, in the rows' own form; nothing when none is.
    virtual std::optional<QString> ChosenFolder() const = 0;

    virtual DiskListModel& Disks() = 0;
    // Selects the disk list's row of this path, when it is listed.
    virtual void SelectDiskPath(const std::string& path) = 0;
    virtual void FocusDiskList() = 0;
    virtual void FocusFileList() = 0;

    // The filter bar: a new scan's rows start unfiltered, its date pickers open at their newest date.
    virtual void ClearFilter() = 0;
    virtual void SetNewestDate(const QDate& date) = 0;
    // A long command has the volume to itself: the preview lets it go.
    virtual void ClearPreview() = 0;
    // A command has ended: the folder tree, the thumbnails, the preview and the status line
    // follow the rows it left.
    virtual void ShowCommandEnd() = 0;
    virtual StatusLineState& Status() = 0;
    virtual void UpdateStatusLine() = 0;
};

}  // namespace kestrova::gui
