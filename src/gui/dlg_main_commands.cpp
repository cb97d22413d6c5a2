// The commands of the main dialog that work on volumes. Each runs on the one UI thread from
// start to end; the long ones let the window live through PumpMessages, and a command that
// would start a second long operation from inside that pump is refused.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTableView>

#include "dlg_find.h"
#include "dlg_main.h"
#include "dlg_scan.h"
#include "filter_bar.h"
#include "host/messages.h"
#include "imaging/byte_amount_text.h"
#include "imaging/create_image.h"
#include "imaging/rescue_image.h"
#include "imaging/write_image.h"
#include "preview_pane.h"
#include "recovery/batch_restore.h"
#include "recovery/found_file_export.h"
#include "recovery/lost_partitions.h"
#include "volume/fd_volume.h"
#include "volume/file_system_kind.h"

namespace kestrova::gui {

namespace {

// A whole disk device or an image file read as one, not a partition of either.
bool IsWholeDiskOrImage(const std::string& path) {
    if (path.find_first_of("#@") != std::string::npos) return false;
    if (!path.starts_with("/dev/")) return true;
    const QString name =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).canonicalFilePath().section('/', -1);
    return !QFileInfo::exists(QStringLiteral("/sys/class/block/%1/partition").arg(name));
}

}  // namespace

// Marks a long command for its whole length, names it in the progress dialog's title bar and,
// on the way out, shows the rows it left.
class CDlgMain::LongCommandScope {
public:
    LongCommandScope(CDlgMain& dialog, const QString& name) : dialog_(dialog) {
        dialog_.m_bLongCommand = true;
        // The command has the volume to itself: no preview reads it meanwhile.
        if (dialog_.m_previewPane != nullptr) dialog_.m_previewPane->Clear();
        dialog_.m_commandName = name;
        dialog_.m_cancelledAt.reset();
    }
    ~LongCommandScope() {
        dialog_.m_bLongCommand = false;
        dialog_.EndOfCommand();
    }
    LongCommandScope(const LongCommandScope&) = delete;
    LongCommandScope& operator=(const LongCommandScope&) = delete;

private:
    CDlgMain& dialog_;
};

bool CDlgMain::IsLongCommandRunning() const { return m_bLongCommand || m_session.IsBusy(); }

bool CDlgMain::RefuseWhileBusy() {
    if (!IsLongCommandRunning()) return false;
    // No box: a modal box inside the running operation's pump would stall it. The progress
    // dialog comes to the front, so the user sees what is still running.
    QApplication::beep();
    if (g_pDlgScan && g_pDlgScan->isVisible()) {
        g_pDlgScan->raise();
        g_pDlgScan->activateWindow();
    }
    return true;
}

void CDlgMain::EndOfCommand() {
    FlushFoundFiles(true);
    RebuildFolderTree();
    RefreshThumbnails();
    UpdateStatusLine();
    OnFileSelectionChanged();
}

void CDlgMain::done(int result) {
    // Exit, the close box and Alt+F4 while a command runs inside the pump: the command's own
    // Cancel comes first, and Write image can't be stopped half way at all.
    if (RefuseWhileBusy()) return;
    if (!ConfirmClose()) return;
    SaveLayout();
    QDialog::done(result);
}

void CDlgMain::RememberScanCancel() {
    m_listingCancelledAt = m_cancelledAt;
    UpdateStatusLine();
}

bool CDlgMain::ConfirmClose() {
    // A scan of a large disk may have taken hours; its rows go with the window.
    const std::size_t rows = m_session.foundFiles().size();
    if (rows == 0) return true;
    const QString text = rows == 1 ? QStringLiteral(
                                         "Close Kestrova? The 1 deleted file found will have to be "
                                         "found again.")
                                   : QStringLiteral(
                                         "Close Kestrova? The %1 deleted files found will have to be "
                                         "found again.")
                                         .arg(rows);
    return m_dialogs.AskYesNo(this, QStringLiteral("Confirmation"), text, BoxIcon::Warning, DefaultAnswer::No);
}

void CDlgMain::OnScanDisk() {
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(SelectedDisk())) return;
    RunScanCommand(
        QStringLiteral("Scan disk"), [this] { m_session.OnScanDisk(SelectedDisk()); }, true);
}

void CDlgMain::OnDeepScan() {
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(SelectedDisk())) return;
    RunScanCommand(
        QStringLiteral("Deep scan"), [this] { m_session.OnDeepScanDisk(SelectedDisk()); }, false);
}

void CDlgMain::OnFindFile() {
    if (RefuseWhileBusy()) return;
    CDlgFind find(this);
    if (m_dialogs.RunModal(find) != QDialog::Accepted) return;
    // The dialog ran its own loop: an operation may have started meanwhile.
    if (RefuseWhileBusy()) return;
    if (RefuseWholeDisk(SelectedDisk())) return;
    const std::u16string text = find.m_strName().toStdU16String();
    // A Find text narrowed the scan: an empty list says nothing of the volume.
    RunScanCommand(
        QStringLiteral("Find file"), [this, &text] { m_session.OnFindFile(text, SelectedDisk()); }, text.empty());
}

void CDlgMain::RunScanCommand(const QString& name, const std::function<void()>& scan, bool plain) {
    const std::optional<std::string> disk = SelectedDisk();
    // A whole disk or an image read as one volume: when nothing reads it, its table may be
    // gone while its volumes are not.
    m_offerPartitionSearch = disk && IsWholeDiskOrImage(*disk);
    m_searchPartitionsNext = false;
    m_scanCount.reset();
    m_countLine.clear();
    ForgetRestore();
    // What the user narrowed the last list by says nothing of the new one.
    if (m_filterBar != nullptr) m_filterBar->ClearFilter();
    m_scanStarted = Clock::now();
    {
        LongCommandScope scope(*this, name);
        scan();
        RememberScanCancel();
    }
    m_offerPartitionSearch = false;
    if (m_filterBar != nullptr) m_filterBar->SetNewestDate(NewestRowDate(m_session.foundFiles()));
    // The keys go back to the rows, not to the button a mouse pressed (Write image is beside it).
    m_listFiles->setFocus(Qt::OtherFocusReason);
    if (std::exchange(m_searchPartitionsNext, false)) {
        OnSearchLostPartitions();
        return;
    }
    TellScanCount(plain);
}

QDate CDlgMain::NewestRowDate(const FoundFileIndex& rows) {
    QDate newest;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const LocalTime time = rows[row].time;
        const QDate date(time.year, time.month, time.day);
        if (time.valid && date.isValid() && (!newest.isValid() || date > newest)) newest = date;
    }
    return newest;
}

void CDlgMain::TellScanCount(bool offerDeepScan) {
    if (!m_scanCount) return;
    const ScanCount count = *std::exchange(m_scanCount, std::nullopt);
    const QString caption = QStringLiteral("Kestrova File Recovery");
    // A Cancel the reader saw too late to say so still means the user stopped the scan.
    const bool cancelled = count.cancelled || m_listingCancelledAt;
    if (offerDeepScan && count.rows == 0 && !cancelled) {
        if (m_dialogs.AskYesNo(this, caption, QString::fromUtf16(messages::kOfferDeepScan), BoxIcon::None,
                               DefaultAnswer::Yes))
            OnDeepScan();
        return;
    }
    constexpr auto kLongScan = std::chrono::seconds(30);
    if (count.rows == 0 || Clock::now() - m_scanStarted >= kLongScan) {
        m_dialogs.ShowMessageBox(this, caption, count.text, BoxIcon::None);
        return;
    }
    m_countLine = count.text;
    UpdateStatusLine();
}

void CDlgMain::OnRestoreFile() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Restore file"));
    const std::vector<std::size_t> rows = SelectedFileRows();
    // With no row selected, the folder chosen in the tree: its rows shown go into a folder,
    // under their folders, as several selected rows do.
    if (rows.empty() && m_chosenFolder) {
        const std::vector<std::size_t> folderRows = ShownFileRows();
        if (!folderRows.empty()) {
            ForgetRestore();
            OfferRestoredFolder(kestrova::OnRestoreRows(m_session, folderRows, SelectedDisk()));
            return;
        }
    }
    // Several rows go into a folder, each under its folders and long name, as Restore all does.
    if (rows.size() > 1) {
        ForgetRestore();
        OfferRestoredFolder(kestrova::OnRestoreRows(m_session, rows, SelectedDisk()));
        return;
    }
    const std::optional<std::size_t> row = SelectedFileRow();
    if (row && *row < m_session.foundFiles().size() && m_session.foundFiles()[*row].conditionPercent == 0 &&
        !m_dialogs.AskYesNo(this, QStringLiteral("Confirmation"), QString::fromUtf16(messages::kRestoreNoFreeClusters),
                            BoxIcon::Warning, DefaultAnswer::No))
        return;
    m_lastSavedPath.reset();
    ForgetRestore();
    if (m_session.OnRestoreFile(row, SelectedDisk()) == CommandOutcome::Done && row && m_lastSavedPath)
        TellRestored(m_session.foundFiles().Copy(*row), *m_lastSavedPath);
}

void CDlgMain::TellRestored(const FoundFile& file, const QString& path) {
    // Nothing else says that it worked, nor where the file went.
    QString folder = QFileInfo(path).absolutePath();
    const QString home = QDir::homePath();
    if (folder == home || folder.startsWith(home + '/')) folder = '~' + folder.mid(home.size());
    m_restoreLine =
        QStringLiteral("Restored %1 (%2) to %3")
            .arg(QFileInfo(path).fileName(), QString::fromStdU16String(FormatByteAmount(file.size)), folder);
    m_restoredFolder = QFileInfo(path).absolutePath();
    UpdateStatusLine();
}

void CDlgMain::OfferRestoredFolder(CommandOutcome outcome) {
    // The summary box has said what was written; the link says where, when anything was.
    if (outcome != CommandOutcome::Done || !m_lastChosenFolder) return;
    m_restoredFolder = QFileInfo(*m_lastChosenFolder).absoluteFilePath();
    UpdateStatusLine();
}

void CDlgMain::ForgetRestore() {
    m_restoreLine.clear();
    m_restoredFolder.clear();
    m_lastChosenFolder.reset();
    UpdateStatusLine();
}

void CDlgMain::OnRestoreAll() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Restore all"));
    // Narrowed by the filter bar or the folder tree, "all" is every row shown.
    ForgetRestore();
    if (m_fileModel.IsFiltered()) {
        OfferRestoredFolder(kestrova::OnRestoreRows(m_session, ShownFileRows(), SelectedDisk()));
        return;
    }
    OfferRestoredFolder(kestrova::OnRestoreAll(m_session, SelectedDisk()));
}

void CDlgMain::OnExportList() {
    if (RefuseWhileBusy()) return;
    auto chosen =
        AskSaveFileNameInStartFolder(QStringLiteral("found-files.csv"), QStringLiteral("CSV or JSON (*.csv *.json)"));
    if (!chosen) return;
    const std::string path = chosen->toStdString();
    // The rows shown, in list order when the list is filtered.
    FoundFileIndex shown;
    if (m_fileModel.IsFiltered())
        for (std::size_t row : ShownFileRows()) shown.Add(m_session.foundFiles()[row]);
    const FoundFileIndex& rows = m_fileModel.IsFiltered() ? shown : m_session.foundFiles();
    const std::string text =
        chosen->endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ? FoundFilesJson(rows) : FoundFilesCsv(rows);
    auto output = FdOutputFile::Create(path);
    Status written = output.ok()
                         ? (*output)->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                         : Status(output.error());
    if (written.ok() && output.ok()) written = (*output)->Close();
    if (!written.ok()) ShowLastError(written.error().code);
}

void CDlgMain::OnSearchLostPartitions() {
    if (RefuseWhileBusy()) return;
    LostVolumes found;
    std::string disk;
    {
        LongCommandScope scope(*this, QStringLiteral("Search for lost partitions"));
        if (kestrova::OnSearchLostPartitions(m_session, SelectedDisk(), found, disk) == CommandOutcome::Failed) return;
    }
    ListFoundVolumes(disk, found);
}

void CDlgMain::QuickSearchSelectedImage() {
    // Image files only: a device may ask for a password or be a failing disk that a read
    // strains, and neither happens without the user asking.
    const QModelIndexList selected = m_listDisks->selectionModel()->selectedRows();
    if (selected.isEmpty() || m_session.IsBusy()) return;
    const DiskListRow& row = m_diskModel.row(selected.constFirst().row());
    if (!row.imageFile || !IsWholeDiskOrImage(row.disk.path)) return;
    const std::string disk = row.disk.path;
    if (!m_quickSearched.insert(disk).second) return;
    auto opened = m_session.openVolume(disk);
    if (!opened.ok()) return;
    // Only where volumes start: well under a second, so it needs no progress and no Cancel.
    auto table = ReadPartitionTable(**opened);
    const LostVolumes found = FindLostVolumes(**opened, table.ok() ? &table.value() : nullptr, LostSearchDepth::Quick);
    if (!found.volumes.empty()) ListFoundVolumes(disk, found);
}

void CDlgMain::ListFoundVolumes(const std::string& disk, const LostVolumes& found) {
    // Under the disk: after its own row and the rows of its partitions and volumes.
    int at = 0;
    while (at < m_diskModel.rowCount() && m_diskModel.row(at).disk.path != disk) ++at;
    auto isOfDisk = [&disk](const std::string& path) {
        return path.size() > disk.size() && path.starts_with(disk) &&
               (path[disk.size()] == '#' || path[disk.size()] == '@');
    };
    while (at < m_diskModel.rowCount() &&
           (m_diskModel.row(at).disk.path == disk || isOfDisk(m_diskModel.row(at).disk.path)))
        ++at;
    for (const FoundVolume& volume : found.volumes) {
        const std::string name = LostVolumeName(disk, volume);
        bool listed = false;
        for (const DiskListRow& row : m_diskModel.rows()) listed = listed || row.disk.path == name;
        auto row = DiskRowForPath(name);
        if (listed || !row.ok()) continue;
        // The volume is as big as its boot sector says, not the stretch to the disk's end that
        // its name opens; and it says which file system was found there.
        if (volume.size > 0 && volume.size < row->sizeBytes) row->sizeBytes = volume.size;
        row->description = FileSystemKindName(volume.kind);
        // Kept across Refresh, as an opened image is: no listing of the machine knows it.
        m_diskModel.InsertRow(at++, DiskListRow{std::move(row).value(), true});
    }
    RecordDriveSizes();
}

void CDlgMain::OnCreateImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Create image"));
    kestrova::OnCreateImage(m_session, SelectedDisk(), m_driveSizes, folderFreeBytes);
}

void CDlgMain::OnCreateRescueImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Create rescue image"));
    kestrova::OnCreateRescueImage(m_session, SelectedDisk());
}

void CDlgMain::OnWriteImage() {
    if (RefuseWhileBusy()) return;
    LongCommandScope scope(*this, QStringLiteral("Write image"));
    kestrova::OnWriteImage(m_session, SelectedDisk());
}

}  // namespace kestrova::gui
