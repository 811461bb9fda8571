// RenderData: drawing one layer (nine-slice, tint, alignment, shadow, mode, intensity), text
// masks and the sector mask of knob coronas.
#include "kxRTAS/kxQtGUI/RenderData.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"

#include <QCache>
#include <QPaintDevice>
#include <QPainter>
#include <QSet>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Tiles src over dst, the last tile of each run cut to the room left.
void drawTiled(QPainter& p, const QImage& img, QRect dst, QRect src) {
    // An empty source would leave the steps below at 0 and the loops would never end, so empty
    // sizes on either side return here.
    if (dst.width() <= 0 || dst.height() <= 0 || src.width() <= 0 || src.height() <= 0)
        return;
    for (int y = dst.top(); y <= dst.bottom(); y += src.height()) {
        // bottom() is the last row inside the rectangle, hence the + 1. A 10-row target starting
        // at 0 with a 4-row source gets tiles at 0, 4 and 8 with heights 4, 4 and 2.
        const int h = std::min(src.height(), dst.bottom() + 1 - y);
        for (int x = dst.left(); x <= dst.right(); x += src.width()) {
            const int w = std::min(src.width(), dst.right() + 1 - x);
            p.drawImage(QPoint(x, y), img, QRect(src.x(), src.y(), w, h));
        }
    }
}

// One axis of a sliced layout: three runs (near margin, tiled middle, far part), each a target
// range [dst0, dst1) drawn from the source range [src0, src1). The middle repeats the inner
// lines first..last; the far part is the last inner line and the far margin, placed whole at
// the far edge.
struct Run {
    int dst0, dst1, src0, src1;
};
struct Runs {
    Run run[3];
};
Runs slicedRuns(int target, int size, int first, int last) {
    const int far = size - last;
    return {{{0, first, 0, first}, {first, target - far, first, last + 1}, {target - far, target, last, size}}};
}
// The outer runs are empty and drawTiled skips them; the middle one shows the image once at its
// own size, whatever the target is.
Runs unslicedRuns(int size) {
    return {{{0, 0, 0, 0}, {0, size, 0, size}, {size, size, size, size}}};
}

// Images of ratio 1 drawn through a painter that scales them by a whole factor (a device of ratio
// 2): the painter filters every pixel of the image on every drawing. From an image's second
// drawing on, its scaled copy is kept and drawn 1:1 instead. The copy is made by the same painter
// operation into a clear image (composition Source, same hints), so what lands on the device is
// the same pixels. Keyed by the image's cache key, which changes with any change of its pixels.
class ScaledImages {
public:
    // One cache shared by every layer. It has no lock, so it relies on drawing staying on the main
    // thread.
    static ScaledImages& instance() {
        static ScaledImages cache;
        return cache;
    }

    // The scaled copy of image (ratio factor), or null when it is not worth keeping yet.
    QImage find(const QImage& image, int factor, QPainter::RenderHints hints) {
        // The low bit holds the smoothing hint and the rest the factor, so variants never collide:
        // factor 2 gives 4 or 5, factor 3 gives 6 or 7.
        const Key key{image.cacheKey(), factor * 2 + (hints.testFlag(QPainter::SmoothPixmapTransform) ? 1 : 0)};
        if (const QImage* kept = images_.object(key))
            return *kept;
        // The cost in kilobytes at 4 bytes per scaled pixel, computed in 64 bits from the first
        // product on. A 100 x 100 image at factor 2 costs 157; the + 1 keeps tiny images from
        // costing 0.
        const qint64 kilobytes = qint64(image.width()) * image.height() * factor * factor * 4 / 1024 + 1;
        // A quarter of the cache is 16 MB, so one big image cannot push out nearly everything
        // else.
        if (kilobytes > kMaxKilobytes / 4)
            return QImage(); // too large to keep: drawn scaled every time
        // The first drawing only notes the key and returns null, which makes the caller draw
        // directly; the second one finds the key and goes on to build the copy.
        if (!seen_.contains(key)) {
            // Forgetting the keys costs a still-used image just one more direct drawing before its
            // copy is made.
            if (seen_.size() >= kMaxSeen)
                seen_.clear(); // the keys of images drawn once (temporary ones) do not pile up
            seen_.insert(key);
            return QImage();
        }
        // The key leaves seen_ once a copy exists. If the cache later drops that copy, the image
        // again needs two drawings to get a new one.
        seen_.remove(key);
        QImage scaled(image.width() * factor, image.height() * factor, QImage::Format_ARGB32_Premultiplied);
        scaled.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is changed and shared with the
            // cache.
            QPainter p(&scaled);
            p.setRenderHints(hints);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.scale(factor, factor);
            p.drawImage(QPointF(0, 0), image);
        }
        // With this ratio the copy keeps the logical size of the original: 20 x 20 at factor 2
        // becomes 40 x 40 pixels that still measure 20 x 20, so the painter's scale cancels out.
        scaled.setDevicePixelRatio(factor);
        // The cache owns the new object and may delete it at any later insert, so callers get an
        // implicitly shared QImage by value and never this pointer.
        images_.insert(key, new QImage(scaled), int(kilobytes));
        return scaled;
    }

private:
    using Key = QPair<qint64, int>;
    static constexpr int kMaxKilobytes = 64 * 1024;
    static constexpr int kMaxSeen = 4096;
    QCache<Key, QImage> images_{kMaxKilobytes};
    QSet<Key> seen_;
};

} // namespace

void drawLayerImage(QPainter& painter, QPoint position, const QImage& image) {
    if (image.isNull())
        return;
    // The device transform includes the pixel ratio of the paint device, which the painter's own
    // world transform would not show.
    const QTransform& t = painter.deviceTransform();
    const qreal factor = t.m11();
    // TxScale still allows a translation but excludes rotation and shear. Both axes must have the
    // same whole factor from 2 to 8, as the cache knows a single integer factor.
    const bool wholeScale = t.type() == QTransform::TxScale && factor == t.m22() && factor >= 2 &&
                            factor <= 8 && factor == std::floor(factor);
    // Images with their own ratio, partial opacity and other composition modes take the direct
    // path at the end.
    if (wholeScale && image.devicePixelRatio() == 1.0 && painter.opacity() == 1.0 &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        const QPointF at = t.map(QPointF(position));
        // The copy matches device pixels 1:1 only when the position maps to whole ones. At factor
        // 2 with a translation of 0.5 device pixels, it would be filtered a second time.
        if (at.x() == std::floor(at.x()) && at.y() == std::floor(at.y())) {
            const QImage scaled = ScaledImages::instance().find(image, int(factor), painter.renderHints());
            if (!scaled.isNull()) {
                painter.drawImage(QPointF(position), scaled);
                return;
            }
        }
    }
    painter.drawImage(QPointF(position), image);
}

// Two limited offsets add up to at most 131072 per axis, far from int overflow.
QPoint RenderData::limitedOffset(QPoint p) {
    return QPoint(std::clamp(p.x(), -kMaxOffset, kMaxOffset), std::clamp(p.y(), -kMaxOffset, kMaxOffset));
}

// Example for Center: a 10-wide image in a 25-wide area gets x = 15 / 2 = 7, and a 25-wide image
// in a 10-wide area gets -15 / 2 = -7.
QPoint alignedOffset(QSize inner, QSize outer, int alignment) {
    const int dx = outer.width() - inner.width();
    const int dy = outer.height() - inner.height();
    switch (alignment) {
    case RenderData::TopCenter: return {dx / 2, 0};
    case RenderData::TopRight: return {dx, 0};
    case RenderData::CenterLeft: return {0, dy / 2};
    case RenderData::Center: return {dx / 2, dy / 2};
    case RenderData::CenterRight: return {dx, dy / 2};
    case RenderData::BottomLeft: return {0, dy};
    case RenderData::BottomCenter: return {dx / 2, dy};
    case RenderData::BottomRight: return {dx, dy};
    default: return {0, 0};
    }
}

int qtAlignmentFlags(int alignment) {
    // Indexed by the Alignment numbers, so the order here must follow that enum.
    static const int flags[9] = {
        Qt::AlignLeft | Qt::AlignTop,     Qt::AlignHCenter | Qt::AlignTop,    Qt::AlignRight | Qt::AlignTop,
        Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter,                    Qt::AlignRight | Qt::AlignVCenter,
        Qt::AlignLeft | Qt::AlignBottom,  Qt::AlignHCenter | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
    if (alignment < 0 || alignment > 8)
        return Qt::AlignJustify;
    return flags[alignment];
}

// Works on raw pixel indices: centre and both points must be given in the image's pixels, not in
// logical ones.
kxPixmap clearOutsideSector(const kxPixmap& image, QPointF centre, QPointF point1, QPointF point2) {
    if (image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // convertToFormat shares the pixels when the format already fits; out needs its own before
    // they are overwritten, or the caller's image would change too.
    out.detach();
    const double v1x = point1.x() - centre.x(), v1y = point1.y() - centre.y();
    const double v2x = point2.x() - centre.x(), v2y = point2.y() - centre.y();
    const double len1 = std::hypot(v1x, v1y);
    const double cross = v1x * v2y - v1y * v2x;
    const double dot = v1x * v2x + v1y * v2y;
    // cross / len1 is the distance of point2 from the line of ray 1, and dot > 0 puts it on the
    // same side of the centre. Without this case, a tiny rounding error below zero would wrap the
    // sweep to almost a full circle and keep everything.
    const bool clearAll = len1 > 0 && dot > 0 && std::abs(cross) / len1 < 0.0001;
    const double a1 = std::atan2(v1y, v1x);
    // Brings an angle into 0..2 pi, for example -pi/2 becomes 3 pi/2.
    const auto wrap = [](double a) {
        a = std::fmod(a, 2 * M_PI);
        return a < 0 ? a + 2 * M_PI : a;
    };
    // y grows downwards, so growing angles turn clockwise on screen. With point1 to the right of
    // the centre and point2 below it, the sweep is pi/2 and the lower right quarter stays; with
    // point2 above, it is 3 pi/2.
    const double sweep = wrap(std::atan2(v2y, v2x) - a1);
    constexpr double kOnRay = 1e-9;
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            if (clearAll) {
                row[x] = 0;
                continue;
            }
            const double dx = x - centre.x(), dy = y - centre.y();
            // The centre has no direction and stays, except when everything is cleared.
            if (dx == 0 && dy == 0)
                continue;
            const double d = wrap(std::atan2(dy, dx) - a1);
            // A pixel on ray 1 can come out a hair below 0 and wrap to nearly 2 pi; the second
            // test keeps it.
            if (d <= sweep + kOnRay || d >= 2 * M_PI - kOnRay)
                continue;
            row[x] = 0;
        }
    }
    return kxPixmap(out);
}

void RenderData::drawLayer(QPainter& painter, const kxPixmap& frameImage, QPoint position) {
    if (drawIntensity <= 0)
        return;
    const QSize target = targetSize();
    const kxPixmap prepared = prepareFrame(frameImage, target.width(), target.height());
    // Alignment uses the prepared size, since slicing may have changed it from that of the frame.
    position = limitedOffset(position) + alignedOffset(logicalSize(prepared), target, pixmapAlignment);
    drawWithShadow(painter, prepared, position);
}

kxPixmap RenderData::prepareFrame(const kxPixmap& frameImage, int W, int H) const {
    kxPixmap image = frameImage;
    // A margin of 0 counts as set: it turns slicing on without reserving a border.
    const bool sliced = bumpLeft >= 0 || bumpTop >= 0 || bumpRight >= 0 || bumpBottom >= 0;
    if (sliced && !frameImage.isNull()) {
        // Margins and sizes are logical pixels; an image of a higher ratio is cut in its own
        // pixels, every margin and the target scaled by its ratio (an unset margin stays unset).
        const int r = std::max(1, qRound(frameImage.devicePixelRatio()));
        // The product is capped at INT32_MAX, so a huge margin cannot wrap to a negative number
        // and pass for an unset one.
        const auto scaled = [r](int v) {
            return v < 0 ? v : int(std::min<int64_t>(int64_t(v) * r, INT32_MAX));
        };
        const SliceMargins m{scaled(bumpLeft), scaled(bumpTop), scaled(bumpRight), scaled(bumpBottom)};
        // The image's pixels at ratio 1, read in place.
        const QImage source = r == 1 ? QImage(frameImage)
                                     : QImage(frameImage.constBits(), frameImage.width(), frameImage.height(),
                                              frameImage.bytesPerLine(), frameImage.format());
        const int fw = source.width(), fh = source.height();
        const int64_t L = std::max(m.left, 0), T = std::max(m.top, 0);
        const int64_t R = std::max(m.right, 0), B = std::max(m.bottom, 0);
        // An axis is sliced when at least one of its margins is set and a line is left between
        // them. A 30-wide image with left 10 and right unset has the inner columns 10..29; with
        // left 20 and right 10 nothing is left and the width stays 30. The sums are 64-bit because
        // margins may be as large as INT32_MAX.
        const bool hasWidth = !(m.left < 0 && m.right < 0) && L + R < fw;
        const bool hasHeight = !(m.top < 0 && m.bottom < 0) && T + B < fh;
        const int64_t tw = hasWidth ? (int64_t(W) - bumpShrink.width()) * r : fw;
        const int64_t th = hasHeight ? (int64_t(H) - bumpShrink.height()) * r : fh;
        // Reached when the shrink uses up the widget's size, or without an owner, where W and H
        // are -1.
        if (tw <= 0 || th <= 0)
            return kxPixmap();
        QRect inner;
        // The end of -1 with a start of 0 gives an unsliced axis an inner size of 0, which is how
        // sliceInto recognizes it.
        if (hasWidth || hasHeight)
            inner = QRect(QPoint(hasWidth ? int(L) : 0, hasHeight ? int(T) : 0),
                          QPoint(hasWidth ? fw - 1 - int(R) : -1, hasHeight ? fh - 1 - int(B) : -1));
        QImage out(int(std::min<int64_t>(tw, int64_t(kMaxLayerSide) * r)),
                   int(std::min<int64_t>(th, int64_t(kMaxLayerSide) * r)),
                   QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        {
            QPainter p(&out);
            sliceInto(p, out.width(), out.height(), source, inner, bumpClipMode, m);
        }
        // Set only after painting: with the ratio in place earlier, the painter would have scaled
        // sliceInto's pixel coordinates by r once more.
        out.setDevicePixelRatio(r);
        image = kxPixmap(out);
    }
    // Tinting follows slicing so that a gradient runs once over the whole layer and is not
    // repeated with each tile.
    if (colorIntensity > 0 && !image.isNull()) {
        if (colorTL == colorBR)
            image = kxPixmap::tinted(image, colorTL, colorIntensity);
        else
            image = kxPixmap::gradientTinted(image, colorTL, colorBR, gradientAngle, colorIntensity);
    }
    return image;
}

// Passes the margin fields unscaled, unlike prepareFrame, so tw, th and inner have to be in the
// image's pixels.
void RenderData::drawNineSlice(QPainter& p, int tw, int th, const kxPixmap& img, QRect inner,
                               int clipMode) const {
    sliceInto(p, tw, th, img, inner, clipMode, {bumpLeft, bumpTop, bumpRight, bumpBottom});
}

void RenderData::sliceInto(QPainter& p, int tw, int th, const QImage& img, QRect inner, int clipMode,
                           SliceMargins m) {
    // These carry the names of the fields but are the caller's margins, already scaled to the
    // image's pixels.
    const int bumpLeft = m.left, bumpTop = m.top, bumpRight = m.right, bumpBottom = m.bottom;
    const int fw = img.width(), fh = img.height();
    const bool hasWidth = inner.width() > 0, hasHeight = inner.height() > 0;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!hasWidth && !hasHeight) {
        p.drawImage(QPoint(0, 0), img);
        return;
    }
    // Mode 3 stretches the edges and the centre smoothly where the other modes tile them; the
    // corners keep their size. The clamps also turn an unset margin into 0.
    if (clipMode == 3) {
        // Margins beyond the frame cut nothing more (pieces of no size are skipped).
        const int L = std::clamp(bumpLeft, 0, fw), T = std::clamp(bumpTop, 0, fh);
        const int R = std::clamp(bumpRight, 0, fw), B = std::clamp(bumpBottom, 0, fh);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Skips pieces without room: with tw 10 and side margins of 8 the centre would be -6 wide,
        // and only the overlapping sides are drawn.
        const auto piece = [&](QRect dst, QRect src) {
            if (dst.width() > 0 && dst.height() > 0 && src.width() > 0 && src.height() > 0)
                p.drawImage(dst, img, src);
        };
        if (bumpLeft > 0) {
            piece(QRect(0, T, L, th - B - T), QRect(0, T, L, fh - B - T));
            if (bumpTop > 0)
                piece(QRect(0, 0, L, T), QRect(0, 0, L, T));
            if (bumpBottom > 0)
                piece(QRect(0, th - B, L, B), QRect(0, fh - B, L, B));
        }
        if (bumpRight > 0) {
            piece(QRect(tw - R, T, R, th - B - T), QRect(fw - R, T, R, fh - B - T));
            if (bumpTop > 0)
                piece(QRect(tw - R, 0, R, T), QRect(fw - R, 0, R, T));
            if (bumpBottom > 0)
                piece(QRect(tw - R, th - B, R, B), QRect(fw - R, fh - B, R, B));
        }
        if (bumpTop > 0)
            piece(QRect(L, 0, tw - R - L, T), QRect(L, 0, fw - R - L, T));
        if (bumpBottom > 0)
            piece(QRect(L, th - B, tw - R - L, B), QRect(L, fh - B, fw - R - L, B));
        piece(QRect(L, T, tw - R - L, th - B - T), QRect(L, T, fw - R - L, fh - B - T));
        p.restore();
        return;
    }
    // One direction only, with too little room for both margins: the clip modes decide.
    const bool vertical = hasHeight && !hasWidth;
    const bool horizontal = hasWidth && !hasHeight;
    if (vertical || horizontal) {
        const int size = vertical ? fh : fw;
        const int first = vertical ? inner.top() : inner.left();
        const int last = vertical ? inner.bottom() : inner.right();
        const int target = vertical ? th : tw;
        // The lines outside the inner range. The mode examples below use size 30, inner 10..19 and
        // target 15: margins is 20, T 10, u 11 and Bm 10.
        const int margins = size - (last - first + 1);
        if (target < margins) {
            const int T = first, u = size - last, Bm = size - 1 - last;
            // Draws source band [s, s + n) at target band [d, d + n) along the sliced axis.
            const auto band = [&](int d, int s, int n) {
                if (n <= 0)
                    return;
                if (vertical)
                    p.drawImage(QPoint(0, d), img, QRect(0, s, fw, n));
                else
                    p.drawImage(QPoint(d, 0), img, QRect(s, 0, n, fh));
            };
            switch (clipMode) {
            case 0:
                band(0, 0, std::min(T, target));
                if (target > T)
                    band(T, last, target - T);
                break;
            case 1: {
                const int m = int(int64_t(target) * T / (T + Bm));
                band(0, 0, m);
                band(m, size - (target - m), target - m);
                break;
            }
            case 2:
                if (target <= u) {
                    band(0, size - target, target);
                } else {
                    band(target - u, last, u);
                    band(0, T - (target - u), target - u);
                }
                break;
            // Other mode numbers draw nothing when the margins do not fit.
            default:
                break;
            }
            return;
        }
    }
    const Runs cols = hasWidth ? slicedRuns(tw, fw, inner.left(), inner.right()) : unslicedRuns(fw);
    const Runs rows = hasHeight ? slicedRuns(th, fh, inner.top(), inner.bottom()) : unslicedRuns(fh);
    // The order near, middle, far matters when both axes are sliced and too small: the far pieces
    // are drawn later and cover the near ones.
    for (const Run& r : rows.run) {
        for (const Run& c : cols.run) {
            // Far pieces are placed whole at their start even when they overlap the near ones.
            const int w = c.dst1 - c.dst0 == c.src1 - c.src0 ? c.src1 - c.src0 : std::max(c.dst1 - c.dst0, 0);
            const int h = r.dst1 - r.dst0 == r.src1 - r.src0 ? r.src1 - r.src0 : std::max(r.dst1 - r.dst0, 0);
            drawTiled(p, img, QRect(c.dst0, r.dst0, w, h), QRect(c.src0, r.src0, c.src1 - c.src0, r.src1 - r.src0));
        }
    }
}

void RenderData::drawWithShadow(QPainter& painter, const kxPixmap& image, QPoint position) const {
    position = limitedOffset(position);
    kxPixmap shadowImage;
    // The shadow is made from the image before draw mode and fading, so drawIntensity does not
    // weaken it.
    if (shadowIntensity != 0)
        shadowImage = kxPixmap::shadow(image, shadowBlur, shadowIntensity, shadowColor, kMaxShadowBlur);
    kxPixmap drawn = image;
    // These modes receive drawIntensity as a parameter, so fading is not applied on top of them.
    if (drawMode == Hardlight || drawMode == Subtract)
        drawn = kxPixmap::hardLight(image, drawIntensity);
    else if (drawIntensity < 256)
        drawn = kxPixmap::faded(image, drawIntensity);
    // Drawn first so that it lies beneath the image.
    if (!shadowImage.isNull())
        drawLayerImage(painter, position + limitedOffset(shadowOffset), shadowImage);
    drawLayerImage(painter, position, drawn);
}

void RenderData::drawAtValue(QPainter& painter, double value) {
    if (drawIntensity < 1 || drawMode == AboveText)
        return;
    const int n = frameCount();
    // value picks a frame only from a real series; the fake image and a single frame go through
    // frame(0) below.
    if (!fakePixmap && n > 1) {
        drawLayer(painter, frame(frameIndexForValue(n, value)), pixmapOffset);
    } else if (!fakePixmap && n == 0) {
        if (!text.isEmpty())
            drawLayer(painter, kxPixmap(), pixmapOffset);
    } else {
        drawLayer(painter, frame(0), pixmapOffset);
    }
}

// Paints white text on opaque black and then reads the brightness of each pixel as the coverage of
// the text.
kxPixmap RenderData::textMask(const QString& maskText, int W, int H, qreal dpr) const {
    if (W <= 0 || H <= 0)
        return kxPixmap();
    W = std::min(W, kMaxLayerSide);
    H = std::min(H, kMaxLayerSide);
    // Rounded up so that a fractional ratio loses no edge: 101 at ratio 1.5 needs 152 pixels.
    QImage mask(qCeil(W * dpr), qCeil(H * dpr), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(dpr);
    mask.fill(0xFF000000u);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (owner_ && owner_->widget())
            p.setFont(owner_->widget()->font());
        p.setPen(Qt::white);
        p.drawText(QRect(limitedOffset(textOffset), QSize(W, H)), qtAlignmentFlags(textAlignment), maskText);
    }
    const int tc[3] = {textColor.red(), textColor.green(), textColor.blue()};
    for (int y = 0; y < mask.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            // The weights add up to 32, so the shift by 5 maps white to 255 and black to 0.
            const int l = (16 * qGreen(row[x]) + 5 * qBlue(row[x]) + 11 * qRed(row[x])) >> 5;
            // Premultiplied pixels must not have a colour part above their alpha. l * tc / 256
            // stays at or below l: full coverage of white gives 254 with alpha 255. The alpha of
            // textColor itself is not used.
            row[x] = l > 0 ? qRgba((l * tc[0]) >> 8, (l * tc[1]) >> 8, (l * tc[2]) >> 8, l) : 0;
        }
    }
    return kxPixmap(mask);
}

kxPixmap RenderData::prepareWithText(const kxPixmap& frameImage, const QString& maskText, QPoint& position) {
    const QSize target = targetSize();
    kxPixmap prepared = prepareFrame(frameImage, target.width(), target.height());
    position = limitedOffset(position) + alignedOffset(logicalSize(prepared), target, pixmapAlignment);
    // Without text the position already fits the prepared image.
    if (maskText.isEmpty() || target.width() <= 0 || target.height() <= 0)
        return prepared;
    const qreal dpr = owner_ && owner_->widget() ? owner_->widget()->devicePixelRatioF() : 1.0;
    const kxPixmap mask = textMask(maskText, target.width(), target.height(), dpr);
    // At a ratio above 1 the text is kept at device resolution: the frame is drawn into an image
    // of the widget's size at that ratio rather than the text into the frame.
    if (dpr == 1.0 && prepared.width() >= mask.width() && prepared.height() >= mask.height()) {
        // Shares its pixels with prepared until the painter writes, so the source frame stays
        // unchanged.
        QImage withText = prepared;
        QPainter p(&withText);
        p.drawImage(QPoint(0, 0), mask);
        p.end();
        return kxPixmap(withText);
    }
    // Covers the widget from its top left corner; parts of the frame beyond it are cut off.
    QImage combined(mask.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so the drawing below uses logical coordinates.
    combined.setDevicePixelRatio(dpr);
    combined.fill(Qt::transparent);
    QPainter p(&combined);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!prepared.isNull())
        p.drawImage(position, prepared);
    p.drawImage(QPoint(0, 0), mask);
    p.end();
    // The offset is now part of the image; returning the old position would apply it twice.
    position = QPoint(0, 0);
    return kxPixmap(combined);
}
