// The original lists in report view, and the client area that asks for the original size.
#pragma once

#include <QSize>
#include <QWidget>
#include <functional>
#include <vector>

class QTableView;

namespace kestrova::gui {

// A list in report view: column headings, whole rows selected one at a time, no grid, every
// row the same height, the current row shown by its selection alone (no frame round one cell).
void ConfigureReportView(QTableView* view);

// Frames whichever of the window's lists has the keyboard focus, so that Tab's place is seen:
// a report list's rows draw no focus frame of their own.
void FrameFocusedLists(QWidget& window, const std::vector<QWidget*>& lists);

// The client area tells the main dialog when its size changes, so the controls follow. It
// asks for the original size, at which the window opens.
class ClientArea : public QWidget {
public:
    ClientArea(QWidget* parent, QSize preferred, std::function<void(QSize)> onResize)
        : QWidget(parent), preferred_(preferred), onResize_(std::move(onResize)) {}
    QSize sizeHint() const override { return preferred_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize preferred_;
    std::function<void(QSize)> onResize_;
};

}  // namespace kestrova::gui
