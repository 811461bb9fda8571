#pragma once
// The toolkit's image type and the process-wide image cache. Every image comes from the
// compiled-in resources; each file is decoded once per process and shared by all widgets.
#include <QImage>
#include <QString>

#include <utility>
#include <vector>

class kxPixmap : public QImage {
public:
    kxPixmap() = default;
    // [main thread] Loads ":/" + path, converted to premultiplied ARGB; null when missing.
    explicit kxPixmap(const QString& path);
    kxPixmap(const QImage& image) : QImage(image) {}
};

// Entries sorted by key (plain, case-sensitive string order) and found by halving the range. The
// key is the resource path without ":/". Entries are never evicted; only clear() empties it.
class kxPixmapCache {
public:
    // [main thread] The table, created on first use.
    static kxPixmapCache& instance();

    // [main thread] The image stored under key; a null image is added first when there is none.
    kxPixmap& insert(const QString& key);
    // [main thread] The image stored under key, or null.
    const kxPixmap* find(const QString& key) const;
    // [main thread] Makes room for count entries without changing the entries.
    void reserve(int count) { entries_.reserve(size_t(count < 0 ? 0 : count)); }
    // [main thread]
    int capacity() const { return int(entries_.capacity()); }
    int size() const { return int(entries_.size()); }
    // [main thread] Destroys every entry; the reserved room stays.
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<QString, kxPixmap>> entries_;
};
