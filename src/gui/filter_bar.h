// The filter bar above the recovered-file list: type, size from/to with a unit, modified
// from/to, condition at least N%, and a text matched against names and folders. Every change
// applies at once.
#pragma once

#include <QDate>
#include <QList>
#include <QWidget>
#include <vector>

#include "row_filter.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QSpinBox;

namespace kestrova::gui {

class FilterBar : public QWidget {
    Q_OBJECT

public:
    explicit FilterBar(QWidget* parent = nullptr);

    // The filter the controls say (the folder is the tree's, not the bar's).
    RowFilter Filter() const;
    // Back to showing every row.
    void ClearFilter();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The controls as Tab walks them, left to right and row by row, for the window's order.
    const QList<QWidget*>& TabOrder() const { return tabOrder_; }
    // The newest modification date of the rows: the date pickers open on its month while they
    // say "any", not at their minimum in 1970.
    void SetNewestDate(const QDate& newest);

signals:
    void FilterChanged();
    // The bar's "Deep scan" button: the Scan menu's Deep scan.
    void DeepScanRequested();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Places the groups in rows for this width (when place), and says the height they take.
    int Arrange(int width, bool place) const;

    QList<QWidget*> tabOrder_;
    std::vector<QWidget*> groups_;  // the text with type and condition; size; modified
    // Today, the last 7 or the last 30 days, from the preset box.
    void ApplyDatePreset(int days);

    QComboBox* type_ = nullptr;
    QSpinBox* sizeFrom_ = nullptr;
    QSpinBox* sizeTo_ = nullptr;
    QComboBox* sizeUnit_ = nullptr;
    QDateEdit* modifiedFrom_ = nullptr;
    QDateEdit* modifiedTo_ = nullptr;
    QComboBox* datePreset_ = nullptr;
    QDate newest_;
    QSpinBox* condition_ = nullptr;
    QLineEdit* text_ = nullptr;
};

}  // namespace kestrova::gui
