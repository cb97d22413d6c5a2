// How the window's panes keep up with a large list, under whatever platform runs it (the
// offscreen one for benchmarks). With an image: the image is scanned in the window, then are
// timed a filter change (the list showing its new rows), the folder tree's making, the preview of
// the largest picture row (from its selection to the picture in the pane) and the thumbnail
// grid scrolled from top to bottom (the longest time the window went without its events).
// With --rows N instead: N made-up rows in 3,125 folders, for the filter, the folder tree and the
// list's sorts (by each column, by folder, and a filter cleared on a sorted list).
// Run by hand, or by bench/panes.sh:
//   QT_QPA_PLATFORM=offscreen build/tests/gui/kestrova_gui_panes_bench IMAGE | --rows 200000
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dialog_provider.h"
#include "dlg_main.h"
#include "event_gap_probe.h"
#include "preview_pane.h"
#include "row_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's CPU time (every thread's), in ms: on a shared machine the wall time includes
// waiting for a core.
double CpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

class PrintedBoxes final : public kestrova::gui::DialogProvider {
public:
    void ShowMessageBox(QWidget*, const QString& caption, const QString& text, kestrova::gui::BoxIcon) override {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    }
};

void MakeRows(kestrova::gui::CDlgMain& dialog, long rows) {
    static const char16_t* const kExtensions[] = {u".jpg", u".txt", u".docx", u".mp4", u".mp3", u".zip", u".bin"};
    kestrova::RecoverySession& session = dialog.session();
    kestrova::RecoverySession::ProgressScope progress(session);
    session.BeginListing();
    for (long row = 0; row < rows; ++row) {
        kestrova::FoundFile file;
        const std::u16string number = QString::number(row).toStdU16String();
        file.name = u"file-" + number + kExtensions[row % 7];
        file.folder = u"/folder-" + QString::number(row % 125).toStdU16String() + u"/sub-" +
                      QString::number(row % 25).toStdU16String();
        file.size = static_cast<std::uint64_t>(row) * 37u;
        file.time = kestrova::RowTime{2024, 5, 17, 10, 20, 30, true};
        file.conditionPercent = static_cast<std::int8_t>(row % 101);
        session.ListFile(std::move(file));
        if (row % 65536 == 0) dialog.windowLayer().PumpMessages();
    }
}

// Times each filter change from the control's change to the list painted with its rows.
void TimeFilterChanges(kestrova::gui::CDlgMain& dialog) {
    auto* type = dialog.findChild<QComboBox*>(QStringLiteral("filterType"));
    auto* text = dialog.findChild<QLineEdit*>(QStringLiteral("filterText"));
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listFiles"));
    double longest = 0;
    const std::function<void()> changes[] = {
        [&] { type->setCurrentText(QStringLiteral("Pictures")); },
        [&] { text->setText(QStringLiteral("1")); },
        [&] { text->setText(QStringLiteral("12")); },
        [&] { type->setCurrentText(QStringLiteral("All")); },
        [&] { text->setText(QString()); },
    };
    double longestCpu = 0;
    for (const auto& change : changes) {
        const auto start = Clock::now();
        const double cpu = CpuMs();
        change();
        list->viewport()->repaint();
        QApplication::processEvents();
        const double ms = MsSince(start), cpuMs = CpuMs() - cpu;
        longest = std::max(longest, ms);
        longestCpu = std::max(longestCpu, cpuMs);
        std::printf("filter change: %.1f ms (cpu %.1f ms), %d rows shown\n", ms, cpuMs, list->model()->rowCount());
    }
    std::printf("longest filter change: %.1f ms (cpu %.1f ms)\n", longest, longestCpu);
}

// Times a change to the list from its start to the list painted with its rows.
void TimeListChange(QAbstractItemView* list, const char* what, const std::function<void()>& change) {
    const auto start = Clock::now();
    const double cpu = CpuMs();
    change();
    list->viewport()->repaint();
    QApplication::processEvents();
    std::printf("%s: %.1f ms (cpu %.1f ms), %d rows shown\n", what, MsSince(start), CpuMs() - cpu,
                list->model()->rowCount());
}

// Sorts by each column as a header click does, by folder, then a filter set and cleared on the
// sorted list; back to scan order at the end.
void TimeSorts(kestrova::gui::CDlgMain& dialog) {
    auto* list = dialog.findChild<QTableView*>(QStringLiteral("listFiles"));
    auto* text = dialog.findChild<QLineEdit*>(QStringLiteral("filterText"));
    static const char* const kColumns[] = {"name", "size", "time", "folder", "long name", "condition"};
    for (int column = 0; column < 6; ++column) {
        const std::string what = std::string("sort by ") + kColumns[column];
        TimeListChange(list, what.c_str(), [&] { list->sortByColumn(column, Qt::AscendingOrder); });
        TimeListChange(list, (what + ", descending").c_str(), [&] { list->sortByColumn(column, Qt::DescendingOrder); });
    }
    TimeListChange(list, "sort by folder again", [&] { list->sortByColumn(3, Qt::AscendingOrder); });
    TimeListChange(list, "filter set on the sorted list", [&] { text->setText(QStringLiteral("12")); });
    TimeListChange(list, "filter cleared on the sorted list", [&] { text->setText(QString()); });
    TimeListChange(list, "back to scan order", [&] { list->model()->sort(-1); });
}

void TimeFolderTree(kestrova::gui::CDlgMain& dialog) {
    const auto start = Clock::now();
    const double cpu = CpuMs();
    dialog.ShowFolderTree(true);
    QApplication::processEvents();
    std::printf("folder tree made and shown: %.1f ms (cpu %.1f ms)\n", MsSince(start), CpuMs() - cpu);
}

void TimePreview(kestrova::gui::CDlgMain& dialog) {
    const kestrova::FoundFileIndex& rows = dialog.session().foundFiles();
    std::size_t largest = rows.size();
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (kestrova::gui::FileTypeOf(rows[row]) == kestrova::gui::FileType::Pictures &&
            (largest == rows.size() || rows[row].size > rows[largest].size))
            largest = row;
    if (largest == rows.size()) return;
    dialog.ShowPreviewPane(true);
    QApplication::processEvents();
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listFiles"));
    auto* pane = dialog.findChild<kestrova::gui::PreviewPane*>(QStringLiteral("previewPane"));
    auto* model = list->model();
    const std::vector<std::size_t> shownRows = dialog.ShownFileRows();
    const int viewRow = static_cast<int>(std::find(shownRows.begin(), shownRows.end(), largest) - shownRows.begin());
    QSignalSpy shown(pane, &kestrova::gui::PreviewPane::PreviewShown);
    const auto start = Clock::now();
    const double cpu = CpuMs();
    list->selectionModel()->select(model->index(viewRow, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    shown.wait(10000);
    std::printf("preview of %s (%llu bytes): %.1f ms (cpu %.1f ms)\n",
                qUtf8Printable(QString::fromStdU16String(std::u16string(
                    rows[largest].longName.empty() ? rows[largest].name.view() : rows[largest].longName))),
                static_cast<unsigned long long>(rows[largest].size), MsSince(start), CpuMs() - cpu);
}

void TimeThumbnailScroll(kestrova::gui::CDlgMain& dialog) {
    dialog.ShowThumbnails(true);
    QApplication::processEvents();
    auto* grid = dialog.findChild<QListView*>(QStringLiteral("thumbnailView"));
    kestrova::gui::EventGapProbe events;
    events.Restart();
    QScrollBar* bar = grid->verticalScrollBar();
    const auto start = Clock::now();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        const auto pause = Clock::now();
        while (MsSince(pause) < 30) QApplication::processEvents();
    }
    std::printf("thumbnail grid (%d pictures) scrolled in %.0f ms; longest time without events: %.0f ms\n",
                grid->model()->rowCount(), MsSince(start), events.LongestGapMs());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool madeUp = argc == 3 && std::strcmp(argv[1], "--rows") == 0;
    if (argc != 2 && !madeUp) {
        std::fprintf(stderr, "usage: kestrova_gui_panes_bench IMAGE | --rows N\n");
        return 2;
    }
    PrintedBoxes dialogs;
    kestrova::gui::CDlgMain dialog(dialogs, [] { return std::vector<kestrova::gui::DiskListRow>{}; });
    dialog.resize(1400, 900);
    dialog.show();
    QApplication::processEvents();
    if (madeUp)
        MakeRows(dialog, std::atol(argv[2]));
    else
        dialog.session().OnScanDisk(std::string(argv[1]));
    QApplication::processEvents();
    std::printf("rows: %zu\n", dialog.session().foundFiles().size());
    TimeFilterChanges(dialog);
    TimeFolderTree(dialog);
    if (madeUp) {
        TimeSorts(dialog);
        return 0;
    }
    TimePreview(dialog);
    TimeThumbnailScroll(dialog);
    return 0;
}
