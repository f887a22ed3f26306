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
