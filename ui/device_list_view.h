#pragma once

#include <QItemSelection>
#include <QTableView>

class QMenu;

// The device list: a report of fixed columns whose rows cannot be edited.
// A press on empty space keeps the rows selected and the focus mark where
// they were (a table view would deselect them), and is reported after, so
// the window can select the focused row when none was. Typed letters select
// the next row whose search column starts with them, whichever cell has
// the focus mark.
//
// From the keyboard: a Tab (or a shortcut) into the list with nothing
// selected selects the row of the focus mark, or the first row; Shift+F10
// and the Menu key ask for the context menu at that row. The header's
// context menu and AddSortMenu's "Sort by" sort by a column, a second
// choice of the sorted column reversing its order. Home and End go to the
// first and the last row, as in any list.
class DeviceListView : public QTableView {
    Q_OBJECT

public:
    explicit DeviceListView(QWidget* parent = nullptr);

    // The column typed letters are looked for in (the first by default).
    void SetSearchColumn(int column) { searchColumn_ = column; }
    void keyboardSearch(const QString& search) override;

    // Selects the row of the focus mark, or the first row, when none is.
    void SelectCurrentOrFirstRow();
    // Adds a "Sort by" menu of the columns to menu, the sorted one checked.
    void AddSortMenu(QMenu* menu);

signals:
    void emptySpacePressed();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    // Puts back the selection and focus mark of before the press.
    void KeepSelection();
    // Asks for the context menu below the focus mark's row (selected first
    // when nothing is), in viewport coordinates as a click's request is.
    void RequestMenuAtCurrentRow();
    // Sorts by column, or reverses the order when it is the sorted one.
    void SortBy(int column);

    QItemSelection pressSelection_;
    QPersistentModelIndex pressFocus_;
    int searchColumn_ = 0;
};
