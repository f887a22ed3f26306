/*
 * Shows a PortMarksModel's rows as fixed cells in a wrapping icon-mode list and turns clicks,
 * Space and typed port numbers into PortMarksModel::Toggle calls. PortCellDelegate paints each
 * cell from the model's check state, KilledRole and display text. SetPortsModel connects the
 * model's reset to Layout, which drops any pending typing or press and fixes the widget's size to
 * the model's cell count. Typed digits build up in typed_ until the number can no longer grow, the
 * single-shot timer fires, another key arrives or focus leaves.
 */
#include "ui/port_grid_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include "ui/pictures_resource.h"
#include "ui/port_marks_model.h"

namespace {

// Used only for the number of a marked, enabled cell.
const QColor kMarkedColour(255, 0, 0);
// Frame and badge: dark enough to stand out from the grey picture also where
// colour does not tell.
const QColor kMarkShapeColour(176, 0, 0);
constexpr int kMarkFrameWidth = 2;
constexpr int kBadgeSize = 10;

// One cell: the port picture, the number written on it, the mark's shapes and
// the focus frame of the current cell.
class PortCellDelegate : public QStyledItemDelegate {
public:
    // Both pictures are rendered once, at the view's pixel ratio at construction; a picture that
    // fails to render stays null and the cell then shows only its number and marks.
    explicit PortCellDelegate(QWidget* view) : QStyledItemDelegate(view) {
        const QSize size(PortGridView::kCellWidth, PortGridView::kCellHeight);
        normal_ = RenderPicture(QStringLiteral(":/pictures/port-normal.svg"), size,
                                view->devicePixelRatioF());
        killed_ = RenderPicture(QStringLiteral(":/pictures/port-killed.svg"), size,
                                view->devicePixelRatioF());
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {PortGridView::kCellWidth, PortGridView::kCellHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect cell = option.rect;
        const bool enabled = option.state.testFlag(QStyle::State_Enabled);
        const bool marked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const bool killed = index.data(PortMarksModel::KilledRole).toBool();
        painter->save();

        QPixmap picture = killed ? killed_ : normal_;
        // A cell the model flags as not enabled, such as a port the device lacks, gets the style's
        // greyed version of its picture.
        if (!enabled && !picture.isNull()) {
            const QStyle* style =
                option.widget != nullptr ? option.widget->style() : QApplication::style();
            picture = style->generatedIconPixmap(QIcon::Disabled, picture, &option);
        }
        if (!picture.isNull())
            painter->drawPixmap(cell.topLeft(), picture);

        if (marked) {
            painter->setRenderHint(QPainter::Antialiasing, false);
            QPen frame(kMarkShapeColour, kMarkFrameWidth);
            frame.setJoinStyle(Qt::MiterJoin);
            painter->setPen(frame);
            painter->setBrush(Qt::NoBrush);
            // The pen straddles the path: inset by half its width to stay inside.
            painter->drawRect(QRectF(cell).adjusted(1, 1, -1, -1));
            painter->setPen(Qt::NoPen);
            painter->setBrush(kMarkShapeColour);
            // QRect::topRight is one pixel inside the right edge, so corner sits on the edge
            // itself: for a cell spanning x 0 to 35, corner.x is 36 and the triangle runs from x
            // 26 to 36 along the top.
            const QPoint corner = cell.topRight() + QPoint(1, 0);
            painter->drawPolygon(
                QPolygon({corner - QPoint(kBadgeSize, 0), corner, corner + QPoint(0, kBadgeSize)}));
        }

        QFont number = option.font;
        number.setBold(true);
        painter->setFont(number);
        // Disabled wins over marked, so a greyed cell never shows the red number.
        const QColor text = !enabled
                                ? option.palette.color(QPalette::Disabled, QPalette::WindowText)
                            : marked ? kMarkedColour
                                     : option.palette.color(QPalette::Active, QPalette::WindowText);
        painter->setPen(text);
        painter->drawText(cell, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());

        if (option.state.testFlag(QStyle::State_HasFocus)) {
            painter->setPen(QPen(option.palette.color(QPalette::WindowText), 1, Qt::DotLine));
            painter->setBrush(Qt::NoBrush);
            // A 1-pixel pen draws a QRect one pixel wider and taller than its size, hence 3 in and
            // 4 back: a 36x29 cell gets an outline from x 3 to 32 and y 3 to 25, leaving three
            // clear pixels on each side.
            painter->drawRect(cell.adjusted(3, 3, -4, -4));
        }
        painter->restore();
    }

private:
    QPixmap normal_;
    QPixmap killed_;
};

}  // namespace

// The whole grid is always on screen: static layout on a fixed grid, no scroll bars and a fixed
// size that Layout sets from the model.
PortGridView::PortGridView(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Fixed);
    setGridSize(QSize(kCellWidth, kCellHeight));
    setSpacing(0);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    // The cells stand on the dialog's face, as the pictures always did.
    viewport()->setBackgroundRole(QPalette::Window);
    // The delegate is parented to the view and is deleted with it.
    setItemDelegate(new PortCellDelegate(this));

    typingPause_ = new QTimer(this);
    typingPause_->setObjectName(QStringLiteral("typingPause"));
    typingPause_->setSingleShot(true);
    typingPause_->setInterval(kTypingPauseMs);
    connect(typingPause_, &QTimer::timeout, this, &PortGridView::FinishTyping);
}

// Drops every connection from the old model to this view, so a model no longer shown cannot
// trigger Layout.
void PortGridView::SetPortsModel(PortMarksModel* model) {
    if (ports_ != nullptr)
        disconnect(ports_, nullptr, this, nullptr);
    ports_ = model;
    setModel(model);
    if (ports_ != nullptr)
        connect(ports_, &QAbstractItemModel::modelReset, this, &PortGridView::Layout);
    // Runs even for a null model, which sizes the view to the default two rows.
    Layout();
}

QSize PortGridView::sizeHint() const {
    // Rows round up: 16 cells give 2 rows and 32 give 4, so with 32 cells the view is 289 by 116
    // pixels.
    const int cells = ports_ != nullptr ? ports_->CellCount() : 2 * PortMarksModel::kPortsPerRow;
    const int rows = (cells + PortMarksModel::kPortsPerRow - 1) / PortMarksModel::kPortsPerRow;
    // One pixel beyond the last column: the icon layout wraps a row whose
    // cells would reach its last pixel.
    return {PortMarksModel::kPortsPerRow * kCellWidth + 1, rows * kCellHeight};
}

// A new device is the reason for a reset, so digits typed or a press begun for the previous one
// must not act on the new one.
void PortGridView::Layout() {
    typed_.clear();
    typingPause_->stop();
    pressedRow_ = -1;
    setFixedSize(sizeHint());
    updateGeometry();
}

// typed_ holds only digits accepted by TypeDigit: "12" toggles port 12, which is row 11.
void PortGridView::FinishTyping() {
    typingPause_->stop();
    if (typed_.isEmpty())
        return;
    const int port = typed_.toInt();
    typed_.clear();
    TogglePort(port - 1);
}

// The current cell follows a successful toggle, so a typed number also moves the focus frame; a
// refused toggle moves nothing.
void PortGridView::TogglePort(int row) {
    if (ports_ == nullptr || !ports_->Toggle(row))
        return;
    setCurrentIndex(ports_->index(row));
}

// Each digit is checked against the device's port count as soon as it arrives. On an 8-port device
// every digit from 1 to 8 is final at once, because 10 already exceeds 8. On a 16-port device, "1"
// then "7" gives 17, and both digits are thrown away without any toggle.
void PortGridView::TypeDigit(int digit) {
    const int ports = ports_ != nullptr ? ports_->DevicePorts() : 0;
    if (ports_ == nullptr || ports_->Frozen()) {
        typed_.clear();
        typingPause_->stop();
        return;
    }
    typed_ += QChar(u'0' + digit);
    const int port = typed_.toInt();
    // A leading "0" fails here too, since it reads as port 0.
    if (port < 1 || port > ports) {
        typed_.clear();
        typingPause_->stop();
        return;
    }
    // "1" on a 16-port device may still become 10 to 16; "3" cannot grow.
    if (port * 10 > ports) {
        typed_.clear();
        typingPause_->stop();
        TogglePort(port - 1);
        return;
    }
    typingPause_->start();
}

// Cells beyond the device's ports count as no cell, so a press on one never becomes pressedRow_.
int PortGridView::PresentRowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (ports_ == nullptr || !index.isValid() || !ports_->IsPresent(index.row()))
        return -1;
    // indexAt's item rectangles may reach past the cells; the cell decides.
    return visualRect(index).contains(point) ? index.row() : -1;
}

// Only present ports can become current. When there is no valid current cell, or it lies beyond
// the ports, the cursor goes to port 1.
QModelIndex PortGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int ports = ports_ != nullptr ? ports_->DevicePorts() : 0;
    if (ports == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= ports)
        return ports_->index(0);
    const int row = current.row();
    const int perRow = PortMarksModel::kPortsPerRow;
    int next = row;
    switch (action) {
        case MoveLeft:
        case MovePrevious:
            next = row - 1;
            break;
        case MoveRight:
        case MoveNext:
            next = row + 1;
            break;
        case MoveUp:
            next = row - perRow;
            break;
        case MoveDown:
            next = row + perRow;
            break;
        case MoveHome:
            next = 0;
            break;
        case MoveEnd:
            next = ports - 1;
            break;
        case MovePageUp:
            next = row % perRow;
            break;
        case MovePageDown:
            // PageDown goes to the lowest present port in the current column. With 20 ports, from
            // row 3 it reaches 3 + 2*8 = 19 (port 20), and from row 5 it reaches 5 + 1*8 = 13
            // (port 14), because port 22 does not exist.
            next = row % perRow + (ports - 1 - row % perRow) / perRow * perRow;
            break;
    }
    // Past the edge, or onto a port the device lacks: the current cell stays.
    return next >= 0 && next < ports ? ports_->index(next) : current;
}

// Digits count with Shift or keypad modifiers too, but not with Ctrl, Alt or Meta, so shortcuts
// built on digits still reach the dialog.
void PortGridView::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool plain =
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && text.size() == 1 && text[0] >= u'0' && text[0] <= u'9') {
        TypeDigit(text[0].unicode() - u'0');
        event->accept();
        return;
    }
    // Whatever comes next, a number typed before it counts first: "1" and
    // Return kill port 1.
    FinishTyping();
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
            if (plain && currentIndex().isValid()) {
                TogglePort(currentIndex().row());
                event->accept();
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The base handler calls moveCursor for these keys and makes its result current.
            QListView::keyPressEvent(event);
            return;
        default:
            break;
    }
    // Return and Esc are the dialog's: Kill and Exit.
    event->ignore();
}

// A number still waiting for its pause takes effect when focus leaves, instead of waiting out the
// timer.
void PortGridView::focusOutEvent(QFocusEvent* event) {
    FinishTyping();
    QListView::focusOutEvent(event);
}

// A click is a press and a release on the same present cell; the press only records the row.
// Accepting every press keeps the list's own handling of presses out.
void PortGridView::mousePressEvent(QMouseEvent* event) {
    // No selection and no dragging: a cell is only ever clicked.
    if (event->button() == Qt::LeftButton)
        pressedRow_ = PresentRowAt(event->position().toPoint());
    event->accept();
}

// Qt delivers the second press of a quick pair as a double-click event, so without this only the
// first click of the pair would toggle.
void PortGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A quick second click is a click as well.
    mousePressEvent(event);
}

// The base handler is not called, so dragging never acts on the view.
void PortGridView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void PortGridView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const int row = PresentRowAt(event->position().toPoint());
    // A press dragged onto another cell, or a release over a missing port, toggles nothing.
    if (row >= 0 && row == pressedRow_)
        TogglePort(row);
    pressedRow_ = -1;
    event->accept();
}
