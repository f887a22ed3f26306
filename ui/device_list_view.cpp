#include "ui/device_list_view.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

DeviceListView::DeviceListView(QWidget* parent) : QTableView(parent) {
    QHeaderView* header = horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
        QMenu menu(this);
        AddSortMenu(&menu);
        menu.exec(header->viewport()->mapToGlobal(at));
    });
}

void DeviceListView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // Coming back from a menu or another window leaves the selection alone.
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason:
            SelectCurrentOrFirstRow();
            break;
        default:
            break;
    }
}

bool DeviceListView::event(QEvent* event) {
    // The Menu key reaches the list as a context menu event of the keyboard.
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        RequestMenuAtCurrentRow();
        return true;
    }
    return QTableView::event(event);
}

void DeviceListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        RequestMenuAtCurrentRow();
        return;
    }
    QTableView::keyPressEvent(event);
}

void DeviceListView::RequestMenuAtCurrentRow() {
    // The menu opens on the row of the focus mark, below the start of its text.
    SelectCurrentOrFirstRow();
    const QModelIndex current = currentIndex();
    QPoint at;
    if (current.isValid()) {
        scrollTo(current);
        const int firstColumn = std::max(columnAt(0), 0);
        const QRect cell = visualRect(current.siblingAtColumn(firstColumn));
        at = QPoint(cell.left() + cell.height() / 2, cell.bottom());
    }
    emit customContextMenuRequested(at);
}

void DeviceListView::SelectCurrentOrFirstRow() {
    if (model() == nullptr || selectionModel()->hasSelection())
        return;
    if (model()->rowCount(rootIndex()) == 0)
        return;
    const QModelIndex current = currentIndex();
    const QModelIndex row =
        current.isValid() ? current : model()->index(0, searchColumn_, rootIndex());
    selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void DeviceListView::AddSortMenu(QMenu* menu) {
    if (model() == nullptr)
        return;
    QMenu* sortMenu = menu->addMenu(tr("Sort &by"));
    sortMenu->setObjectName(QStringLiteral("sortMenu"));
    auto* choices = new QActionGroup(sortMenu);
    const QHeaderView* header = horizontalHeader();
    for (int column = 0; column < model()->columnCount(rootIndex()); ++column) {
        QAction* choice =
            sortMenu->addAction(model()->headerData(column, Qt::Horizontal).toString());
        choice->setCheckable(true);
        choice->setChecked(header->sortIndicatorSection() == column);
        choices->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, column] { SortBy(column); });
    }
}

void DeviceListView::SortBy(int column) {
    const QHeaderView* header = horizontalHeader();
    const bool sorted = header->sortIndicatorSection() == column;
    const Qt::SortOrder order = sorted && header->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    horizontalHeader()->setSortIndicator(column, order);
}

QModelIndex DeviceListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // A table moves along the row on Home and End; rows are what the list holds.
    if (action == MoveHome || action == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
}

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
