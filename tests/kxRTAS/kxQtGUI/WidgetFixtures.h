#pragma once
// Small fixture images of the widget tests, put straight into the image cache: numbered series
// whose frame i is a flat colour that encodes i, so a grab tells which frame is shown.
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"

#include <QPainter>
#include <QWidget>
#include <QtMath>

namespace lumora::test {

// The colour of frame i of a coded series.
inline QRgb codeColour(int i) {
    return qRgba(10 + (i * 3) % 240, 200, 255 - (i * 7) % 200, 255);
}

// Puts "fx/<name>_NN.png" for NN = 0 .. count - 1 into the cache, each w x h of codeColour(NN).
inline void addCodedSeries(const QString& name, int count, int w, int h) {
    auto& cache = kxPixmapCache::instance();
    for (int i = 0; i < count; ++i)
        cache.insert(QStringLiteral("fx/%1_%2.png").arg(name).arg(i, 2, 10, QChar('0'))) = solidImage(w, h, codeColour(i));
}

// The description that shows a coded series.
inline QString series(const QString& name, const QString& extra = QString()) {
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=fx/%1_00.png;").arg(name) + extra;
}

// The frame number a coded colour stands for, or -1.
inline int frameOfColour(QRgb c, int count) {
    for (int i = 0; i < count; ++i)
        if ((c | 0xff000000u) == codeColour(i) && qAlpha(c) == 255)
            return i;
    return -1;
}

// Renders the widget (its cache and paint-time passes) into an image at the program's ratio.
inline QImage grabWidget(QWidget* w) {
    RepaintScheduler::flushPendingRepaints();
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Renders the widget's paint pass alone over a transparent image (no window background).
inline QImage renderTransparent(QWidget* w) {
    RepaintScheduler::flushPendingRepaints();
    const qreal r = w->devicePixelRatioF();
    QImage img(qCeil(w->width() * r), qCeil(w->height() * r), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(r);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

// A pixel of a grab at logical coordinates.
inline QRgb logicalPixel(const QImage& img, int x, int y) {
    const qreal r = img.devicePixelRatio();
    return img.pixel(int(x * r), int(y * r));
}

} // namespace lumora::test
