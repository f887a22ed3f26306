#pragma once

#include <QListView>
#include <QPixmap>
#include <QString>

class PortMarksModel;
class QTimer;

// The kill dialog's ports in rows of eight, drawn from a PortMarksModel: each
// cell the port picture (normal or killed) with the port's number on it. A
// marked port has a red bold number, a thick frame and a check badge in its
// corner, so that the mark reads without colour too.
//
// Marking: a click on a cell (a press dragged off it is none), Space on the
// current cell (the arrows move it), or the port's number typed: digits typed
// within a second form one number, which takes effect at once when no longer
// number is a port of the device, else after the pause. Return and Esc go on
// to the dialog.
class PortGridView : public QListView {
    Q_OBJECT

public:
    static constexpr int kCellWidth = 36;
    static constexpr int kCellHeight = 29;
    static constexpr int kTypingPauseMs = 1000;

    explicit PortGridView(QWidget* parent = nullptr);

    void SetPortsModel(PortMarksModel* model);
    PortMarksModel* PortsModel() const { return ports_; }

    // Toggles a number typed and still waiting for its pause.
    void FinishTyping();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Layout();
    void TogglePort(int row);
    void TypeDigit(int digit);
    // The cell under a point of the viewport: -1 for none or a missing port.
    int PresentRowAt(const QPoint& point) const;

    PortMarksModel* ports_ = nullptr;
    QTimer* typingPause_ = nullptr;
    QString typed_;
    int pressedRow_ = -1;
};
