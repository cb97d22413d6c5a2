#include "report_view.h"

#include <QApplication>
#include <QFocusFrame>
#include <QHeaderView>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <vector>

namespace kestrova::gui {

namespace {

// Draws a row's cells without the one-cell focus frame of a table: the current row of a
// report list is shown by its selection alone.
class ReportItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

}  // namespace

void ClientArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    onResize_(size());
}

// A flat table (rather than a tree) keeps appending a batch of rows cheap however many the
// list already holds.
void ConfigureReportView(QTableView* view) {
    view->setItemDelegate(new ReportItemDelegate(view));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideMiddle);
    view->setSortingEnabled(false);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    // Tab leaves the list for the next control instead of walking its cells.
    view->setTabKeyNavigation(false);
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(std::max(16, view->fontMetrics().height()) + 3);
    QHeaderView* columns = view->horizontalHeader();
    columns->setSectionsMovable(false);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void FrameFocusedLists(QWidget& window, const std::vector<QWidget*>& lists) {
    auto* frame = new QFocusFrame(&window);
    frame->setObjectName(QStringLiteral("listFocusFrame"));
    std::vector<QPointer<QWidget>> framed(lists.begin(), lists.end());
    QObject::connect(qApp, &QApplication::focusChanged, frame, [frame, framed](QWidget*, QWidget* now) {
        const bool isList = std::any_of(framed.begin(), framed.end(),
                                        [now](const QPointer<QWidget>& list) { return list && list == now; });
        frame->setWidget(isList ? now : nullptr);
    });
}

}  // namespace kestrova::gui
