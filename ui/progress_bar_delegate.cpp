/*
 * Paints a model cell that has text as a style progress bar filled from the integer at valueRole
 * and labelled with the cell's text. The item background is drawn first so selection colouring
 * matches the row. Cells without text get the default item painting.
 */
#include "ui/progress_bar_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

ProgressBarDelegate::ProgressBarDelegate(int valueRole, QObject* parent)
    : QStyledItemDelegate(parent), valueRole_(valueRole) {}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection's colour behind, as in the other cells of the row.
    QStyleOptionViewItem background = option;
    // Fills in the selection and state from the model; the text is then cleared so it is drawn
    // only once, on the bar.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionProgressBar bar;
    // Inset by 2 pixels on each side, so the item background and selection show around the bar.
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.minimum = 0;
    bar.maximum = 100;
    // A value that does not convert to an integer reads as 0, an empty bar.
    bar.progress = index.data(valueRole_).toInt();
    bar.text = text;
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
