#include "ui/device_list_view.h"

#include <QMouseEvent>

DeviceListView::DeviceListView(QWidget* parent) : QTableView(parent) {}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    pressFocus_ = currentIndex();
    pressSelection_ = selectionModel()->selection();
    QTableView::mousePressEvent(event);
    if (!indexAt(event->position().toPoint()).isValid())
        KeepSelection();
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    // Qt finishes a click's selection on the release; the press's rule holds.
    if (!indexAt(event->position().toPoint()).isValid())
        KeepSelection();
}

void DeviceListView::KeepSelection() {
    selectionModel()->select(pressSelection_, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(pressFocus_, QItemSelectionModel::NoUpdate);
    emit emptySpacePressed();
}

void DeviceListView::keyboardSearch(const QString& search) {
    // The table view's search starts from the focus mark and looks in its
    // column; the mark goes to the search column of its row first. Without
    // a mark the search starts at the first row, as it does from the last
    // row's mark.
    const QModelIndex current = currentIndex();
    const int rows = model() != nullptr ? model()->rowCount(rootIndex()) : 0;
    if (current.isValid() && current.column() != searchColumn_)
        selectionModel()->setCurrentIndex(current.siblingAtColumn(searchColumn_),
                                          QItemSelectionModel::NoUpdate);
    else if (!current.isValid() && rows > 0 && searchColumn_ != 0)
        selectionModel()->setCurrentIndex(model()->index(rows - 1, searchColumn_, rootIndex()),
                                          QItemSelectionModel::NoUpdate);
    QTableView::keyboardSearch(search);
}
