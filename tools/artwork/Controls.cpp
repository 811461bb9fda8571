// Switches, lamps, buttons and the keyboard's keys.

#include "tools/artwork/Families.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace art {

namespace {

// Metal cap of a slide switch, ridged across the direction of travel.
void slideCap(QPainter& p, const QRectF& r, bool vertical) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(r.translated(0, 1.5), 2, 2);
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0.0, QColor(0x9c, 0x95, 0x8a));
    g.setColorAt(0.5, QColor(0x6a, 0x64, 0x5c));
    g.setColorAt(1.0, QColor(0x3a, 0x36, 0x31));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x10, 0x0e, 0x0c), 1.0));
    p.drawRoundedRect(r, 2, 2);
    p.setPen(QPen(QColor(0x24, 0x21, 0x1e), 1.0));
    const int n = 3;
    for (int k = 0; k < n; ++k) {
        const double t = (k + 1.0) / (n + 1.0);
        if (vertical) {
            const double y = std::round(r.top() + r.height() * t) + 0.5;
            p.drawLine(QPointF(r.left() + 2.5, y), QPointF(r.right() - 2.5, y));
        } else {
            const double x = std::round(r.left() + r.width() * t) + 0.5;
            p.drawLine(QPointF(x, r.top() + 2.5), QPointF(x, r.bottom() - 2.5));
        }
    }
    p.restore();
}

// A slide switch with n positions; position 0 at the bottom (vertical) or at the left.
QImage slideSwitch(int w, int h, int positions, int position, bool vertical) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    drawWell(p, QRectF(0.5, 0.5, w - 1.0, h - 1.0), 3, QColor(0x14, 0x11, 0x0f));
    const double t = positions > 1 ? double(position) / (positions - 1) : 0.0;
    if (vertical) {
        const double capH = std::min(14.0, h * 0.42);
        const double travel = h - 6.0 - capH;
        slideCap(p, QRectF(3, 3 + travel * (1.0 - t), w - 6.0, capH), true);
    } else {
        const double capW = std::min(14.0, w * 0.42);
        const double travel = w - 6.0 - capW;
        slideCap(p, QRectF(3 + travel * t, 3, capW, h - 6.0), false);
    }
    return img;
}

// A bat-handle toggle: hex nut and chrome lever thrown up or down.
QImage toggle(int w, int h, bool up, double scale) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const QPointF c(w / 2.0, h / 2.0);
    const double nut = 9.0 * scale;
    // Washer and hex nut.
    QRadialGradient washer(c - QPointF(nut * 0.3, nut * 0.3), nut * 1.7);
    washer.setColorAt(0.0, QColor(0x8a, 0x84, 0x7a));
    washer.setColorAt(1.0, QColor(0x2a, 0x27, 0x24));
    p.setBrush(washer);
    p.setPen(QPen(QColor(0, 0, 0, 190), 1.0));
    p.drawEllipse(c, nut * 1.2, nut * 1.2);
    QPolygonF hex;
    for (int k = 0; k < 6; ++k)
        hex << polar(c, nut * 0.95, 30 + 60.0 * k);
    QLinearGradient hexG(c - QPointF(nut, nut), c + QPointF(nut, nut));
    hexG.setColorAt(0.0, QColor(0xa6, 0xa0, 0x96));
    hexG.setColorAt(1.0, QColor(0x3e, 0x3a, 0x35));
    p.setBrush(hexG);
    p.drawPolygon(hex);
    // Lever: a tapered stem ending in a ball, thrown towards the top or the bottom.
    const double dir = up ? -1.0 : 1.0;
    const double len = (h / 2.0 - 4.0 * scale);
    const QPointF tip(c.x(), c.y() + dir * len);
    QPainterPath lever;
    lever.moveTo(c.x() - 2.6 * scale, c.y());
    lever.lineTo(tip.x() - 1.6 * scale, tip.y() - dir * 2.0 * scale);
    lever.lineTo(tip.x() + 1.6 * scale, tip.y() - dir * 2.0 * scale);
    lever.lineTo(c.x() + 2.6 * scale, c.y());
    lever.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawPath(lever.translated(1.5, 2));
    QLinearGradient chrome(QPointF(c.x() - 3 * scale, 0), QPointF(c.x() + 3 * scale, 0));
    chrome.setColorAt(0.0, QColor(0x5a, 0x56, 0x50));
    chrome.setColorAt(0.35, QColor(0xc4, 0xbe, 0xb2));
    chrome.setColorAt(1.0, QColor(0x3a, 0x36, 0x32));
    p.setBrush(chrome);
    p.setPen(QPen(QColor(0x12, 0x11, 0x10), 0.8));
    p.drawPath(lever);
    const double ball = 3.4 * scale;
    QRadialGradient ballG(tip - QPointF(ball * 0.4, ball * 0.5), ball * 1.6);
    ballG.setColorAt(0.0, QColor(0xcc, 0xc6, 0xba));
    ballG.setColorAt(1.0, QColor(0x3a, 0x36, 0x32));
    p.setBrush(ballG);
    p.drawEllipse(tip, ball, ball);
    return img;
}

// A jewel lamp in a dark bezel.
QImage lamp(int size, const QColor& color, bool on) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QPointF c(size / 2.0, size / 2.0);
    const double r = size / 2.0 - 1.0;
    QRadialGradient bezel(c - QPointF(r * 0.3, r * 0.3), r * 1.5);
    bezel.setColorAt(0.0, QColor(0x6a, 0x64, 0x5c));
    bezel.setColorAt(1.0, QColor(0x16, 0x14, 0x12));
    p.setBrush(bezel);
    p.setPen(QPen(QColor(0, 0, 0, 200), 0.8));
    p.drawEllipse(c, r, r);
    const double lens = r * 0.66;
    QRadialGradient g(c - QPointF(lens * 0.25, lens * 0.3), lens * 1.3);
    if (on) {
        g.setColorAt(0.0, color.lighter(170));
        g.setColorAt(0.5, color);
        g.setColorAt(1.0, color.darker(170));
    } else {
        g.setColorAt(0.0, color.darker(330));
        g.setColorAt(1.0, color.darker(700));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0, 220), 0.8));
    p.drawEllipse(c, lens, lens);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, on ? 150 : 45));
    p.drawEllipse(c - QPointF(lens * 0.35, lens * 0.4), lens * 0.28, lens * 0.2);
    return img;
}

// The automation states: 0 none, 1 automatable (quiet), 2 playing automation, 3 recording.
QColor automationColor(int state) {
    switch (state) {
    case 1: return QColor(0x4a, 0x3e, 0x30);
    case 2: return ink::ledGreen.lighter(120);
    case 3: return ink::ledRed;
    default: return QColor(0, 0, 0, 0);
    }
}

QImage automationLed(int state) {
    QImage img = canvas(8, 8);
    if (state == 0)
        return img;
    QPainter p(&img);
    prepare(p);
    const QPointF c(4, 4);
    p.setPen(QPen(QColor(0, 0, 0, 200), 0.8));
    const QColor col = automationColor(state);
    QRadialGradient g(c - QPointF(0.8, 0.9), 4);
    g.setColorAt(0.0, state >= 2 ? col.lighter(150) : col);
    g.setColorAt(1.0, col.darker(state >= 2 ? 130 : 160));
    p.setBrush(g);
    p.drawEllipse(c, 3.2, 3.2);
    return img;
}

// A frame drawn around a combo box: straight pixel lines, corners cut by one pixel, so that it
// stretches by nine slices of three pixels or more without any seam.
QImage automationBox(int state) {
    QImage img = canvas(16, 16);
    if (state == 0)
        return img;
    QPainter p(&img);
    const QColor col = automationColor(state);
    const QColor glow(col.red(), col.green(), col.blue(), 70);
    // Whole pixels as filled rectangles, which cover the same whole pixels at every scale.
    for (const QRect& r : {QRect(2, 0, 12, 1), QRect(2, 15, 12, 1), QRect(0, 2, 1, 12), QRect(15, 2, 1, 12),
                           QRect(1, 1, 1, 1), QRect(14, 1, 1, 1), QRect(1, 14, 1, 1), QRect(14, 14, 1, 1)})
        p.fillRect(r, col);
    for (const QRect& r : {QRect(2, 1, 12, 1), QRect(2, 14, 12, 1), QRect(1, 2, 1, 12), QRect(14, 2, 1, 12)})
        p.fillRect(r, glow);
    return img;
}

// The light of a lit button, brightest across its middle; even along its width so that a
// stretched button shows no seam.
void litGlow(QPainter& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(255, 230, 170, 0));
    g.setColorAt(0.45, QColor(255, 230, 170, 90));
    g.setColorAt(1.0, QColor(255, 230, 170, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
}

// Small padlock glyph.
void padlock(QPainter& p, QPointF c, const QColor& color) {
    p.save();
    p.setPen(QPen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 2.5, c.y() - 4.5, 5, 6), 0, 180 * 16);
    p.drawLine(QPointF(c.x() - 2.5, c.y() - 1.5), QPointF(c.x() - 2.5, c.y()));
    p.drawLine(QPointF(c.x() + 2.5, c.y() - 1.5), QPointF(c.x() + 2.5, c.y()));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(c.x() - 3.5, c.y() - 0.5, 7, 5), 1, 1);
    p.restore();
}

const char* const kLockLegends[] = {"ENV", "FX", "MOD", "VTA", "VTF", "VTO"};

// The lock buttons' legend face: the largest size up to 8 px at which every lock legend's ink,
// antialiased edges included, keeps 2 px off the sides of the face (x 4..28), one size for all.
QFont lockLegendFont() {
    constexpr double kFaceWidth = 24, kSideKept = 2, kAntialias = 1;
    for (int px = 8; px > 5; --px) {
        const QFont font = labelFont(px, true);
        double widest = 0;
        for (const char* legend : kLockLegends)
            widest = std::max(widest, QFontMetricsF(font).tightBoundingRect(legend).width());
        if (widest + 2 * kAntialias <= kFaceWidth - 2 * kSideKept)
            return font;
    }
    layoutFault(QStringLiteral("no room for the lock buttons' legends"));
    return labelFont(6, true);
}

QImage lockButton(bool on, const QString& label) {
    QImage img = buttonFace(29, 21, 3, on, QString(), 0);
    QPainter p(&img);
    prepare(p);
    const QColor text = on ? ink::litText : ink::unlitText;
    // The face (x 4..28, y 1..19.5) holds the padlock and a legend whose baseline stands at 16.5,
    // so that the text with its shadow keeps 2 px off the face's edges; no larger text fits
    // beside the padlock.
    padlock(p, QPointF(3 + 13, 6), on ? text : QColor(0x8a, 0x80, 0x72));
    static const QFont font = lockLegendFont();
    const double descent = QFontMetricsF(font).descent();
    drawLegend(p, QRectF(4, 8, 24, 16.5 + descent - 8), label, font, text, Qt::AlignHCenter | Qt::AlignBottom);
    return img;
}

QImage powerButton(bool on) {
    QImage img = buttonFace(29, 21, 0, on, QString(), 0);
    QPainter p(&img);
    prepare(p);
    const QPointF c(14.5, 10.5);
    const QColor col = on ? ink::litText : ink::unlitText;
    p.setPen(QPen(col, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(c.x() - 5, c.y() - 5, 10, 10), 120 * 16, 300 * 16);
    p.drawLine(QPointF(c.x(), c.y() - 6.5), QPointF(c.x(), c.y() - 0.5));
    return img;
}

QImage arrowButton(bool on, bool right) {
    QImage img = buttonFace(29, 21, 0, on, QString(), 0);
    QPainter p(&img);
    prepare(p);
    const QColor col = on ? ink::litText : ink::unlitText;
    const double cx = 14.5, cy = 10.5, s = right ? 1.0 : -1.0;
    QPolygonF tri;
    tri << QPointF(cx - 3 * s, cy - 4.5) << QPointF(cx + 3.5 * s, cy) << QPointF(cx - 3 * s, cy + 4.5);
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawPolygon(tri);
    return img;
}

QImage smartButton(bool on) {
    QImage img = buttonFace(45, 46, 0, on, QString(), 0);
    QPainter p(&img);
    prepare(p);
    const QColor col = on ? ink::litText : ink::unlitText;
    // Four small dials: the macro page.
    for (int k = 0; k < 4; ++k) {
        const QPointF c(15.5 + (k % 2) * 14, 12.5 + (k / 2) * 10);
        p.setPen(QPen(col, 1.1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 3.6, 3.6);
        p.drawLine(c, polar(c, 3.6, 120 + 40 * k));
    }
    drawLegend(p, QRectF(0, 30, 45, 12), "SMART", legendFont(10), col);
    return img;
}

QImage flatButton(int w, int h, bool on, const QString& text) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const QRectF r(0.5, 0.5, w - 1.0, h - 1.5);
    drawPlate(p, r, 3, on ? ink::amber : QColor(0x3c, 0x35, 0x2f));
    if (on)
        litGlow(p, r);
    if (!text.isEmpty())
        drawLegend(p, r, text, legendFont(10), on ? ink::litText : ink::unlitText);
    return img;
}

} // namespace

QImage buttonFace(int w, int h, int contentLeft, bool on, const QString& text, double textPixels) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const QRectF r(contentLeft + 1.0, 1.0, w - contentLeft - 2.0, h - 2.5);
    drawPlate(p, r, 3, on ? ink::amber : QColor(0x3c, 0x35, 0x2f));
    if (on)
        litGlow(p, r);
    if (!text.isEmpty())
        drawLegend(p, r.adjusted(0, 0.5, 0, 0.5), text, legendFont(textPixels),
                   on ? ink::litText : ink::unlitText);
    return img;
}

void drawSwitches(Collection& out) {
    for (int k = 0; k < 2; ++k)
        out.add(QString("png/2WayVertSwitch/2WayVertSwitch%1.png").arg(k, 4, 10, QChar('0')), slideSwitch(23, 40, 2, k, true));
    for (int k = 0; k < 3; ++k)
        out.add(QString("png/3WayHorSwitch/3WayHorSwitch%1.png").arg(k, 4, 10, QChar('0')), slideSwitch(32, 22, 3, k, false));
    for (int k = 0; k < 3; ++k)
        out.add(QString("png/3WayVertSwitch/3WayVertSwitch%1.png").arg(k, 4, 10, QChar('0')), slideSwitch(24, 34, 3, k, true));
    out.add("png/switch/switch_down.png", toggle(44, 56, false, 1.5));
    out.add("png/switch/switch_up.png", toggle(44, 56, true, 1.5));
    out.add("png/SmallSwitch/small_switch_down.png", toggle(26, 30, false, 0.85));
    out.add("png/SmallSwitch/small_switch_up.png", toggle(26, 30, true, 0.85));
    out.add("png/LED/LEDOff.png", lamp(22, ink::ledRed, false));
    out.add("png/LED/LEDOn.png", lamp(22, ink::ledRed, true));
    out.add("png/LEDsmall/LEDOff.png", lamp(14, ink::amber, false));
    out.add("png/LEDsmall/LEDOn.png", lamp(14, ink::amber, true));
    for (int k = 0; k < 4; ++k)
        out.add(QString("png/Automation/AutoCombo%1.png").arg(k, 2, 10, QChar('0')), automationBox(k));
    for (int k = 0; k < 4; ++k)
        out.add(QString("png/Automation/AutoLEDsmall%1.png").arg(k, 2, 10, QChar('0')), automationLed(k));
}

void drawButtons(Collection& out) {
    struct Header {
        const char* name;
        int w, h, left;
        const char* text;
        double px;
    };
    // Header buttons carry their legends; "left" is the transparent margin that the forms' negative
    // pixmap offsets move out of the widget.
    const Header headers[] = {
        {"A", 29, 21, 0, "A>B", 9},        {"B", 29, 21, 0, "B>A", 9},    {"Double", 52, 21, 0, "DOUBLE", 9},
        {"ENV", 29, 21, 3, "ENV", 9},      {"Eco", 32, 21, 0, "ECO", 9},  {"MOD", 29, 21, 3, "MOD", 9},
        {"PartA", 49, 24, 4, "PART A", 10}, {"PartB", 48, 24, 4, "PART B", 10},
        {"RAND", 41, 21, 3, "RAND", 9},    {"Rand2", 41, 21, 3, "RAND", 9}, {"Save", 45, 21, 3, "SAVE", 9},
        {"VTA", 29, 21, 3, "VTA", 9},      {"VTF", 29, 21, 3, "VTF", 9},  {"VTO", 29, 21, 3, "VTO", 9},
    };
    for (const Header& h : headers) {
        for (bool on : {false, true})
            out.add(QString("png/HeaderButtons/%1%2.png").arg(h.name, on ? "On" : "Off"),
                    buttonFace(h.w, h.h, h.left, on, h.text, h.px));
    }
    for (bool on : {false, true}) {
        const QString state = on ? "On" : "Off";
        out.add("png/HeaderButtons/LeftArrow" + state + ".png", arrowButton(on, false));
        out.add("png/HeaderButtons/RightArrow" + state + ".png", arrowButton(on, true));
        out.add("png/HeaderButtons/PartPower" + state + ".png", powerButton(on));
        out.add("png/HeaderButtons/Smart" + state + ".png", smartButton(on));
    }
    for (const char* name : kLockLegends) {
        for (bool on : {false, true})
            out.add(QString("png/LockButtons/%1%2.png").arg(name, on ? "On" : "Off"), lockButton(on, name));
    }
    // Stretched by eight pixels at each side behind a prerendered legend.
    out.add("png/HeadlineButton/HeadButtonOff.png", flatButton(30, 21, false, QString()));
    out.add("png/HeadlineButton/HeadButtonOn.png", flatButton(30, 21, true, QString()));
    out.add("png/ApplyOff.png", flatButton(48, 25, false, "APPLY"));
    out.add("png/ApplyOn.png", flatButton(48, 25, true, "APPLY"));
}

namespace {

// Span of the black key that lies over the right part of each white key, in pixels from the
// white key's left edge (20-pixel white keys, 13-pixel black keys and the form's offsets): C, D,
// F, G and A leave that corner open, E and B have no black key to their right.
constexpr int blackNotch[7] = {11, 14, 20, 10, 12, 14, 20};

QImage whiteKey(int note, bool pressed) {
    const int w = 20, h = 126, blackH = 75;
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    const int notch = note < 7 ? blackNotch[note] : w;
    QPainterPath key;
    key.moveTo(0.5, 0);
    key.lineTo(notch < w ? notch : w - 0.5, 0);
    if (notch < w) {
        key.lineTo(notch, blackH);
        key.lineTo(w - 0.5, blackH);
    }
    key.lineTo(w - 0.5, h - 3.5);
    key.quadTo(w - 0.5, h - 0.5, w - 3.5, h - 0.5);
    key.lineTo(3.5, h - 0.5);
    key.quadTo(0.5, h - 0.5, 0.5, h - 3.5);
    key.closeSubpath();
    QLinearGradient g(0, 0, 0, h);
    if (pressed) {
        g.setColorAt(0.0, QColor(0xb8, 0xa8, 0x8a));
        g.setColorAt(0.85, QColor(0xe6, 0xcc, 0x9a));
        g.setColorAt(1.0, QColor(0xc0, 0xa0, 0x70));
    } else {
        g.setColorAt(0.0, QColor(0xd6, 0xcc, 0xb6));
        g.setColorAt(0.1, QColor(0xf1, 0xe9, 0xd6));
        g.setColorAt(0.9, QColor(0xea, 0xe0, 0xca));
        g.setColorAt(1.0, QColor(0xc8, 0xbc, 0xa2));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor(0x3a, 0x32, 0x28, 140), 1.0));
    p.drawPath(key);
    if (pressed) {
        // Warm light along the key's front: the played note.
        QLinearGradient glow(0, h - 40, 0, h);
        glow.setColorAt(0.0, QColor(255, 156, 44, 0));
        glow.setColorAt(1.0, QColor(255, 156, 44, 120));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawPath(key);
    }
    // Shadow of the key cover at the top.
    QLinearGradient shade(0, 0, 0, 10);
    shade.setColorAt(0.0, QColor(0, 0, 0, pressed ? 150 : 110));
    shade.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawPath(key);
    return img;
}

QImage blackKey(bool pressed) {
    const int w = 13, h = 75;
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRoundedRect(QRectF(0, 2, w, h - 2.0), 2, 2);
    const QRectF body(0.5, 0, w - 1.0, h - 1.5);
    QLinearGradient g(body.topLeft(), body.topRight());
    g.setColorAt(0.0, QColor(0x0c, 0x0b, 0x0a));
    g.setColorAt(0.5, pressed ? QColor(0x2e, 0x28, 0x22) : QColor(0x24, 0x21, 0x1e));
    g.setColorAt(1.0, QColor(0x08, 0x07, 0x06));
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0), 1.0));
    p.drawRoundedRect(body, 1.5, 1.5);
    // Lacquer top: a lighter face ending some pixels above the front, shorter when pressed.
    const double face = pressed ? h - 6.0 : h - 10.0;
    QLinearGradient top(0, 0, 0, face);
    top.setColorAt(0.0, QColor(0x1a, 0x18, 0x16));
    top.setColorAt(1.0, QColor(0x3c, 0x37, 0x32));
    p.setBrush(top);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 0, w - 4.0, face), 1, 1);
    if (pressed) {
        // The same warm light as a played white key, rising from the front of the face, so that
        // a held black key reads at a glance.
        QLinearGradient glow(0, h * 0.3, 0, face);
        glow.setColorAt(0.0, QColor(255, 156, 44, 0));
        glow.setColorAt(1.0, QColor(255, 156, 44, 110));
        p.setBrush(glow);
        p.drawRoundedRect(QRectF(2, 0, w - 4.0, face), 1, 1);
        p.setBrush(QColor(255, 156, 44, 170));
        p.drawRoundedRect(QRectF(2.5, face - 4, w - 5.0, 2), 1, 1);
    }
    return img;
}

} // namespace

void drawKeyboard(Collection& out) {
    for (int k = 0; k < 5; ++k) {
        out.add(QString("png/keyboard/b_off/black_off_%1.png").arg(k, 2, 10, QChar('0')), blackKey(false));
        out.add(QString("png/keyboard/b_on/black_on_%1.png").arg(k, 2, 10, QChar('0')), blackKey(true));
    }
    // Frames 0..6 are C..B; frame 7, the end key, has no black key beside it.
    for (int k = 0; k < 8; ++k) {
        out.add(QString("png/keyboard/w_off/white_off_%1.png").arg(k, 2, 10, QChar('0')), whiteKey(k, false));
        out.add(QString("png/keyboard/w_on/white_on_%1.png").arg(k, 2, 10, QChar('0')), whiteKey(k, true));
    }
}

} // namespace art
