#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The picture of the application's icon.
inline constexpr char kAppIconPicture[] = ":/pictures/app-icon.svg";

// Registers the application's pictures (":/pictures/...") once. They live in a
// static library, whose resources the linker drops unless asked for by name.
void LoadPictures();

// The SVG picture at path drawn at size (in device-independent pixels) for a
// screen of the given pixel ratio; a null pixmap when there is no such picture.
QPixmap RenderPicture(const QString& path, const QSize& size, qreal devicePixelRatio);
