/*
 * Registers the picture resources once, then draws an SVG picture from them into a transparent
 * pixmap sized for the screen's pixel ratio.
 */
#include "ui/pictures_resource.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

void LoadPictures() {
#ifdef QUORVEL_HAS_PICTURES
    // A function-local static is initialised only once, even when several threads make the first
    // call.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(loaded);
#endif
}

QPixmap RenderPicture(const QString& path, const QSize& size, qreal devicePixelRatio) {
    LoadPictures();
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // The pixmap holds device pixels: 36x29 at ratio 2 gives 72x58, and the ratio set next makes
    // it paint as 36x29.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}
