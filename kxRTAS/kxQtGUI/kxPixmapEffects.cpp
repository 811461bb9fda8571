// Pixel effects of kxPixmap: tint, gradient, fade, hard light and shadow.
#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kFull = 256;

int limitIntensity(int a) {
    return std::clamp(a, 0, kFull);
}

QImage premultipliedCopy(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // convertToFormat shares the source's pixels when the format already matches; detaching gives
    // the copy its own, so the source stays unchanged.
    out.detach();
    return out;
}

// Blend of one premultiplied channel c toward colour component k at strength a (0..256), with
// ak = a k: c (256 - a) / 256 + ak A / (256 * 255). The divisor 255 (not 256) on the colour term
// makes full strength give exactly k for an opaque pixel.
inline int tintChannel(int c, int A, int a, int ak) {
    // Example: c = 100, A = 255, a = 128, k = 200 gives ak = 25600 and (3264000 + 6528000) / 65280
    // = 150, halfway between the two colours.
    return int((int64_t(c) * (kFull - a) * 255 + int64_t(ak) * A) / (int64_t(kFull) * 255));
}

// Calls fn(x, y, pixel&) for every pixel of a premultiplied image.
template <class Fn> void forEachPixel(QImage& img, Fn fn) {
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            fn(x, y, row[x]);
    }
}

// A premultiplied copy of image with fn(x, y, pixel&) applied to every pixel; null stays null.
template <class Fn> kxPixmap mapPixels(const QImage& image, Fn fn) {
    if (image.isNull())
        return kxPixmap(image);
    QImage out = premultipliedCopy(image);
    forEachPixel(out, fn);
    return kxPixmap(out);
}

} // namespace

kxPixmap kxPixmap::tinted(const QImage& image, QColor colour, int intensity) {
    return gradientTinted(image, colour, colour, 0, intensity);
}

kxPixmap kxPixmap::gradientTinted(const QImage& image, QColor from, QColor to, int angleDegrees,
                                  int intensity) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return kxPixmap(image);
    const int a = limitIntensity(intensity);
    QImage out = premultipliedCopy(image);
    const double rad = double(angleDegrees % 360) * M_PI / 180.0;
    double s = std::sin(rad), c = std::cos(rad);
    // Sine and cosine of right angles can come out as tiny non-zero numbers. Without the snap to
    // zero, a one-row image at 90 degrees would have a tiny non-zero span and get a left-to-right
    // gradient.
    if (std::abs(s) < 0.00001)
        s = 0;
    if (std::abs(c) < 0.00001)
        c = 0;
    const int w = out.width(), h = out.height();
    // A pixel's place in the gradient is its projection x c + y s; span is the range of that
    // projection and offset moves its minimum to 0. At 180 degrees with w = 101 both are 100, so x
    // = 100 gives pos 0 (from) and x = 0 gives pos 1 (to).
    const double span = std::abs(c) * (w - 1) + std::abs(s) * (h - 1);
    const double offset = (c < 0 ? (w - 1) * std::abs(c) : 0.0) + (s < 0 ? (h - 1) * std::abs(s) : 0.0);
    const int f[3] = {from.red(), from.green(), from.blue()};
    const int t[3] = {to.red(), to.green(), to.blue()};
    const bool flat = f[0] == t[0] && f[1] == t[1] && f[2] == t[2];
    forEachPixel(out, [&](int x, int y, QRgb& px) {
        const int A = qAlpha(px);
        if (A == 0) {
            px = 0;
            return;
        }
        const double pos = (flat || span <= 0) ? 0.0 : (x * c + y * s + offset) / span;
        int k[3];
        for (int i = 0; i < 3; ++i)
            k[i] = flat ? a * f[i] : std::clamp(int(a * f[i] + a * (t[i] - f[i]) * pos), 0, a * 255);
        px = qRgba(tintChannel(qRed(px), A, a, k[0]), tintChannel(qGreen(px), A, a, k[1]),
                   tintChannel(qBlue(px), A, a, k[2]), A);
    });
    return kxPixmap(out);
}

kxPixmap kxPixmap::faded(const QImage& image, int intensity) {
    const int a = limitIntensity(intensity);
    return mapPixels(image, [a](int, int, QRgb& px) {
        // One factor for all four channels keeps each colour at or below alpha, as premultiplied
        // pixels require. 256 leaves a pixel unchanged, since (256 * 255) >> 8 = 255.
        px = qRgba((a * qRed(px)) >> 8, (a * qGreen(px)) >> 8, (a * qBlue(px)) >> 8, (a * qAlpha(px)) >> 8);
    });
}

kxPixmap kxPixmap::hardLight(const QImage& image, int intensity) {
    const int a = limitIntensity(intensity);
    return mapPixels(image, [a](int, int, QRgb& px) {
        const int A = qAlpha(px);
        if (A == 0) {
            px = 0;
            return;
        }
        // The weights below add up to 32, so a white pixel of alpha A gives f = 32 A, and e = 16 A
        // is mid grey. Opaque white at full intensity yields h = (256 * 4080) >> 12 = 255; mid
        // grey yields 0 and becomes transparent.
        const int e = 16 * A;
        const int f = 11 * qRed(px) + 16 * qGreen(px) + 5 * qBlue(px);
        const int h = std::clamp(a * std::abs(f - e), 0, 0xFFFFF) >> 12;
        px = f > e ? qRgba(h, h, h, h) : qRgba(0, 0, 0, h);
    });
}

namespace {

// One pass of the raised-cosine blur: out[X] = sum_j w(j) in[X - j], j = 0 .. 2n - 1, with
// w(j) = (1 - cos(pi j / n)) / 2n. The box sum and the rotating sum are updated per sample, so
// the cost does not depend on n. in has count samples at stride inStride; out has count + 2n.
void raisedCosinePass(const double* in, int count, int inStride, double* out, int outStride, int n,
                      double scale) {
    // n must be at least 1, since it divides here and in the output. The weights add up to 1, so a
    // flat area keeps its level; for n = 2 they are 0, 0.25, 0.5, 0.25, with the peak at j = n,
    // which shifts the result by n samples.
    const double cr = std::cos(M_PI / n), ci = std::sin(M_PI / n);
    double box = 0, zr = 0, zi = 0;
    const int total = count + 2 * n;
    for (int X = 0; X < total; ++X) {
        const double entering = X < count ? in[X * inStride] : 0.0;
        const int leavingIndex = X - 2 * n;
        const double leaving = leavingIndex >= 0 && leavingIndex < count ? in[leavingIndex * inStride] : 0.0;
        // Z(X) = in(X) + e^{i pi/n} Z(X-1) - in(X - 2n)
        const double nr = cr * zr - ci * zi, ni = cr * zi + ci * zr;
        // After 2n steps of pi / n a sample has turned full circle, so subtracting its plain value
        // removes it from the rotating sum.
        zr = nr + entering - leaving;
        zi = ni;
        box += entering - leaving;
        out[X * outStride] = (box - zr) / (2.0 * n) * scale;
    }
}

} // namespace

kxPixmap kxPixmap::shadow(const QImage& image, int blur, int intensity, QColor colour, int maxBlur) {
    const qreal dpr = image.isNull() ? 1.0 : image.devicePixelRatio();
    const double scaled = double(blur) * dpr;
    // The limit is applied as a double before the cast, so a huge blur cannot overflow int. Blur
    // 10 at pixel ratio 2 gives n = 20; zero or negative blur gives 0.
    const int n = scaled <= 0 ? 0 : int(std::min(scaled, double(std::max(maxBlur, 0))));
    // The ceiling is 65536 here rather than kFull: above 256 the alpha is amplified, and shade
    // caps it at 255.
    const int a = std::clamp(intensity, 0, 1 << 16);
    const int kc[3] = {colour.red(), colour.green(), colour.blue()};
    const auto shade = [&kc](int o) {
        o = std::clamp(o, 0, 255);
        int ch[3];
        for (int i = 0; i < 3; ++i)
            ch[i] = int((int64_t(kc[i] * 65536 / 255) * o) >> 16);
        return qRgba(ch[0], ch[1], ch[2], o);
    };

    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        if (n == 0)
            return kxPixmap();
        QImage out(2 * n, 2 * n, QImage::Format_ARGB32_Premultiplied);
        std::vector<int> e(size_t(2 * n));
        // The profile rises as a squared sine from 0 at the edge and is mirrored; n = 2 gives 0,
        // 127, 127, 0. Multiplying the profiles of x and y makes the square fade out on all four
        // sides.
        for (int i = 0; i < n; ++i) {
            const double sn = std::sin(M_PI * i / (2.0 * n));
            e[size_t(i)] = int(255 * sn * sn);
            e[size_t(2 * n - 1 - i)] = e[size_t(i)];
        }
        forEachPixel(out, [&](int x, int y, QRgb& px) {
            px = shade(int((int64_t(e[size_t(x)]) * e[size_t(y)] * a) >> 16));
        });
        return kxPixmap(out);
    }

    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width(), h = src.height();
    QImage out(w + 2 * n, h + 2 * n, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    // Without blur the alpha is just scaled; raisedCosinePass cannot run with n = 0.
    if (n == 0) {
        for (int y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x)
                d[x] = shade(int((int64_t(a) * qAlpha(s[x])) >> 8));
        }
        return kxPixmap(out);
    }
    const int ow = w + 2 * n, oh = h + 2 * n;
    std::vector<double> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = qAlpha(s[x]);
    }
    // Blurring the rows and then the columns of the widened rows equals one two-dimensional window
    // at far lower cost. The intensity goes into the second pass alone, so it is applied once.
    std::vector<double> rows(size_t(ow) * size_t(h));
    for (int y = 0; y < h; ++y)
        raisedCosinePass(&alpha[size_t(y) * size_t(w)], w, 1, &rows[size_t(y) * size_t(ow)], 1, n, 1.0);
    std::vector<double> cols(size_t(ow) * size_t(oh));
    for (int x = 0; x < ow; ++x)
        raisedCosinePass(&rows[size_t(x)], h, ow, &cols[size_t(x)], ow, n, a / 256.0);
    for (int y = 0; y < oh; ++y) {
        auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < ow; ++x)
            d[x] = shade(int(std::floor(cols[size_t(y) * size_t(ow) + size_t(x)] + 0.5)));
    }
    return kxPixmap(out);
}
