/*
 * Holds the defaults for page state, the registration of page creators by name, and the processing
 * that turns an image into a page background. Creators are kept in the shared
 * ObjectFactoryRegistry under one type key, with their function type erased on the way in and
 * restored before the call. The background passes through three steps in fixed order: desaturate,
 * blur and shade, all driven by run, which emits the result.
 */
#include "shell/gui/Page.h"

#include "shell/ObjectFactoryRegistry.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {
using PageFactory = orb::CFactory1<Page, QWidget*>;
}

// Neither default touches the stream. A page that overrides one must override the other to match,
// or reading and writing fall out of step.
bool Page::restoreState(QDataStream&) {
    return true;
}

bool Page::saveState(QDataStream&) {
    return true;
}

void registerPageFactory(const char* name, PageCreator create) {
    // The key must be the same in add, remove and find. It also tells the lookup which function
    // type the erased pointer really has.
    ObjectFactoryRegistry::instance().add(ObjectFactoryRegistry::typeKey<PageFactory>(), name,
                                          reinterpret_cast<ObjectFactoryRegistry::ErasedCreator>(create));
}

void unregisterPageFactory(const char* name) {
    ObjectFactoryRegistry::instance().remove(ObjectFactoryRegistry::typeKey<PageFactory>(), name);
}

Page* createRegisteredPage(const QString& name, QWidget* parent) {
    const auto erased = ObjectFactoryRegistry::instance().find(ObjectFactoryRegistry::typeKey<PageFactory>(),
                                                               name.toStdString());
    // An unknown name gives null. The pointer must be cast back to exactly PageCreator, because
    // calling a function through another type is undefined.
    return erased ? reinterpret_cast<PageCreator>(erased)(parent) : nullptr;
}

namespace {

// QColor's 16-bit channel to 8 bits, rounded as QColor does.
inline int eightBits(int x) {
    // Divides by 257 with rounding, without a division: 65535 gives (65535 - 255 + 128) >> 8 =
    // 255, and 32896 gives 128.
    return (x - (x >> 8) + 0x80) >> 8;
}

// The pixel with its saturation times 0.2, exactly as QColor's round trip through HSV
// (getHsvF, setHsvF, rgba) gives it, without building colours: the channels are QColor's 16-bit
// ones, with its fuzzy comparisons and roundings. Alpha passes unchanged.
QRgb lessSaturated(QRgb px) {
    // Multiplying by 0x101 spreads 0..255 over 0..65535 exactly, since 255 x 257 = 65535.
    const double r = qRed(px) * 0x101 / 65535.0, g = qGreen(px) * 0x101 / 65535.0, b = qBlue(px) * 0x101 / 65535.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double delta = mx - mn;
    const int value = qRound(mx * 65535);
    // A hue of 65535 marks a grey pixel, which has none. Real hues are hundredths of a degree, 0
    // to 36000.
    int hue = 65535, saturation = 0;
    if (!qFuzzyIsNull(delta)) {
        double h;
        // No division by zero here: a difference between the channels means that the largest is
        // above zero.
        saturation = qRound((delta / mx) * 65535);
        if (qFuzzyCompare(r, mx))
            h = (g - b) / delta;
        else if (qFuzzyCompare(g, mx))
            h = 2.0 + (b - r) / delta;
        else
            h = 4.0 + (r - g) / delta;
        h *= 60.0;
        if (h < 0.0)
            h += 360.0;
        hue = qRound(h * 100);
    }
    // The floating values handed out and taken back in.
    const int hue2 = hue == 65535 ? 65535 : qRound(hue / 36000.0 * 36000);
    // A full saturation of 65535 becomes 13107.
    const int sat2 = qRound(saturation / 65535.0 * 0.2 * 65535);
    const int val2 = qRound(value / 65535.0 * 65535);
    int R, G, B;
    if (sat2 == 0 || hue2 == 65535) {
        R = G = B = val2;
    } else {
        // 36000 is the same hue as 0. Without the wrap the sector would be 6, and the default case
        // would turn a red into a magenta.
        const double h = hue2 == 36000 ? 0 : hue2 / 6000.0;
        const double s = sat2 / 65535.0, v = val2 / 65535.0;
        const int i = int(h);
        const double f = h - i;
        // V is the largest channel, P the smallest; Q falls and T rises within a sector. Pure red
        // has V = 65535 and P = T = 52428, so it comes out as 255, 204, 204.
        const int V = qRound(v * 65535), P = qRound(v * (1.0 - s) * 65535);
        const int Q = qRound(v * (1.0 - s * f) * 65535), T = qRound(v * (1.0 - s * (1.0 - f)) * 65535);
        switch (i) {
        case 0: R = V, G = T, B = P; break;
        case 1: R = Q, G = V, B = P; break;
        case 2: R = P, G = V, B = T; break;
        case 3: R = P, G = Q, B = V; break;
        case 4: R = T, G = P, B = V; break;
        default: R = V, G = P, B = Q; break;
        }
    }
    return qRgba(eightBits(R), eightBits(G), eightBits(B), qAlpha(px));
}

// One symmetric row kernel (outer, inner, centre weights) over interleaved channel values that
// have two pixels of zeros on each side: out[i] for the pixel at in[i + 8].
template <uint32_t Outer, uint32_t Inner, uint32_t Centre>
void filterWithRowKernel(const uint32_t* __restrict in, uint32_t* __restrict out, size_t count) {
    // Four values make a pixel, so offsets 0 and 16 are the pixels two to the left and right of
    // the one at 8. The last read is at count + 15, exactly the end of a row padded with two
    // pixels on each side.
    for (size_t i = 0; i < count; ++i)
        out[i] = Outer * (in[i] + in[i + 16]) + Inner * (in[i + 4] + in[i + 12]) + Centre * in[i + 8];
}

} // namespace

QImage BlurThread::desaturate(QImage image) {
    if (image.isNull())
        return image;
    // These three formats keep a pixel as a 32-bit QRgb word; others are converted so that the
    // cast of the scan line below holds.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRgb lastIn = 0, lastOut = 0; // neighbours are often alike
    for (int y = 0; y < image.height(); ++y) {
        // scanLine detaches shared pixel data, so the caller's image keeps its colours.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Fully transparent pixels are left alone. This also makes 0 a fit start value for
            // lastIn, as a pixel equal to it never gets as far as the comparison.
            if (qAlpha(line[x]) == 0)
                continue;
            if (line[x] != lastIn) {
                lastIn = line[x];
                lastOut = lessSaturated(lastIn);
            }
            line[x] = lastOut;
        }
    }
    return image;
}

QImage BlurThread::blur(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        image.sizeInBytes() / image.height() / image.width() != 4)
        return image;
    // The 5 x 5 weights are three row kernels: rows 0 and 4 (0 116 138 116 0), rows 1 and 3
    // (116 180 205 180 116), row 2 (138 205 255 205 138). Pixels beyond
    // the edges count as zero under the fixed normaliser. Each source row is filtered with the
    // three row kernels once; an output row adds the five filtered rows around it.
    constexpr double kScale = 1.0 / 3283.0;
    const int w = image.width(), h = image.height();
    const size_t rowValues = size_t(w) * 4;
    // filterRow writes only the middle part, so the two zero pixels at each end last for the whole
    // image.
    std::vector<uint32_t> padded((size_t(w) + 4) * 4, 0);
    // filtered[slot][kernel]: the row y lives in slot y mod 5.
    std::vector<uint32_t> filtered(5 * 3 * rowValues);
    const auto filterRow = [&](int y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            uint32_t* c = &padded[(size_t(x) + 2) * 4];
            c[0] = uint32_t(qAlpha(src[x]));
            c[1] = uint32_t(qRed(src[x]));
            c[2] = uint32_t(qGreen(src[x]));
            c[3] = uint32_t(qBlue(src[x]));
        }
        // Five slots suffice because an output row needs rows y - 2 to y + 2. For y = 5, row 7
        // overwrites row 2 in slot 2, while rows 3 to 6 are still in place.
        uint32_t* out = &filtered[size_t(y % 5) * 3 * rowValues];
        filterWithRowKernel<0, 116, 138>(padded.data(), out, rowValues);
        filterWithRowKernel<116, 180, 205>(padded.data(), out + rowValues, rowValues);
        filterWithRowKernel<138, 205, 255>(padded.data(), out + 2 * rowValues, rowValues);
    };
    // Prepares rows 0 and 1; the main loop then adds row y + 2 just before it is needed. An image
    // one row high has only row 0.
    for (int y = 0; y < std::min(2, h); ++y)
        filterRow(y);
    QImage out(w, h, QImage::Format_ARGB32);
    std::vector<uint32_t> sum(rowValues);
    for (int y = 0; y < h; ++y) {
        if (y + 2 < h)
            filterRow(y + 2);
        std::fill(sum.begin(), sum.end(), 0u);
        for (int dy = -2; dy <= 2; ++dy) {
            // Skipping a row counts it as zero, and it also keeps a negative number out of the
            // modulo below.
            if (y + dy < 0 || y + dy >= h)
                continue;
            // The kernel follows from the distance: 2 rows away takes kernel 0, 1 row away kernel
            // 1, the row itself kernel 2.
            const uint32_t* __restrict row =
                &filtered[(size_t((y + dy) % 5) * 3 + size_t(2 - std::abs(dy))) * rowValues];
            uint32_t* __restrict total = sum.data();
            for (size_t i = 0; i < rowValues; ++i)
                total[i] += row[i];
        }
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t* c = &sum[size_t(x) * 4];
            // The weights add up to 3275 (2 x 370 + 2 x 797 + 941), below the divisor 3283, so no
            // clamp is needed: an even 255 gives 254. In a corner only 1353 of the weights fall
            // inside the image, and an even 255 drops to 105, alpha included.
            dst[x] = qRgba(int(double(c[1]) * kScale), int(double(c[2]) * kScale), int(double(c[3]) * kScale),
                           int(double(c[0]) * kScale));
        }
    }
    return out;
}

void BlurThread::shade(QImage& image, uint32_t r) {
    // Remainders 2 to 5 leave the image as it is, so two of the six cases draw a shade.
    if (image.isNull() || r % 6 > 1)
        return;
    QPainter p(&image);
    if (r % 6 == 0) {
        // Runs from the top left to the bottom right corner: black at both ends, clear halfway.
        QLinearGradient g(0, 0, image.width(), image.height());
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(0.5, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(image.rect(), g);
    } else {
        // The radius is the full height, so the middle of the top edge, half a radius from the
        // centre, is about half black.
        QRadialGradient g(QPointF(image.width() / 2.0, image.height() / 2.0), image.height());
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(image.rect(), g);
    }
}

void BlurThread::run() {
    // A seed other than 0 makes the choice of shade repeatable; 0 takes the milliseconds since
    // midnight instead.
    std::minstd_rand generator(seed_ != 0 ? seed_ : uint32_t(QTime::currentTime().msecsSinceStartOfDay()));
    QImage result = blur(desaturate(image_));
    shade(result, uint32_t(generator()));
    emit imageGenerated(result);
}
