// CDlgMain as the session's window layer: the recovered-file rows, the progress dialog, the
// pump and the four message-box forms.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTableView>

#include "base/text.h"
#include "dlg_main.h"
#include "dlg_scan.h"
#include "host/messages.h"
#include "recovery/output_safety.h"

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

QString ToQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::string> ToLocalPath(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    return QFile::encodeName(*path).toStdString();
}

}  // namespace

// The containers are listed by their usual names only for the user's sake: a file is opened as a
// container by its signature, whatever it is called.
QString ImageFileFilters() {
    return QStringLiteral(
        "Image Files (*.img *.imz);;Disk images (*.img *.dd *.raw *.E01 *.vhd *.vhdx *.vmdk *.qcow2);;All files (*)");
}

void CDlgMain::ClearFoundFiles() {
    m_fileModel.Reset();
    // The tree and the thumbnails of the rows that went; they are made again for the new ones.
    m_folderTreeRows = -1;
    m_thumbnailModel.Forget();
    m_listingCancelledAt.reset();
    m_lastFlush = Clock::now();
    UpdateStatusLine();
}

void CDlgMain::AddFoundFile(const RowView&) {
    // The row is already in the session's index; the view learns of it at the next flush.
}

void CDlgMain::FoundFilesUpdated() {
    FlushFoundFiles(true);
    m_fileModel.RowsChanged();
}

void CDlgMain::FlushFoundFiles(bool force) {
    if (m_fileModel.PendingRows() == 0) return;
    const Clock::time_point now = Clock::now();
    if (!force) {
        const Clock::duration since = now - m_lastFlush;
        if (since < kRowFlushInterval || since < kFlushCostFactor * m_lastFlushCost) return;
    }
    m_fileModel.FlushPendingRows();
    UpdateStatusLine();
    m_lastFlush = Clock::now();
    m_lastFlushCost = m_lastFlush - now;
}

void CDlgMain::ShowProgress(bool show) {
    if (!g_pDlgScan) {
        g_pDlgScan = std::make_unique<CDlgScan>(this);
        g_pDlgScan->onCancel = [this] {
            m_cancelledAt = g_pDlgScan->ProgressPos();
            m_session.Cancel();
        };
    }
    if (show) {
        // The first pump of an operation goes through at once, so the dialog paints.
        m_lastPump = {};
        g_pDlgScan->setWindowTitle(m_commandName.isEmpty() ? windowTitle() : m_commandName);
        g_pDlgScan->ShowProgress(true);
    } else {
        FlushFoundFiles(true);
        g_pDlgScan->ShowProgress(false);
    }
}

void CDlgMain::SetProgressPos(int position) {
    if (g_pDlgScan) g_pDlgScan->SetProgressPos(position);
}

void CDlgMain::PumpMessages() {
    // Called at every unit of work; the queue is drained at most every 20 ms, so the pump
    // never dominates a scan and a Cancel click still lands within a fraction of a second.
    const Clock::time_point now = Clock::now();
    if (now - m_lastPump < kPumpInterval) return;
    FlushFoundFiles(false);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_lastPump = Clock::now();
}

void CDlgMain::SetProgressBytes(std::uint64_t done, std::uint64_t total) {
    if (g_pDlgScan) g_pDlgScan->SetBytes(done, total);
}

void CDlgMain::SetProgressDetail(const std::u16string& detail) {
    if (g_pDlgScan) g_pDlgScan->SetDetail(ToQString(detail));
}

void CDlgMain::ShowMessage(MessageForm form, const std::u16string& text) {
    FlushFoundFiles(true);
    switch (form) {
        case MessageForm::Product:
            m_dialogs.ShowMessageBox(this, QStringLiteral("Kestrova File Recovery"), ToQString(text), BoxIcon::None);
            return;
        case MessageForm::Error:
            if (m_offerPartitionSearch && text == messages::kUnsupported) {
                // The scan ends after this box; the search runs once it has.
                m_searchPartitionsNext = m_dialogs.AskYesNo(
                    this, QStringLiteral("Error"),
                    ToQString(text) + QStringLiteral("\n\n") + QString::fromUtf16(messages::kOfferLostPartitionSearch),
                    BoxIcon::Critical, DefaultAnswer::Yes);
                return;
            }
            m_dialogs.ShowMessageBox(this, QStringLiteral("Error"), ToQString(text), BoxIcon::Critical);
            return;
        case MessageForm::SystemError:
            m_dialogs.ShowMessageBox(this, QStringLiteral("Error"), ToQString(text), BoxIcon::Information);
            return;
    }
}

void CDlgMain::ShowCountMessage(const std::u16string& text, std::int64_t rows, bool cancelled) {
    FlushFoundFiles(true);
    // Kept: whether it is a box, a question or a line depends on how the scan ends.
    m_scanCount = ScanCount{ToQString(text), rows, cancelled};
}

std::u16string CDlgMain::DescribeVolume(const std::string& volumePath) const {
    for (const DiskListRow& row : m_diskModel.rows()) {
        if (row.disk.path != volumePath || row.disk.description.empty()) continue;
        return FromUtf8(volumePath + " (" + row.disk.description + ")");
    }
    return FromUtf8(volumePath);
}

void CDlgMain::ShowLastError(int errorCode) { ShowMessage(MessageForm::SystemError, SystemErrorText(errorCode)); }

bool CDlgMain::AskConfirmation(const std::u16string& text) {
    FlushFoundFiles(true);
    return m_dialogs.AskYesNo(this, QStringLiteral("Confirmation"), ToQString(text), BoxIcon::Warning,
                              DefaultAnswer::Yes);
}

bool CDlgMain::AskConfirmationDefaultNo(const std::u16string& text) {
    FlushFoundFiles(true);
    return m_dialogs.AskYesNo(this, QStringLiteral("Confirmation"), ToQString(text), BoxIcon::Warning,
                              DefaultAnswer::No);
}

std::optional<std::string> CDlgMain::AskSaveFileName(const std::u16string& suggestedName) {
    return ToLocalPath(AskSaveFileNameInStartFolder(ToQString(suggestedName), QStringLiteral("All files(*.*)")));
}

std::optional<std::string> CDlgMain::AskFolder(const std::u16string& title) {
    const StartFolder start = ChooseStartFolder();
    std::optional<QString> chosen = m_dialogs.AskFolder(this, ToQString(title), start.path);
    EndStartFolder(start, chosen, chosen);
    m_lastChosenFolder = chosen;
    return ToLocalPath(chosen);
}

std::optional<QString> CDlgMain::AskSaveFileNameInStartFolder(const QString& suggestedName, const QString& filter) {
    const StartFolder start = ChooseStartFolder();
    std::optional<QString> chosen = m_dialogs.AskSaveFileName(this, suggestedName, filter, start.path);
    std::optional<QString> folder;
    if (chosen) folder = QFileInfo(*chosen).absolutePath();
    m_lastSavedPath = chosen;
    EndStartFolder(start, chosen, folder);
    return chosen;
}

namespace {

const QString kLastFolderKey = QStringLiteral("folders/lastUsed");

bool IsOnVolume(const QString& folder, const std::string& volume) {
    return !volume.empty() && WritesOntoVolume(QFile::encodeName(folder).toStdString(), volume);
}

}  // namespace

CDlgMain::StartFolder CDlgMain::ChooseStartFolder() const {
    // Never a folder on the volume being recovered: a file written there may take the very
    // clusters the deleted files still hold.
    const std::string listed = m_session.listedVolume();
    const std::string selected = SelectedDisk().value_or(std::string());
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

void CDlgMain::EndStartFolder(const StartFolder& start, const std::optional<QString>& chosen,
                              const std::optional<QString>& chosenFolder) {
    if (chosenFolder) QSettings().setValue(kLastFolderKey, QFileInfo(*chosenFolder).absoluteFilePath());
    // Made only for this dialog: it stays only when the user took it (rmdir keeps a folder
    // that holds anything).
    const bool taken =
        chosenFolder && QFileInfo(*chosenFolder).absoluteFilePath() == QFileInfo(start.path).absoluteFilePath();
    if (start.made && !(chosen && taken)) QDir().rmdir(start.path);
}

std::optional<std::string> CDlgMain::AskImageFile() {
    return ToLocalPath(m_dialogs.AskOpenFileName(this, QString(), ImageFileFilters()));
}

}  // namespace kestrova::gui
