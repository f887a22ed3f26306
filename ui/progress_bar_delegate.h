#pragma once

#include <QStyledItemDelegate>

// Draws a cell as a progress bar: the model's value at valueRole (0 to 100)
// and the cell's text on it; a cell without text is drawn as usual.
class ProgressBarDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    ProgressBarDelegate(int valueRole, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    int valueRole_;
};
