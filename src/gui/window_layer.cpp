#include "window_layer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

#include "base/text.h"
#include "disk_list_model.h"
#include "dlg_scan.h"
#include "found_file_model.h"
#include "host/messages.h"
#include "recovery/output_safety.h"
#include "recovery/session.h"

namespace kestrova::gui {

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(20);
// New rows reach the list at most ten times a second: each batch repaints the list, and
// painting at the pump's pace would cost a fast scan a third of its time for no more than the
// eye can follow. Events are still handled at every pump.
constexpr auto kRowFlushInterval = std::chrono::milliseconds(100);
// Announcing rows costs the view time in proportion to the rows it holds; between two batches
// the scan gets at least this many times the last batch's cost, so showing rows never
// dominates a scan of a million files.
constexpr int kFlushCostFactor = 4;

const QString kLastFolderKey = QStringLiteral("folders/lastUsed");

QString ToQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::string> ToLocalPath(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    return QFile::encodeName(*path).toStdString();
}

bool IsOnVolume(const QString& folder, const std::string& volume) {
    return !volume.empty() && WritesOntoVolume(QFile::encodeName(folder).toStdString(), volume);
}

}  // namespace

// The containers are listed by their usual names only for the user's sake: a file is opened as a
// container by its signature, whatever it is called.
QString ImageFileFilters() {
    return QStringLiteral(
        "Image Files (*.img *.imz);;Disk images (*.img *.dd *.raw *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;All files (*)");
}

WindowLayer::WindowLayer(DialogProvider& dialogs, QWidget& window) : m_dialogs(dialogs), m_window(window) {}

WindowLayer::~WindowLayer() = default;

void WindowLayer::Bind(RecoverySession& session, FoundFileModel& files, const DiskListModel& disks) {
    m_session = &session;
    m_files = &files;
    m_disks = &disks;
}

void WindowLayer::RowsShown() const {
    if (onRowsShown) onRowsShown();
}

void WindowLayer::ClearFoundFiles() {
    m_files->Reset();
    m_lastFlush = Clock::now();
    if (onRowsCleared) onRowsCleared();
    RowsShown();
}

void WindowLayer::AddFoundFile(const RowView&) {
    // The row is already in the session's index; the view learns of it at the next flush.
}

void WindowLayer::FoundFilesUpdated() {
    FlushFoundFiles(true);
    m_files->RowsChanged();
}

void WindowLayer::FlushFoundFiles(bool force) {
    if (m_files == nullptr || m_files->PendingRows() == 0) return;
    const Clock::time_point now = Clock::now();
    if (!force) {
        const Clock::duration since = now - m_lastFlush;
        if (since < kRowFlushInterval || since < kFlushCostFactor * m_lastFlushCost) return;
    }
    m_files->FlushPendingRows();
    RowsShown();
    m_lastFlush = Clock::now();
    m_lastFlushCost = m_lastFlush - now;
}

void WindowLayer::BeginCommand(const QString& name) {
    m_commandName = name;
    m_cancelledAt.reset();
}

void WindowLayer::RaiseProgress() {
    if (!m_progress || !m_progress->isVisible()) return;
    m_progress->raise();
    m_progress->activateWindow();
}

void WindowLayer::ShowProgress(bool show) {
    if (!m_progress) {
        m_progress = std::make_unique<CDlgScan>(&m_window);
        m_progress->onCancel = [this] {
            m_cancelledAt = m_progress->ProgressPos();
            if (m_session != nullptr) m_session->Cancel();
        };
    }
    if (show) {
        // The first pump of an operation goes through at once, so the dialog paints.
        m_lastPump = {};
        m_progress->setWindowTitle(m_commandName.isEmpty() ? m_window.windowTitle() : m_commandName);
        m_progress->ShowProgress(true);
    } else {
        FlushFoundFiles(true);
        m_progress->ShowProgress(false);
    }
}

void WindowLayer::SetProgressPos(int position) {
    if (m_progress) m_progress->SetProgressPos(position);
}

void WindowLayer::PumpMessages() {
    // Called at every unit of work; the queue is drained at most every 20 ms, so the pump
    // never dominates a scan and a Cancel click still lands within a fraction of a second.
    const Clock::time_point now = Clock::now();
    if (now - m_lastPump < kPumpInterval) return;
    FlushFoundFiles(false);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_lastPump = Clock::now();
}

void WindowLayer::SetProgressBytes(std::uint64_t done, std::uint64_t total) {
    if (m_progress) m_progress->SetBytes(done, total);
}

void WindowLayer::SetProgressDetail(const std::u16string& detail) {
    if (m_progress) m_progress->SetDetail(ToQString(detail));
}

void WindowLayer::ShowNote(const std::u16string& text) {
    (void)text;  // kept by the session with the listing; the status line shows it
    RowsShown();
}

void WindowLayer::ShowMessage(MessageForm form, const std::u16string& text) {
    FlushFoundFiles(true);
    switch (form) {
        case MessageForm::Product:
            Tell(QStringLiteral("Kestrova File Recovery"), ToQString(text), BoxIcon::None);
            return;
        case MessageForm::Error:
            if (m_offerPartitionSearch && text == messages::kUnsupported) {
                // The scan ends after this box; the search runs once it has.
                m_searchPartitionsNext = Ask(
                    QStringLiteral("Error"),
                    ToQString(text) + QStringLiteral("\n\n") + QString::fromUtf16(messages::kOfferLostPartitionSearch),
                    BoxIcon::Critical, DefaultAnswer::Yes);
                return;
            }
            Tell(QStringLiteral("Error"), ToQString(text), BoxIcon::Critical);
            return;
        case MessageForm::SystemError:
            Tell(QStringLiteral("Error"), ToQString(text), BoxIcon::Information);
            return;
    }
}

void WindowLayer::ShowCountMessage(const std::u16string& text, std::int64_t rows, bool cancelled) {
    FlushFoundFiles(true);
    // Kept: whether it is a box, a question or a line depends on how the scan ends.
    m_scanCount = ScanCount{ToQString(text), rows, cancelled};
}

void WindowLayer::BeginScan(bool offerPartitionSearch) {
    m_offerPartitionSearch = offerPartitionSearch;
    m_searchPartitionsNext = false;
    m_scanCount.reset();
}

std::u16string WindowLayer::DescribeVolume(const std::string& volumePath) const {
    if (m_disks != nullptr)
        for (const DiskListRow& row : m_disks->rows()) {
            if (row.disk.path != volumePath || row.disk.description.empty()) continue;
            return FromUtf8(volumePath + " (" + row.disk.description + ")");
        }
    return FromUtf8(volumePath);
}

void WindowLayer::ShowLastError(int errorCode) { ShowMessage(MessageForm::SystemError, SystemErrorText(errorCode)); }

bool WindowLayer::AskConfirmation(const std::u16string& text) {
    FlushFoundFiles(true);
    return Ask(QStringLiteral("Confirmation"), ToQString(text), BoxIcon::Warning, DefaultAnswer::Yes);
}

bool WindowLayer::AskConfirmationDefaultNo(const std::u16string& text) {
    FlushFoundFiles(true);
    return Ask(QStringLiteral("Confirmation"), ToQString(text), BoxIcon::Warning, DefaultAnswer::No);
}

void WindowLayer::Tell(const QString& caption, const QString& text, BoxIcon icon) {
    m_dialogs.ShowMessageBox(&m_window, caption, text, icon);
}

bool WindowLayer::Ask(const QString& caption, const QString& text, BoxIcon icon, DefaultAnswer answer) {
    return m_dialogs.AskYesNo(&m_window, caption, text, icon, answer);
}

std::optional<QString> WindowLayer::AskOpenFileName(const QString& title, const QString& filter) {
    return m_dialogs.AskOpenFileName(&m_window, title, filter);
}

int WindowLayer::RunModal(QDialog& dialog) { return m_dialogs.RunModal(dialog); }

void WindowLayer::OpenFolder(const QString& folder) { m_dialogs.OpenFolder(folder); }

std::optional<std::string> WindowLayer::AskImageFile() {
    return ToLocalPath(AskOpenFileName(QString(), ImageFileFilters()));
}

std::optional<std::string> WindowLayer::AskSaveFileName(const std::u16string& suggestedName) {
    return ToLocalPath(AskSaveFileNameInStartFolder(ToQString(suggestedName), QStringLiteral("All files(*.*)")));
}

std::optional<std::string> WindowLayer::AskFolder(const std::u16string& title) {
    const StartFolder start = ChooseStartFolder();
    std::optional<QString> chosen = m_dialogs.AskFolder(&m_window, ToQString(title), start.path);
    EndStartFolder(start, chosen, chosen);
    m_lastChosenFolder = chosen;
    return ToLocalPath(chosen);
}

std::optional<QString> WindowLayer::AskSaveFileNameInStartFolder(const QString& suggestedName, const QString& filter) {
    const StartFolder start = ChooseStartFolder();
    std::optional<QString> chosen = m_dialogs.AskSaveFileName(&m_window, suggestedName, filter, start.path);
    std::optional<QString> folder;
    if (chosen) folder = QFileInfo(*chosen).absolutePath();
    m_lastSavedPath = chosen;
    EndStartFolder(start, chosen, folder);
    return chosen;
}

void WindowLayer::ForgetChoices() {
    m_lastSavedPath.reset();
    m_lastChosenFolder.reset();
}

WindowLayer::StartFolder WindowLayer::ChooseStartFolder() const {
    // Never a folder on the volume being recovered: a file written there may take the very
    // clusters the deleted files still hold.
    const std::string listed = m_session != nullptr ? m_session->listedVolume() : std::string();
    const std::string selected = selectedDisk ? selectedDisk().value_or(std::string()) : std::string();
    auto safe = [&](const QString& folder) { return !IsOnVolume(folder, listed) && !IsOnVolume(folder, selected); };
    const QString last = QSettings().value(kLastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir() && safe(last)) return {last, false};
    // The first time: a folder of its own in the home folder, unless home is on that volume
    // (a user's own disk), made now so the dialog can open in it and taken away again if unused.
    if (recoveredFolder.isEmpty() || !safe(QFileInfo(recoveredFolder).absolutePath())) return {};
    if (QFileInfo(recoveredFolder).isDir()) return {recoveredFolder, false};
    if (!QDir().mkpath(recoveredFolder)) return {};
    return {recoveredFolder, true};
}

void WindowLayer::EndStartFolder(const StartFolder& start, const std::optional<QString>& chosen,
                                 const std::optional<QString>& chosenFolder) {
    if (chosenFolder) QSettings().setValue(kLastFolderKey, QFileInfo(*chosenFolder).absoluteFilePath());
    // Made only for this dialog: it stays only when the user took it (rmdir keeps a folder
    // that holds anything).
    const bool taken =
        chosenFolder && QFileInfo(*chosenFolder).absoluteFilePath() == QFileInfo(start.path).absoluteFilePath();
    if (start.made && !(chosen && taken)) QDir().rmdir(start.path);
}

}  // namespace kestrova::gui
