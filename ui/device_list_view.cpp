#include "ui/device_list_view.h"

#include <QMouseEvent>

DeviceListView::DeviceListView(QWidget* parent) : QTableView(parent) {}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    const QPersistentModelIndex focus = currentIndex();
    QTableView::mousePressEvent(event);
    // A press on empty space deselects, but the focus mark stays where it was.
    if (!indexAt(event->position().toPoint()).isValid())
        selectionModel()->setCurrentIndex(focus, QItemSelectionModel::NoUpdate);
    emit mousePressed();
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    // Qt finishes a click's selection on the release; the press's rule holds.
    if (!indexAt(event->position().toPoint()).isValid())
        emit mousePressed();
}
