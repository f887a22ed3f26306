#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The application's main window, over which dialogs centre themselves. It is
// forgotten when it is destroyed.
void SetMainForm(QWidget* mainForm);
QWidget* MainForm();

// Where a dialog of outer size dialog goes over a main window whose outer
// rectangle is mainForm, on the screen with the rectangle screen (in the
// desktop's coordinates): centred over the main window, then pushed
// right/down to the screen's edge, then back left/up so its far edge stays
// on the screen. A dialog larger than the screen therefore starts before it.
QPoint CenteredOverMainForm(const QRect& mainForm, const QSize& dialog, const QRect& screen);

// Moves dialog (its outer frame) to CenteredOverMainForm of the main window
// and the screen the main window is on, so a main window on a second monitor
// has its dialogs there; leaves it where it is when there is no main window.
void CenterOverMainForm(QWidget* dialog);
