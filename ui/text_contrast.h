#pragma once

#include <QColor>

// How readable a text colour is on a background: the ratio of their relative
// luminances (each plus 0.05), from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& text, const QColor& background);

// The colour nearest to wanted, on the way from wanted to strong, that has at
// least the contrast minimum against background (strong itself when nothing
// nearer has): a faint colour made just dark or light enough to read.
QColor ReadableColour(const QColor& wanted, const QColor& strong, const QColor& background,
                      double minimum);
