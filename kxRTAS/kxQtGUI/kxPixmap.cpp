#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

kxPixmap::kxPixmap(const QString& path) {
    const QString file = QStringLiteral(":/") + path;
    // A missing name that has an ending is missing: the reader would try it again with each
    // image format's ending appended, a file look-up each (series end on such a miss).
    if (!QFileInfo::exists(file) && !QFileInfo(path).suffix().isEmpty())
        return;
    QImageReader reader(file);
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
