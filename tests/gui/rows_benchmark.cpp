// How the recovered-file list keeps up with a scan that lists a million rows: the rows go in
// through the session as a scan adds them, with PumpMessages at every row as the scans call
// it. Prints the whole time, the time spent inside the pump (repaints and row batches), and
// the longest time the window went without handling its events. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/tests/gui/kestrova_gui_rows_bench [rows]
#include <QAbstractItemView>
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dialog_provider.h"
#include "dlg_main.h"
#include "event_gap_probe.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    kestrova::gui::DialogProvider dialogs;
    kestrova::gui::CDlgMain dialog(dialogs, [] { return std::vector<kestrova::gui::DiskListRow>{}; });
    dialog.show();
    QApplication::processEvents();

    kestrova::gui::EventGapProbe events;

    kestrova::RecoverySession& session = dialog.session();
    const auto start = Clock::now();
    {
        kestrova::RecoverySession::ProgressScope progress(session);
        session.BeginListing();
        events.Restart();
        for (long row = 0; row < rows; ++row) {
            kestrova::FoundFile file;
            file.name = u"file-" + std::u16string(1, static_cast<char16_t>(u'a' + row % 26)) + u".txt";
            file.size = static_cast<std::uint64_t>(row) * 37u;
            file.time = kestrova::RowTime{2024, 5, 17, 10, 20, 30, true};
            session.ListFile(std::move(file));
            if (row % 4096 == 0) dialog.windowLayer().SetProgressPos(static_cast<int>(row * 100 / rows));
            dialog.windowLayer().PumpMessages();
        }
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%ld rows in %.2f s (%.0f rows/s); longest time without events: %.0f ms; rows shown: %d\n", rows,
                elapsed, static_cast<double>(rows) / elapsed, events.LongestGapMs(),
                dialog.findChild<QAbstractItemView*>(QStringLiteral("listFiles"))->model()->rowCount());
    return 0;
}
