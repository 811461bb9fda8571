#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>

namespace {

// Whether images are wanted at twice their size: a screen of the application shows more than
// one device pixel per logical pixel.
bool wantsDoubledImages() {
    const auto* app = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    return app && app->devicePixelRatio() > 1.0;
}

QImage readPremultiplied(const QString& file) {
    QImageReader reader(file);
    QImage image = reader.read();
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

QString kxPixmap::doubledName(const QString& path) {
    const int dot = path.lastIndexOf(u'.');
    if (dot <= path.lastIndexOf(u'/') + 1)
        return QString();
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

kxPixmap::kxPixmap(const QString& path) {
    const QString file = QStringLiteral(":/") + path;
    if (wantsDoubledImages()) {
        const QString doubled = doubledName(path);
        if (!doubled.isEmpty() && QFileInfo::exists(QStringLiteral(":/") + doubled)) {
            QImage image = readPremultiplied(QStringLiteral(":/") + doubled);
            if (!image.isNull()) {
                image.setDevicePixelRatio(2.0);
                QImage::operator=(image);
                return;
            }
        }
    }
    // A missing name that has an ending is missing: the reader would try it again with each
    // image format's ending appended, a file look-up each (series end on such a miss).
    if (!QFileInfo::exists(file) && !QFileInfo(path).suffix().isEmpty())
        return;
    const QImage image = readPremultiplied(file);
    if (!image.isNull())
        QImage::operator=(image);
}

QSize logicalSize(const QImage& image) {
    const qreal r = image.devicePixelRatio();
    return QSize(int(image.width() / r), int(image.height() / r));
}

kxPixmapCache& kxPixmapCache::instance() {
    static kxPixmapCache cache;
    return cache;
}

namespace {
struct KeyLess {
    bool operator()(const std::pair<QString, kxPixmap>& e, const QString& k) const { return e.first < k; }
};
} // namespace

kxPixmap& kxPixmapCache::insert(const QString& key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    if (it == entries_.end() || it->first != key)
        it = entries_.insert(it, {key, kxPixmap()});
    return it->second;
}

const kxPixmap* kxPixmapCache::find(const QString& key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
    return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}
