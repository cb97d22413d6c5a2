// A real scan of a volume or image in the main dialog, under whatever platform runs it (the
// offscreen one for benchmarks): the rows go into the window's list as the scan finds them.
// Prints the scan's time, the rows the list shows and the longest time the window went without
// handling its events, measured by a timer that should fire every 10 ms. The count message box
// is printed instead of shown. Run by hand, or by bench/run.sh beside kestrova-cli scan:
//   QT_QPA_PLATFORM=offscreen build/tests/gui/kestrova_gui_scan_bench IMAGE
#include <QAbstractItemView>
#include <QApplication>
#include <chrono>
#include <cstdio>

#include "dialog_provider.h"
#include "dlg_main.h"
#include "event_gap_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

class PrintedBoxes final : public kestrova::gui::DialogProvider {
public:
    void ShowMessageBox(QWidget*, const QString& caption, const QString& text, kestrova::gui::BoxIcon) override {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrova_gui_scan_bench IMAGE\n");
        return 2;
    }
    PrintedBoxes dialogs;
    kestrova::gui::CDlgMain dialog(dialogs, [] { return std::vector<kestrova::gui::DiskListRow>{}; });
    dialog.show();
    QApplication::processEvents();

    kestrova::gui::EventGapProbe events;

    const auto start = Clock::now();
    events.Restart();
    dialog.session().OnScanDisk(std::string(argv[1]));
    QApplication::processEvents();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("scan in the window: %.3f s; rows shown: %d; longest time without events: %.0f ms\n", elapsed,
                dialog.findChild<QAbstractItemView*>(QStringLiteral("listFiles"))->model()->rowCount(),
                events.LongestGapMs());
    return 0;
}
