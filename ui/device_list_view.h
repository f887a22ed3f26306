#pragma once

#include <QTableView>

// The device list: a report of fixed columns whose rows cannot be edited. A
// mouse press is reported after the list has handled it, so the window can
// put the selection back where the operator last chose it.
class DeviceListView : public QTableView {
    Q_OBJECT

public:
    explicit DeviceListView(QWidget* parent = nullptr);

signals:
    void mousePressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
