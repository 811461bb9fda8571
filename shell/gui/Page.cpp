#include "shell/gui/Page.h"

#include "shell/ObjectFactoryRegistry.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>

#include <cmath>
#include <random>

namespace {
using PageFactory = orb::CFactory1<Page, QWidget*>;
}

bool Page::restoreState(QDataStream&) {
    return true;
}

bool Page::saveState(QDataStream&) {
    return true;
}

void registerPageFactory(const char* name, PageCreator create) {
    ObjectFactoryRegistry::instance().add(ObjectFactoryRegistry::typeKey<PageFactory>(), name,
                                          reinterpret_cast<ObjectFactoryRegistry::ErasedCreator>(create));
}

void unregisterPageFactory(const char* name) {
    ObjectFactoryRegistry::instance().remove(ObjectFactoryRegistry::typeKey<PageFactory>(), name);
}

Page* createRegisteredPage(const QString& name, QWidget* parent) {
    const auto erased = ObjectFactoryRegistry::instance().find(ObjectFactoryRegistry::typeKey<PageFactory>(),
                                                               name.toStdString());
    return erased ? reinterpret_cast<PageCreator>(erased)(parent) : nullptr;
}

QImage BlurThread::desaturate(QImage image) {
    if (image.isNull())
        return image;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            QColor c = QColor::fromRgba(line[x]);
            qreal h, s, v, a;
            c.getHsvF(&h, &s, &v, &a);
            c.setHsvF(h, s * 0.2, v, a);
            line[x] = c.rgba();
        }
    }
    return image;
}

QImage BlurThread::blur(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        image.sizeInBytes() / image.height() / image.width() != 4)
        return image;
    static const int kWeights[25] = {0,   116, 138, 116, 0,   116, 180, 205, 180, 116, 138, 205, 255,
                                     205, 138, 116, 180, 205, 180, 116, 0,   116, 138, 116, 0};
    constexpr double kScale = 1.0 / 3283.0;
    const int w = image.width(), h = image.height();
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            uint64_t a = 0, r = 0, g = 0, b = 0;
            for (int dy = std::max(-2, -y); dy <= std::min(2, h - 1 - y); ++dy) {
                const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y + dy));
                for (int dx = std::max(-2, -x); dx <= std::min(2, w - 1 - x); ++dx) {
                    const uint64_t k = uint64_t(kWeights[(dy + 2) * 5 + dx + 2]);
                    const QRgb p = src[x + dx];
                    a += k * uint64_t(qAlpha(p));
                    r += k * uint64_t(qRed(p));
                    g += k * uint64_t(qGreen(p));
                    b += k * uint64_t(qBlue(p));
                }
            }
            dst[x] = qRgba(int(double(r) * kScale), int(double(g) * kScale), int(double(b) * kScale),
                           int(double(a) * kScale));
        }
    }
    return out;
}

void BlurThread::shade(QImage& image, uint32_t r) {
    if (image.isNull() || r % 6 > 1)
        return;
    QPainter p(&image);
    if (r % 6 == 0) {
        QLinearGradient g(0, 0, image.width(), image.height());
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(0.5, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(image.rect(), g);
    } else {
        QRadialGradient g(QPointF(image.width() / 2.0, image.height() / 2.0), image.height());
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(image.rect(), g);
    }
}

void BlurThread::run() {
    std::minstd_rand generator(uint32_t(QTime::currentTime().msecsSinceStartOfDay()));
    QImage result = blur(desaturate(image_));
    shade(result, uint32_t(generator()));
    emit imageGenerated(result);
}
