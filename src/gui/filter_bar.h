// The filter bar above the recovered-file list: type, size from/to with a unit, modified
// from/to, condition at least N%, and a text matched against names and folders. Every change
// applies at once.
#pragma once

#include <QWidget>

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

signals:
    void FilterChanged();
    // The bar's "Deep scan" button: the Scan menu's Deep scan.
    void DeepScanRequested();

private:
    QComboBox* type_ = nullptr;
    QSpinBox* sizeFrom_ = nullptr;
    QSpinBox* sizeTo_ = nullptr;
    QComboBox* sizeUnit_ = nullptr;
    QDateEdit* modifiedFrom_ = nullptr;
    QDateEdit* modifiedTo_ = nullptr;
    QSpinBox* condition_ = nullptr;
    QLineEdit* text_ = nullptr;
};

}  // namespace kestrova::gui
