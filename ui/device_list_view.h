#pragma once

#include <QItemSelection>
#include <QTableView>

// The device list: a report of fixed columns whose rows cannot be edited.
// A press on empty space keeps the rows selected and the focus mark where
// they were (a table view would deselect them), and is reported after, so
// the window can select the focused row when none was. Typed letters select
// the next row whose search column starts with them, whichever cell has
// the focus mark.
class DeviceListView : public QTableView {
    Q_OBJECT

public:
    explicit DeviceListView(QWidget* parent = nullptr);

    // The column typed letters are looked for in (the first by default).
    void SetSearchColumn(int column) { searchColumn_ = column; }
    void keyboardSearch(const QString& search) override;

signals:
    void emptySpacePressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Puts back the selection and focus mark of before the press.
    void KeepSelection();

    QItemSelection pressSelection_;
    QPersistentModelIndex pressFocus_;
    int searchColumn_ = 0;
};
