#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QImageReader>

#include <algorithm>

kxPixmap::kxPixmap(const QString& path) {
    QImageReader reader(QStringLiteral(":/") + path);
    QImage image = reader.read();
    if (image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage::operator=(image);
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
