#pragma once

#include <QFont>

class QLabel;
class QString;
class QWidget;

// The forms' font: "MS Sans Serif" 8 pt where that family is installed, else
// the system's dialog font at 8 pt, the size the forms' pixel geometry was
// laid out for.
QFont FormFont();

// Gives a form, laid out in its .ui file at its final size, the forms' font
// and a fixed dialog frame: a title bar with a close box only, not resizable.
void ApplyFormLooks(QWidget* form);

// Shows text in a word-wrapped label of a fixed-size form, wrapped to width
// so that it takes lines rather than widening the form or being cut; an
// empty text hides the label.
void ShowWrappedLabel(QLabel* label, const QString& text, int width);
