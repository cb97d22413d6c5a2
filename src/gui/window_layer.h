// WindowLayer: the session's window layer (RecoveryHost) in widgets. Found rows reach the file
// list in batches at its pump; the progress dialog, the message boxes and questions and the
// file and folder choosers go through a DialogProvider, so that tests answer them. The window's
// own commands put up their boxes through it too. It knows the window only as the widget its
// boxes belong to, and tells it through callbacks when the rows shown have changed.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dialog_provider.h"
#include "host/recovery_host.h"

class QDialog;
class QWidget;

namespace kestrova {
class RecoverySession;
}

namespace kestrova::gui {

class CDlgScan;
class DiskListModel;
class FoundFileModel;

// The open dialog's filters for image files: the original ones first, then the other usual
// endings of raw disk images, then every file.
QString ImageFileFilters();

class WindowLayer : public RecoveryHost {
public:
    WindowLayer(DialogProvider& dialogs, QWidget& window);
    ~WindowLayer() override;
    WindowLayer(const WindowLayer&) = delete;
    WindowLayer& operator=(const WindowLayer&) = delete;

    // The list it shows rows in, the disk list it names volumes by and the session its Cancel
    // stops; given once the window has made them.
    void Bind(RecoverySession& session, FoundFileModel& files, const DiskListModel& disks);
    // New rows are in the list, or a status the line shows has changed.
    std::function<void()> onRowsShown;
    // The list was emptied for a new scan: what was made of its rows goes too.
    std::function<void()> onRowsCleared;
    // The disk selected in the window, on which no chooser opens.
    std::function<std::optional<std::string>()> selectedDisk;
    // The folder a first restore suggests when no folder has been used yet and it is not on
    // the scanned volume; made only when the user takes it. Empty: none.
    QString recoveredFolder;

    // --- RecoveryHost ---
    void ClearFoundFiles() override;
    void AddFoundFile(const RowView& file) override;
    void FoundFilesUpdated() override;
    void ShowProgress(bool show) override;
    void SetProgressPos(int position) override;
    void PumpMessages() override;
    void SetProgressDetail(const std::u16string& detail) override;
    void SetProgressBytes(std::uint64_t done, std::uint64_t total) override;
    void ShowNote(const std::u16string& text) override;
    void ShowMessage(MessageForm form, const std::u16string& text) override;
    void ShowCountMessage(const std::u16string& text, std::int64_t rows, bool cancelled) override;
    std::u16string DescribeVolume(const std::string& volumePath) const override;
    void ShowLastError(int errorCode) override;
    bool AskConfirmation(const std::u16string& text) override;
    bool AskConfirmationDefaultNo(const std::u16string& text) override;
    std::optional<std::string> AskSaveFileName(const std::u16string& suggestedName) override;
    std::optional<std::string> AskFolder(const std::u16string& title) override;
    std::optional<std::string> AskImageFile() override;

    // The window's own boxes and choosers, owned by the window.
    void Tell(const QString& caption, const QString& text, BoxIcon icon);
    bool Ask(const QString& caption, const QString& text, BoxIcon icon, DefaultAnswer answer);
    std::optional<QString> AskOpenFileName(const QString& title, const QString& filter);
    // The Save dialog in the start folder (the last used, or recoveredFolder).
    std::optional<QString> AskSaveFileNameInStartFolder(const QString& suggestedName, const QString& filter);
    int RunModal(QDialog& dialog);
    void OpenFolder(const QString& folder);

    // A long command begins: its name titles the progress dialog; no Cancel is remembered yet.
    void BeginCommand(const QString& name);
    // Where the bar stood when Cancel was pressed in the running command.
    std::optional<int> cancelledAt() const { return m_cancelledAt; }
    // The progress dialog, once a long operation has created it.
    CDlgScan* progressDialog() const { return m_progress.get(); }
    // Brings the progress dialog of the running operation to the front.
    void RaiseProgress();
    // Shows the rows the scan has added since the last time, when it is time to (or now).
    void FlushFoundFiles(bool force);

    // The count message of the scan under way, told once the scan command has ended.
    struct ScanCount {
        QString text;
        std::int64_t rows = 0;
        bool cancelled = false;
    };
    std::optional<ScanCount> TakeScanCount() { return std::exchange(m_scanCount, std::nullopt); }
    // A scan begins: no count kept yet. While a scan of a whole disk or an image runs, its
    // refusal as unsupported asks whether to search it for lost partitions, and the answer is
    // kept for when the scan has ended.
    void BeginScan(bool offerPartitionSearch);
    void EndScan() { m_offerPartitionSearch = false; }
    bool TakePartitionSearchAnswer() { return std::exchange(m_searchPartitionsNext, false); }
    // The file the last Save dialog named, and the folder the last folder chooser returned.
    const std::optional<QString>& lastSavedPath() const { return m_lastSavedPath; }
    const std::optional<QString>& lastChosenFolder() const { return m_lastChosenFolder; }
    void ForgetChoices();

private:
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
    void RowsShown() const;

    DialogProvider& m_dialogs;
    QWidget& m_window;
    RecoverySession* m_session = nullptr;
    FoundFileModel* m_files = nullptr;
    const DiskListModel* m_disks = nullptr;
    std::unique_ptr<CDlgScan> m_progress;
    QString m_commandName;
    std::optional<int> m_cancelledAt;
    std::optional<ScanCount> m_scanCount;
    bool m_offerPartitionSearch = false;
    bool m_searchPartitionsNext = false;
    std::optional<QString> m_lastChosenFolder;
    std::optional<QString> m_lastSavedPath;
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_lastPump{};
    Clock::time_point m_lastFlush{};
    Clock::duration m_lastFlushCost{};
};

}  // namespace kestrova::gui
