#pragma once
// The toolkit's image type and the process-wide image cache. Every image comes from the
// compiled-in resources; each file is decoded once per process and shared by all widgets.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

class kxPixmap : public QImage {
public:
    kxPixmap() = default;
    // [main thread] Loads ":/" + path, converted to premultiplied ARGB; null when missing. When a
    // screen of the application has a device pixel ratio above 1 and the image has a variant
    // drawn at twice its size beside it (doubledName), the variant is loaded instead, with
    // device pixel ratio 2: its logical size is the image's, so layouts stay in logical pixels.
    explicit kxPixmap(const QString& path);
    // "a/b@2x.png" for "a/b.png": the name of an image's variant at twice the size; empty for a
    // name without an ending.
    static QString doubledName(const QString& path);
    kxPixmap(const QImage& image) : QImage(image) {}

    // Image effects. Each works on a premultiplied ARGB copy with integer arithmetic and returns
    // a new image; the source is never changed. Intensities are 0..256 (256 = full); values
    // outside are limited to that range.

    // [main thread] Blends every pixel toward colour: c' = c (256 - a) / 256 + k A a / (256 * 255),
    // so a = 256 gives the flat colour with the image's alpha. Alpha is unchanged.
    static kxPixmap tinted(const QImage& image, QColor colour, int intensity);
    // [main thread] As tinted, the colour running from colourFrom to colourTo across the image
    // in the direction angleDegrees (0 left to right, 90 top to bottom).
    static kxPixmap gradientTinted(const QImage& image, QColor colourFrom, QColor colourTo,
                                   int angleDegrees, int intensity);
    // [main thread] Every channel, alpha included, scaled by intensity / 256.
    static kxPixmap faded(const QImage& image, int intensity);
    // [main thread] Hard light: pixels brighter than half their alpha become white, darker ones
    // black, with strength proportional to the distance from mid grey.
    static kxPixmap hardLight(const QImage& image, int intensity);
    // [main thread] Drop shadow of the image's alpha in colour, blurred with a raised-cosine
    // window of radius blur (times the device pixel ratio, limited to maxBlur), grown by the
    // radius on every side. A null image gives a soft square of side twice the radius.
    static kxPixmap shadow(const QImage& image, int blur, int intensity, QColor colour, int maxBlur = 128);
};

// The size of an image in logical pixels (its pixels divided by its device pixel ratio).
QSize logicalSize(const QImage& image);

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
