// Rotary controls: knurled knobs, chicken-head pointers, their coronas, the setup dial and the
// wheels. Every pointer is a near-white line along the value angle (ink::pointer), the only
// near-white on the frame; shading follows a fixed light from the upper left, so only the
// pointer and the knurling turn with the value.

#include "tools/artwork/Families.h"

#include <QTransform>

#include <cmath>
#include <functional>

namespace art {

namespace {

constexpr double lightAngle = 135; // upper left, in the knob angle convention

// Brightness factor 0..1 of a surface facing the given angle under the panel light.
double lit(double degrees) { return 0.5 + 0.5 * std::cos((degrees - lightAngle) * M_PI / 180.0); }

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Three translucent discs, the largest and lowest first, add up to about 40 % black where they
// overlap and thin out at the rim, which softens the edge. Call it before painting the body; it
// leaves the painter without a pen, so callers set their own.
void dropShadow(QPainter& p, QPointF c, double r) {
    p.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawEllipse(c + QPointF(0, 1.2 + 0.4 * i), r + 0.5 * i, r + 0.5 * i);
    }
}

// The dark stroke goes first and is 1.4 px wider, which leaves a 0.7 px rim around the pointer.
// Round caps carry the strokes past r0 and r1 by half their width.
void drawPointer(QPainter& p, QPointF c, double r0, double r1, double angle, double width) {
    p.setPen(QPen(QColor(0, 0, 0, 120), width + 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, r0, angle), polar(c, r1, angle));
    p.setPen(QPen(ink::pointer, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, r0, angle), polar(c, r1, angle));
}

// A black knurled knob: ridged skirt, domed cap, cream pointer line.
QImage knurlFrame(int size, double angle) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0 - 0.5);
    const double r = size / 2.0 - 2.0;
    dropShadow(p, c, r);

    QRadialGradient skirt(c, r);
    skirt.setColorAt(0.0, QColor(0x2a, 0x28, 0x26));
    skirt.setColorAt(1.0, QColor(0x10, 0x0f, 0x0e));
    p.setBrush(skirt);
    p.setPen(QPen(QColor(0x05, 0x05, 0x05), 1.0));
    p.drawEllipse(c, r, r);

    const int ridges = size >= 36 ? 36 : 24;
    for (int k = 0; k < ridges; ++k) {
        // The ridges' positions include the knob's angle, while lit sees the resulting absolute
        // angle: the ridges turn, but the bright side stays at the upper left.
        const double a = angle + 360.0 * k / ridges;
        const QColor ridge = mix(QColor(0x1c, 0x1a, 0x18), QColor(0x6c, 0x66, 0x5e), lit(a));
        p.setPen(QPen(ridge, size >= 36 ? 1.1 : 0.9));
        // In a 40 px frame r is 18, so the ridges span 14.4 to 17.2 px from the centre and the cap
        // drawn next, 12.96 px in radius, does not cut them.
        p.drawLine(polar(c, r * 0.80, a), polar(c, r - 0.8, a));
    }

    const double capR = r * 0.72;
    QLinearGradient cap(c + QPointF(-capR, -capR), c + QPointF(capR, capR));
    cap.setColorAt(0.0, QColor(0x5c, 0x57, 0x52));
    cap.setColorAt(0.45, QColor(0x2c, 0x29, 0x27));
    cap.setColorAt(1.0, QColor(0x12, 0x11, 0x10));
    p.setBrush(cap);
    p.setPen(QPen(QColor(0x08, 0x08, 0x08), 1.0));
    p.drawEllipse(c, capR, capR);
    QRadialGradient sheen(c + QPointF(-capR * 0.35, -capR * 0.4), capR * 0.7);
    sheen.setColorAt(0.0, QColor(255, 245, 230, 38));
    sheen.setColorAt(1.0, QColor(255, 245, 230, 0));
    p.setBrush(sheen);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, capR, capR);

    // Drawn last because the line runs from the cap out over the ridges. The floor of 2.2 px keeps
    // it visible on small knobs: size 40 gives 2.4, while 28 would give 1.68 and gets 2.2.
    drawPointer(p, c, r * 0.18, r * 0.93, angle, std::max(2.2, size * 0.06));
    return img;
}

// A chicken-head pointer knob on a round skirt: a tapered bakelite bar whose narrow end points
// at the value.
QImage chickenFrame(int size, double angle, double scale = 1.0) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0);
    // scale shrinks the skirt, bar and hub but not the frame: the 62 px knob at 0.76 has r = (31 -
    // 2) * 0.76 = 22.04. The pointer's width still follows size.
    const double r = chickenRadius(size, scale);

    const double skirtR = r * 0.62;
    dropShadow(p, c, skirtR);
    QRadialGradient skirt(c, skirtR);
    skirt.setColorAt(0.0, QColor(0x30, 0x2d, 0x2a));
    skirt.setColorAt(0.85, QColor(0x1a, 0x18, 0x16));
    skirt.setColorAt(1.0, QColor(0x0c, 0x0b, 0x0a));
    p.setBrush(skirt);
    p.setPen(QPen(QColor(0x05, 0x05, 0x05), 1.0));
    p.drawEllipse(c, skirtR, skirtR);
    for (int k = 0; k < 40; ++k) {
        const double a = angle + 9.0 * k;
        p.setPen(QPen(mix(QColor(0x18, 0x16, 0x14), QColor(0x58, 0x53, 0x4c), lit(a)), 0.9));
        p.drawLine(polar(c, skirtR * 0.86, a), polar(c, skirtR - 0.7, a));
    }

    // The bar, pointing down before rotation.
    const double tip = r * 0.97, back = r * 0.62;
    // Half widths of the narrow end and the tail. The tip's curve is bounded by its control point
    // at tip + wt * 0.6, and chickenReach repeats these factors (0.97, 0.16, 0.6) to keep the
    // panels' legends clear of the bar, so change both together.
    const double wt = r * 0.16, wb = r * 0.36;
    QPainterPath bar;
    bar.moveTo(-wt, tip - wt);
    bar.quadTo(0, tip + wt * 0.6, wt, tip - wt);
    bar.lineTo(wb, -back + wb * 0.4);
    bar.quadTo(wb * 0.9, -back - wb * 0.9, 0, -back - wb * 0.9);
    bar.quadTo(-wb * 0.9, -back - wb * 0.9, -wb, -back + wb * 0.4);
    bar.closeSubpath();
    // The last call acts first: points are rotated about the origin, then moved to the centre. In
    // the other order the bar would swing around the frame's corner. A turn of 90 takes the
    // downward tip to the left.
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(angle);
    const QPainterPath shape = t.map(bar);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // The path itself is turned, not the painter, so the shadow falls 2 px straight down and the
    // body gradient keeps its direction at any angle.
    p.drawPath(shape.translated(0, 2.0));
    QLinearGradient body(c + QPointF(-r, -r), c + QPointF(r, r));
    body.setColorAt(0.0, QColor(0x55, 0x50, 0x4a));
    body.setColorAt(0.5, QColor(0x26, 0x23, 0x20));
    body.setColorAt(1.0, QColor(0x0e, 0x0d, 0x0c));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x06, 0x06, 0x06), 1.0));
    p.drawPath(shape);
    // A soft ridge along the back of the bar.
    p.setPen(QPen(QColor(0x7a, 0x72, 0x68, 110), std::max(1.0, r * 0.05), Qt::SolidLine, Qt::RoundCap));
    // This ridge lies opposite the pointer; its inner end at 0.12 r disappears under the hub,
    // whose radius is 0.17 r.
    p.drawLine(polar(c, back * 0.75, angle + 180), polar(c, r * 0.12, angle + 180));

    const double hub = r * 0.17;
    QRadialGradient hubG(c + QPointF(-hub * 0.4, -hub * 0.4), hub * 1.6);
    hubG.setColorAt(0.0, QColor(0x60, 0x5a, 0x54));
    hubG.setColorAt(1.0, QColor(0x14, 0x13, 0x12));
    p.setBrush(hubG);
    p.setPen(QPen(QColor(0x08, 0x08, 0x08), 0.8));
    p.drawEllipse(c, hub, hub);

    drawPointer(p, c, r * 0.34, r * 0.90, angle, std::max(2.2, size * 0.04));
    return img;
}

// The ring shown around a knob for a modulation offset or range; the widget cuts it to a sector
// around the image centre.
QImage corona(int w, int h, double r0, double r1) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const QPointF c(w / 2.0, h / 2.0);
    QPainterPath ring;
    ring.addEllipse(c, r1, r1);
    ring.addEllipse(c, r0, r0);
    // With odd-even filling the inside of r0 is enclosed twice and stays empty, leaving the band
    // between r0 and r1.
    ring.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(QColor(ink::amber.red(), ink::amber.green(), ink::amber.blue(), 60), 3.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, (r0 + r1) / 2, (r0 + r1) / 2);
    QRadialGradient g(c, r1);
    // Gradient positions are fractions of r1, so the band begins at r0 / r1, not at 0. Radii 22
    // and 25.5 put the stops at about 0.863, 0.931 and 1: dark edges, bright middle.
    g.setColorAt(r0 / r1, ink::amberDeep);
    g.setColorAt((r0 + r1) / 2 / r1, ink::amber);
    g.setColorAt(1.0, ink::amberDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(ring);
    return img;
}

// The bend-range dial: a small knob inside a ring of 21 lamps lit up to the value.
QImage setupDialFrame(int size, double value) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0);
    constexpr int lamps = 21;
    // The 4 px leave room for the lamps' glow: at size 60 the ring has radius 26 and the glow
    // reaches 29.6 of 30.
    const double ringR = size / 2.0 - 4.0;
    for (int k = 0; k < lamps; ++k) {
        const double a = sweepAngle(k, lamps, knobMinAngle, knobMaxAngle);
        // Adding 0.5 rounds to the nearest lamp: value 0 lights the first lamp alone, 0.5 lights
        // lamps 0 to 10, and 1 lights all 21.
        const bool on = value * (lamps - 1) + 0.5 >= k;
        const QPointF at = polar(c, ringR, a);
        if (on) {
            QRadialGradient glow(at, 3.6);
            glow.setColorAt(0.0, QColor(ink::amber.red(), ink::amber.green(), ink::amber.blue(), 140));
            glow.setColorAt(1.0, QColor(ink::amber.red(), ink::amber.green(), ink::amber.blue(), 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(at, 3.6, 3.6);
        }
        p.setPen(QPen(QColor(0, 0, 0, 180), 0.6));
        p.setBrush(on ? ink::amber : QColor(0x3a, 0x24, 0x14));
        p.drawEllipse(at, 1.7, 1.7);
    }
    // Recovers the frame number i from value, which is i / 64, so the knob points as frame i of
    // the 65-step knobs does. It stays 30 px whatever size is.
    const QImage knob = knurlFrame(30, sweepAngle(int(std::lround(value * 64)), 65, knobMinAngle, knobMaxAngle));
    // knurlFrame puts its centre half a pixel above the middle of its image; the added 0.5 brings
    // the knob back onto the ring's centre.
    p.drawImage(QPointF(c.x() - 15, c.y() - 15 + 0.5), knob);
    return img;
}

QImage setupDialBehindImage(int size) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0);
    QRadialGradient g(c, size / 2.0);
    g.setColorAt(0.0, QColor(0x0e, 0x0c, 0x0a));
    g.setColorAt(0.8, QColor(0x1a, 0x16, 0x13));
    g.setColorAt(1.0, QColor(0x3c, 0x33, 0x2b));
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    p.drawEllipse(c, size / 2.0 - 1, size / 2.0 - 1);
    return img;
}

// A thumb wheel in its slot: ridges roll past as the value changes, a cream mark shows the
// position (centre at 0.5).
QImage wheelFrame(int w, int h, double value) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const QRectF slot(0.5, 0.5, w - 1.0, h - 1.0);
    p.setPen(QPen(QColor(0, 0, 0, 220), 1.0));
    p.setBrush(QColor(0x0a, 0x09, 0x08));
    p.drawRoundedRect(slot, 3, 3);
    const QRectF wheel(2.5, 3, w - 5.0, h - 6.0);
    const double cy = wheel.center().y(), radius = wheel.height() / 2;
    QLinearGradient g(wheel.topLeft(), wheel.bottomLeft());
    g.setColorAt(0.0, QColor(0x0c, 0x0b, 0x0a));
    g.setColorAt(0.35, QColor(0x4a, 0x45, 0x40));
    g.setColorAt(0.5, QColor(0x52, 0x4c, 0x46));
    g.setColorAt(1.0, QColor(0x0c, 0x0b, 0x0a));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(wheel, 2, 2);
    const double turn = (value - 0.5) * 110.0; // degrees of roll over the travel
    for (int k = -30; k <= 30; ++k) {
        // The ridge pattern repeats every 9 degrees, so the remainder of turn is enough to place
        // it. The mark below sits at turn itself, a multiple of 9 plus that remainder, so it
        // coincides with a ridge and rolls with it.
        const double a = (k * 9.0 + std::fmod(turn, 9.0)) * M_PI / 180.0;
        // Beyond 1.4 rad, about 80 degrees, ridges are at the wheel's edge or on its far side;
        // without the skip the far ones would be drawn over the front.
        if (std::abs(a) > 1.4)
            continue;
        const double y = cy - radius * std::sin(a);
        const int shade = int(20 + 40 * std::cos(a));
        p.setPen(QPen(QColor(shade / 3, shade / 3, shade / 3, 200), 1.0));
        p.drawLine(QPointF(wheel.left() + 1, y), QPointF(wheel.right() - 1, y));
        p.setPen(QPen(QColor(shade + 40, shade + 36, shade + 30, 120), 0.6));
        p.drawLine(QPointF(wheel.left() + 1, y - 1), QPointF(wheel.right() - 1, y - 1));
    }
    const double mark = turn * M_PI / 180.0;
    // At height 68, cy is 34 and radius 31: value 0.5 stands at y 34, 1 (55 degrees) at about 8.6
    // and 0 at about 59.4.
    const double my = cy - radius * std::sin(mark);
    p.setPen(QPen(ink::pointer, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(wheel.left() + 1, my), QPointF(wheel.right() - 1, my));
    return img;
}

// A glass tube seen from the side, its heater glowing from cold (level 0) to full (1).
QImage valveFrame(int size, double level) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const double cx = size / 2.0;
    // The tube's widths are fixed in pixels while its height follows size, so a size other than 43
    // changes its proportions.
    const QRectF glass(cx - 10.5, 3.5, 21, size - 9.0);
    // Socket.
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    QLinearGradient base(QPointF(cx - 11, 0), QPointF(cx + 11, 0));
    base.setColorAt(0.0, QColor(0x15, 0x13, 0x11));
    base.setColorAt(0.4, QColor(0x3a, 0x35, 0x30));
    base.setColorAt(1.0, QColor(0x12, 0x10, 0x0e));
    p.setBrush(base);
    p.drawRoundedRect(QRectF(cx - 12, size - 9.5, 24, 8), 2, 2);
    // Halo behind the glass.
    if (level > 0) {
        QRadialGradient halo(QPointF(cx, size * 0.52), size * 0.55);
        halo.setColorAt(0.0, QColor(255, 140, 40, int(150 * level)));
        halo.setColorAt(1.0, QColor(255, 120, 30, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(QPointF(cx, size * 0.52), size * 0.55, size * 0.55);
    }
    QPainterPath bulb;
    bulb.addRoundedRect(glass, 10, 9);
    QLinearGradient glassG(glass.topLeft(), glass.topRight());
    glassG.setColorAt(0.0, QColor(0x50, 0x4a, 0x42, 170));
    glassG.setColorAt(0.3, QColor(0x26, 0x22, 0x1e, 150));
    glassG.setColorAt(1.0, QColor(0x14, 0x12, 0x10, 190));
    p.setPen(QPen(QColor(0x6a, 0x62, 0x58, 160), 1.0));
    p.setBrush(glassG);
    p.drawPath(bulb);
    // Getter flash at the top.
    QLinearGradient getter(QPointF(0, glass.top()), QPointF(0, glass.top() + 7));
    getter.setColorAt(0.0, QColor(0x9a, 0x94, 0x8a, 200));
    getter.setColorAt(1.0, QColor(0x30, 0x2c, 0x28, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(getter);
    p.drawRoundedRect(QRectF(glass.left() + 2, glass.top() + 1, glass.width() - 4, 7), 7, 4);
    // Two plates with the heater glowing between them.
    p.setBrush(QColor(0x2e, 0x2b, 0x28));
    p.setPen(QPen(QColor(0x0e, 0x0d, 0x0c), 0.8));
    p.drawRect(QRectF(cx - 7.5, 12, 5, size - 25.0));
    p.drawRect(QRectF(cx + 2.5, 12, 5, size - 25.0));
    const QColor filament = mix(QColor(0x3a, 0x22, 0x14), QColor(0xff, 0xd8, 0x90), level);
    p.setPen(QPen(filament, 1.8));
    p.drawLine(QPointF(cx, 14), QPointF(cx, size - 14.0));
    if (level > 0) {
        // Plus adds the glow to the plates and filament already drawn instead of covering them,
        // and filling the bulb path keeps it inside the glass. The mode must go back to
        // SourceOver, or the reflection would be added as light too.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        QRadialGradient glow(QPointF(cx, size * 0.5), 13);
        glow.setColorAt(0.0, QColor(255, 150, 50, int(200 * level)));
        glow.setColorAt(0.5, QColor(200, 90, 20, int(90 * level)));
        glow.setColorAt(1.0, QColor(120, 40, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawPath(bulb);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Reflection on the glass.
    p.setPen(QPen(QColor(255, 250, 240, 70), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(glass.left() + 4, glass.top() + 7), QPointF(glass.left() + 4, glass.bottom() - 6));
    return img;
}

// The grey map of the four-position selector: one wedge of grey per position around the
// selector's centre (band k holds grey 64 k + 32, which the pixel switch reads as position k),
// transparent in the gap below the knob and at its hub.
QImage selectorMap() {
    // Writing pixels directly leaves no smoothed borders, where a blended grey could read as a
    // wrong position. The image starts uninitialised, so the loop must write the transparent
    // pixels too.
    QImage img(75, 60, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const double dx = x + 0.5 - selectorMapCentreX, dy = y + 0.5 - selectorMapCentreY;
            // These arguments give the knob convention, 0 down and 90 left; the right half comes
            // out negative and is lifted into 180 to 360.
            double a = std::atan2(-dx, dy) * 180.0 / M_PI;
            if (a < 0)
                a += 360.0;
            QRgb px = 0;
            if (dx * dx + dy * dy >= 25.0 && a >= knobMinAngle && a <= knobMaxAngle) {
                int band = 0;
                // Borders lie midway between neighbouring positions, at about 126.7, 180 and 233.3
                // degrees. An angle of 200 passes the first two and gets band 2, grey 160. The
                // limit of 3 stops the last wedge from looking for a fifth position.
                while (band < 3 && a >= (selectorStepAngle(band) + selectorStepAngle(band + 1)) / 2)
                    ++band;
                const int g = 64 * band + 32;
                px = qRgba(g, g, g, 255);
            }
            img.setPixel(x, y, px);
        }
    }
    return img;
}

QString number(int i, int width) { return QString::number(i).rightJustified(width, '0'); }

// Numbers start at 0, so a count of 65 ends at 64. A callback that spreads its frames over n steps
// needs n equal to count, or the last frame misses the end of the travel.
void series(Collection& out, const QString& stem, int count, int width, const std::function<QImage(int)>& frame) {
    for (int i = 0; i < count; ++i)
        out.add(stem + number(i, width) + ".png", frame(i));
}

} // namespace

void drawTicks(QPainter& p, QPointF c, double r0, double r1, double from, double to, int count, const QColor& color) {
    p.save();
    p.setPen(QPen(color, 1.0, Qt::SolidLine, Qt::RoundCap));
    for (int k = 0; k < count; ++k) {
        const double a = sweepAngle(k, count, from, to);
        // The first, last and middle ticks are 1 px longer. A true middle needs an odd count: of
        // 11 ticks it is k = 5.
        const bool major = k == 0 || k == count - 1 || k == count / 2;
        p.drawLine(polar(c, r0, a), polar(c, major ? r1 + 1.0 : r1, a));
    }
    p.restore();
}

void drawKnobs(Collection& out) {
    auto knob = [](int size) {
        // size is captured by value because the returned function is called after this one has
        // ended.
        return [size](int i) { return knurlFrame(size, sweepAngle(i, 65, knobMinAngle, knobMaxAngle)); };
    };
    auto chicken = [](int size, int n, double a, double b) {
        return [=](int i) { return chickenFrame(size, sweepAngle(i, n, a, b)); };
    };
    // The ring starts outside the knob it surrounds: 22 px against the big knob's radius of 18,
    // and below 15.5 against 12.
    out.add("png/BigKnurl/BigKnurlCorona.png", corona(bigCoronaWidth, bigCoronaHeight, 22.0, 25.5));
    series(out, "png/BigKnurl/BigKnurl_", 65, 2, knob(bigKnurlSize));
    out.add("png/SmallKnurl/SmallKnurlCorona.png", corona(smallCoronaSize, smallCoronaSize, 15.5, 18.5));
    series(out, "png/SmallKnurl/SmallKnurl_", 65, 2, knob(smallKnurlSize));
    series(out, "png/SmallestKnurl/BigKnurl", 65, 4, knob(smallestKnurlSize));
    series(out, "png/VedozIdadovi/LargeChickenhead", 65, 4, chicken(macroChickenSize, 65, knobMinAngle, knobMaxAngle));
    series(out, "png/SmallChicken/SmallChicken_", 65, 2, [](int i) {
        return chickenFrame(smallChickenSize, sweepAngle(i, 65, knobMinAngle, knobMaxAngle), smallChickenScale);
    });
    series(out, "png/SmallChicken_slope/SmallChicken_slope_", 43, 2,
           chicken(slopeChickenSize, 43, slopeMinAngle, slopeMaxAngle));
    // The grey map is read by the switch at the widget's own size, never shown: one size.
    if (drawScale() == 1)
        out.add("png/SmallChicken4steps/Pixmap.png", selectorMap());
    // The frames take their angles from selectorStepAngle, as do the grey map's wedges and the
    // panels' ticks, so pointer, click area and scale agree.
    series(out, "png/SmallChicken4steps/SmallChicken_", 4, 2,
           [](int k) { return chickenFrame(stepChickenSize, selectorStepAngle(k), stepChickenScale); });
    series(out, "png/BigChicken6steps/BigChicken_", 6, 2,
           [](int k) { return chickenFrame(rangeChickenSize, rangeStepAngle(k)); });
    // Dividing by 64.0 runs value from 0 to 1 over the 65 frames, with the centre, 0.5, at frame
    // 32; an integer 64 would give 0 for all but the last.
    series(out, "png/Wheel/wheel_", 65, 2, [](int i) { return wheelFrame(14, 68, i / 64.0); });
    series(out, "png/Valve/valve_", 11, 2, [](int i) { return valveFrame(43, i / 10.0); });
    out.add("png/Setup/setup_dial/BehindSetupDial.png", setupDialBehindImage(setupDialBehind));
    series(out, "png/Setup/setup_dial/SetUpDialCorona", 65, 4, [](int i) { return setupDialFrame(setupDialSize, i / 64.0); });
}

} // namespace art
