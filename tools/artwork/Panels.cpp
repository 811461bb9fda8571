// The panels behind the controls: header and bottom strips, the part pages, the macro page and
// the setup page, with their section plates, legends and scales painted in; also the display
// windows and drop-down frames that the widgets stretch by nine slices.

#include "tools/artwork/Families.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetricsF>

namespace art {

namespace {

const QColor heading = ink::cream;
const QColor label = ink::legend;

QFont headingFont() { return legendFont(11); }
// Control labels: 7 px capitals at 100 %.
QFont labelFontSmall() { return labelFont(9.6, true); }
// Legends squeezed between the chicken heads and their plates' edges, or between close switches.
QFont selectorFont() { return labelFont(8, true); }
// The four-position selectors' legends, set smaller again: the arpeggiator's stand on their
// positions' rays between the on/off switch and the plate's edge.
QFont stepSelectorFont() { return labelFont(7, true); }

void fillBase(QPainter& p, const QRect& r, unsigned seed) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, ink::panel);
    g.setColorAt(1.0, ink::panelDark);
    p.fillRect(r, g);
    drawGrain(p, r, 5, seed);
}

void section(QPainter& p, const QRectF& r, const QString& title) {
    drawPlate(p, r, 6, ink::plate);
    if (!title.isEmpty())
        drawHeading(p, QRectF(r.left() + 4, r.top() + 2, r.width() - 8, 13), title, headingFont(), heading);
}

// The rect r moved so that text drawn left-aligned in it in font has its ink start at x.
QRectF inkLeftAt(const QRectF& r, double x, const QString& text, const QFont& font) {
    return QRectF(x - QFontMetricsF(font).tightBoundingRect(text).left(), r.top(), r.width(), r.height());
}

// A plate's heading at its top left, where a centred heading's rule would begin, in the section
// headings' face and height, with the rule carrying on to the plate's right edge, broken between
// gap's two x (none when empty).
void leftHeading(QPainter& p, const QRectF& plate, const QString& title, const std::vector<double>& gap) {
    const QRectF row(plate.left() + 4, plate.top() + 2, plate.width() - 8, 13);
    const QFont font = headingFont();
    const QRectF at = inkLeftAt(row, row.left() + 2, title, font);
    drawLegend(p, at, title, font, heading, Qt::AlignLeft | Qt::AlignVCenter);
    const double y = std::round(row.center().y()) + 0.5;
    const double start = at.left() + QFontMetricsF(font).horizontalAdvance(title) + 5, end = row.right() - 2;
    p.save();
    p.setPen(QPen(QColor(heading.red(), heading.green(), heading.blue(), 110), 1.0));
    if (gap.size() == 2) {
        p.drawLine(QPointF(start, y), QPointF(gap[0], y));
        p.drawLine(QPointF(gap[1], y), QPointF(end, y));
    } else {
        p.drawLine(QPointF(start, y), QPointF(end, y));
    }
    p.restore();
}

// A legend's ink keeps 2 px of the plate's face from the plate's edge line (1 px wide), with
// room for its antialiased edge.
constexpr double kPlateEdgeKept = 1 + 2 + 1;

// Draws a legend centred in r, moved sideways only as far as it takes to keep its ink
// kPlateEdgeKept px inside the plate's edges; a fault when the plate is too narrow for it.
void legendInPlate(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color,
                   const QRectF& plate) {
    const QFontMetricsF fm(font);
    const QRectF tight = fm.tightBoundingRect(text);
    const double start = r.center().x() - fm.horizontalAdvance(text) / 2;
    const double inkLeft = start + tight.left(), inkRight = start + tight.right();
    const double least = plate.left() + kPlateEdgeKept, most = plate.right() - kPlateEdgeKept;
    if (inkRight - inkLeft > most - least)
        layoutFault(QStringLiteral("no room for the legend \"%1\" inside its plate").arg(text));
    const double shift = inkLeft < least ? least - inkLeft : inkRight > most ? most - inkRight : 0.0;
    drawLegend(p, r.translated(shift, 0), text, font, color);
}

void legendAt(QPainter& p, QPointF centre, const QString& text, const QFont& font = labelFontSmall(),
              const QColor& color = label) {
    drawLegend(p, QRectF(centre.x() - 40, centre.y() - 6, 80, 12), text, font, color);
}

// Tick scale around a knob centre of radius r (knob sweep).
void knobScale(QPainter& p, QPointF c, double r) {
    drawTicks(p, c, r + 2.0, r + 4.0, knobMinAngle, knobMaxAngle, 11, ink::legendDim);
}

enum class Kind { Wide, Narrow, Big, BigLow, Velocity, Slope, SlopeLow, Range, Toggle };

struct Control {
    Kind kind;
    int x, y, w, h;
    const char* text;
};

// Where each kind of control puts its knob centre in its box, and the knob's radius (from the
// forms' offsets and alignments and the frame sizes).
QPointF knobCentre(const Control& c, double* radius) {
    switch (c.kind) {
    case Kind::Wide:
    case Kind::Narrow: {
        const int top = c.kind == Kind::Wide ? 9 : 8;
        *radius = smallKnurlSize / 2.0 - 2;
        return {c.x + (c.w - smallKnurlSize) / 2 + 1 + smallKnurlSize / 2.0, c.y + top + smallKnurlSize / 2.0};
    }
    case Kind::Big:
    case Kind::BigLow:
        *radius = bigKnurlSize / 2.0 - 2;
        return {c.x + 9 + bigKnurlSize / 2.0, c.y + (c.kind == Kind::Big ? 8 : 7) + bigKnurlSize / 2.0};
    case Kind::Velocity:
        *radius = smallestKnurlSize / 2.0 - 2;
        return {c.x + smallestKnurlSize / 2.0, c.y + smallestKnurlSize / 2.0};
    case Kind::Slope:
        *radius = slopeChickenSize / 2.0 - 2;
        return {c.x - 4 + slopeChickenSize / 2.0, c.y + slopeChickenSize / 2.0};
    case Kind::SlopeLow:
        *radius = slopeChickenSize / 2.0 - 2;
        return {c.x - 7 + slopeChickenSize / 2.0, c.y + 3 + slopeChickenSize / 2.0};
    case Kind::Range:
        *radius = rangeChickenSize / 2.0 - 2;
        return {c.x + rangeChickenSize / 2.0, c.y + rangeChickenSize / 2.0};
    case Kind::Toggle:
        *radius = 14;
        return {c.x + 13.0, c.y + 20.0};
    }
    *radius = 0;
    return {};
}

void control(QPainter& p, const Control& c) {
    double r = 0;
    const QPointF centre = knobCentre(c, &r);
    switch (c.kind) {
    case Kind::Wide:
    case Kind::Narrow:
    case Kind::Big:
    case Kind::BigLow:
    case Kind::Velocity:
        knobScale(p, centre, r);
        legendAt(p, centre + QPointF(0, r + 11), c.text);
        break;
    case Kind::Slope:
    case Kind::SlopeLow:
        // The bar sweeps the upper half; its tail covers the lower one.
        drawTicks(p, centre, r + 1, r + 3, slopeMinAngle, slopeMaxAngle, 7, ink::legendDim);
        legendAt(p, centre + QPointF(0, r + 5), c.text);
        break;
    case Kind::Range:
        break;
    case Kind::Toggle:
        legendAt(p, centre - QPointF(0, r + 7), c.text);
        break;
    }
}

// Legend placement beside the controls whose pointers sweep around them. A legend's ink box
// must stay outside every pointer's reach at any position, off the other legends and fixed
// parts of the plate, and 2 px inside its plate; where that cannot be found, the layout is
// reported as a fault and the generator fails.
struct Reach {
    QPointF centre;
    double radius;
};

class LegendRoom {
public:
    explicit LegendRoom(const QRectF& plate) : plate_(plate.adjusted(2, 2, -2, -2)) {}
    void reach(QPointF c, double r) { reaches_.push_back({c, r}); }
    void keepOut(const QRectF& r) { taken_.push_back(r); }

    // Places the text near the ray at the given angle from c, turning by up to maxTurn degrees
    // and moving out as needed (the nearer turn first); draws it and keeps its box.
    void place(QPainter& p, QPointF c, double angle, const QString& text, const QFont& font, int maxTurn = 70) {
        const QFontMetricsF fm(font);
        const QRectF ink = fm.tightBoundingRect(text).adjusted(-0.5, -0.5, 0.5, 1.5); // with the shadow
        for (int turn = 0; turn <= maxTurn; turn += 2)
            for (int side : {1, -1}) {
                if (turn == 0 && side < 0)
                    continue;
                for (double d = 4; d < 60; d += 0.5) {
                    const QPointF at = polar(c, d, angle + side * turn);
                    const QRectF box = ink.translated(at - ink.center());
                    if (!fits(box))
                        continue;
                    drawAt(p, box.topLeft() - ink.topLeft(), text, font);
                    taken_.push_back(box.adjusted(-1, -1, 1, 1));
                    return;
                }
            }
        layoutFault(QStringLiteral("no room for the legend \"%1\" clear of its control").arg(text));
    }

private:
    static double distance(const QRectF& box, QPointF c) {
        const double dx = std::max({box.left() - c.x(), 0.0, c.x() - box.right()});
        const double dy = std::max({box.top() - c.y(), 0.0, c.y() - box.bottom()});
        return std::hypot(dx, dy);
    }
    bool fits(const QRectF& box) const {
        if (!plate_.contains(box))
            return false;
        for (const Reach& r : reaches_)
            if (distance(box, r.centre) <= r.radius)
                return false;
        for (const QRectF& t : taken_)
            if (t.intersects(box))
                return false;
        return true;
    }
    static void drawAt(QPainter& p, QPointF baseline, const QString& text, const QFont& font) {
        p.save();
        p.setFont(font);
        p.setPen(QColor(0, 0, 0, 150));
        p.drawText(baseline + QPointF(0, 1), text);
        p.setPen(label);
        p.drawText(baseline, text);
        p.restore();
    }

    QRectF plate_;
    std::vector<Reach> reaches_;
    std::vector<QRectF> taken_;
};

// Legends around a four-position selector, one per position, with a tick on each position's ray;
// the legends stand at their own angles (turned by up to maxTurn degrees where the plate leaves no
// room there).
void selectorLegends(QPainter& p, LegendRoom& room, QPointF c, const QStringList& texts,
                     const std::vector<double>& angles, int maxTurn = 70) {
    const double r = chickenRadius(stepChickenSize, stepChickenScale);
    for (int k = 0; k < texts.size(); ++k) {
        p.save();
        p.setPen(QPen(ink::legendDim, 1.0));
        p.drawLine(polar(c, r * 0.72, selectorStepAngle(k)), polar(c, r * 0.80, selectorStepAngle(k)));
        p.restore();
    }
    for (int k = 0; k < texts.size(); ++k)
        room.place(p, c, angles[size_t(k)], texts[k], stepSelectorFont(), maxTurn);
}

// Legends around the range selector, one per position.
// Each legend may be moved by its own offset, away from what stands beside the knob.
void positionLegends(QPainter& p, QPointF c, double r, const QStringList& texts, double (*angle)(int),
                     const std::vector<QPointF>& offsets) {
    for (int k = 0; k < texts.size(); ++k) {
        // Legends above the knob stand a little further out, clear of the pointer's tip.
        const QPointF at = polar(c, r + 4.0 * std::max(0.0, -std::cos(angle(k) * M_PI / 180.0)), angle(k)) +
                           offsets[size_t(k)];
        p.save();
        p.setPen(QPen(ink::legendDim, 1.0));
        p.drawLine(polar(c, r * 0.72, angle(k)), polar(c, r * 0.80, angle(k)));
        p.restore();
        legendAt(p, at, texts[k], labelFontSmall());
    }
}

// Legends of a slide switch: beside a vertical slot (position 0 at the bottom), or for a
// horizontal one the first to the left, the last to the right and a middle one above.
void slideLegends(QPainter& p, const QRectF& slot, const QStringList& texts, bool vertical, bool right = true) {
    const int n = int(texts.size());
    const QFont font = labelFontSmall();
    for (int k = 0; k < n; ++k) {
        const double t = n > 1 ? double(k) / (n - 1) : 0.0;
        if (vertical) {
            const double y = slot.bottom() - 8 - (slot.height() - 16) * t;
            const QRectF r = right ? QRectF(slot.right() + 2, y - 6, 40, 12) : QRectF(slot.left() - 42, y - 6, 40, 12);
            drawLegend(p, r, texts[k], font, label, (right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        } else if (k == 0) {
            drawLegend(p, QRectF(slot.left() - 42, slot.top(), 40, slot.height()), texts[k], font, label,
                       Qt::AlignRight | Qt::AlignVCenter);
        } else if (k == n - 1) {
            drawLegend(p, QRectF(slot.right() + 2, slot.top(), 40, slot.height()), texts[k], font, label,
                       Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            legendAt(p, QPointF(slot.center().x(), slot.top() - 6), texts[k], font);
        }
    }
}

void tubeWindow(QPainter& p, int x, int y) {
    drawWell(p, QRectF(x + 0.5, y + 0.5, 42, 42), 8, QColor(0x10, 0x0d, 0x0b));
}

void logo(QPainter& p, const QRectF& r) {
    QFont f = legendFont(13);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    p.save();
    p.setFont(f);
    const QString a = "LUMORA", b = "MAX";
    const double wa = p.fontMetrics().horizontalAdvance(a), wb = p.fontMetrics().horizontalAdvance(b);
    const double x = r.center().x() - (wa + wb + 4) / 2;
    p.restore();
    drawLegend(p, QRectF(x, r.top(), wa + 2, r.height()), a, f, ink::cream, Qt::AlignLeft | Qt::AlignVCenter);
    drawLegend(p, QRectF(x + wa + 4, r.top(), wb + 2, r.height()), b, f, ink::amber, Qt::AlignLeft | Qt::AlignVCenter);
}

// The controls of a part page (part A's names; part B's page has the same layout).
const Control partControls[] = {
    {Kind::Wide, 21, 44, 53, 52, "DETUNE"},     {Kind::Wide, 43, 102, 53, 52, "FINE"},
    {Kind::Wide, 220, 44, 53, 52, "HARM"},      {Kind::Wide, 200, 102, 53, 52, "AMOUNT"},
    {Kind::Wide, 43, 162, 53, 52, "ENV>SHP"},   {Kind::Wide, 121, 168, 53, 52, "SHAPE"},
    {Kind::Wide, 21, 252, 53, 52, "DETUNE"},    {Kind::Wide, 43, 310, 53, 52, "FINE"},
    {Kind::Wide, 43, 368, 53, 52, "ENV>SHP"},   {Kind::Wide, 220, 252, 53, 52, "HARM"},
    {Kind::Wide, 200, 310, 53, 52, "AMOUNT"},   {Kind::Wide, 121, 374, 53, 52, "SHAPE"},
    {Kind::Wide, 284, 358, 53, 52, "RING"},     {Kind::Wide, 284, 71, 53, 52, "OSC 1"},
    {Kind::Wide, 284, 148, 53, 52, "OSC 2"},    {Kind::Wide, 284, 277, 53, 52, "DRIVE"},
    {Kind::Big, 353, 38, 59, 64, "CUTOFF"},     {Kind::Big, 526, 38, 58, 66, "RESO"},
    {Kind::BigLow, 598, 61, 61, 70, "CUTOFF"},  {Kind::BigLow, 717, 61, 61, 69, "RESO"},
    {Kind::Slope, 440, 43, 59, 69, "SLOPE"},    {Kind::SlopeLow, 659, 41, 56, 69, "SLOPE"},
    {Kind::Wide, 355, 105, 53, 52, "VOLUME"},   {Kind::Wide, 355, 162, 53, 52, "KEY TRK"},
    {Kind::Wide, 442, 168, 53, 52, "DRIVE"},    {Kind::Wide, 527, 162, 53, 52, "ENV"},
    {Kind::Wide, 599, 148, 53, 52, "ENV"},      {Kind::Wide, 659, 168, 53, 55, "DRIVE"},
    {Kind::Wide, 719, 148, 53, 52, "KEY TRK"},  {Kind::Velocity, 880, 261, 33, 39, "AMP"},
    {Kind::Velocity, 923, 261, 32, 39, "LPF"},  {Kind::Velocity, 966, 261, 34, 41, "HPF"},
    {Kind::Wide, 782, 71, 53, 52, "DRIFT"},     {Kind::Wide, 782, 148, 53, 52, "DUST"},
    {Kind::Wide, 865, 168, 53, 52, "SHAPE"},    {Kind::Narrow, 845, 51, 46, 51, "VOLUME"},
    {Kind::Narrow, 893, 51, 46, 51, "PAN"},     {Kind::Narrow, 952, 51, 46, 51, "TIME"},
    {Kind::Narrow, 399, 308, 46, 51, "ATTACK"}, {Kind::Narrow, 450, 308, 46, 51, "DECAY"},
    {Kind::Narrow, 501, 308, 46, 51, "SUSTAIN"}, {Kind::Narrow, 552, 308, 46, 51, "RELEASE"},
    {Kind::Narrow, 603, 308, 46, 51, "VELO"},   {Kind::Narrow, 450, 371, 46, 51, "START"},
    {Kind::Narrow, 501, 371, 46, 51, "ATTACK"}, {Kind::Narrow, 552, 371, 46, 51, "SLOPE 1"},
    {Kind::Narrow, 603, 371, 46, 51, "SLOPE 2"}, {Kind::Narrow, 659, 245, 46, 51, "RATE"},
    {Kind::Narrow, 730, 245, 46, 51, "FADE"},   {Kind::Narrow, 659, 338, 46, 51, "RATE"},
    {Kind::Narrow, 730, 338, 46, 51, "FADE"},   {Kind::Narrow, 869, 309, 46, 51, "AMOUNT"},
    {Kind::Narrow, 869, 372, 46, 51, "AMOUNT"},
    // The two envelope frames share one row of knobs at 390, 242.
    {Kind::Narrow, 399, 245, 46, 51, "ATTACK"}, {Kind::Narrow, 450, 245, 46, 51, "DECAY"},
    {Kind::Narrow, 501, 245, 46, 51, "SUSTAIN"}, {Kind::Narrow, 552, 245, 46, 51, "RELEASE"},
    {Kind::Narrow, 603, 245, 46, 51, "VELO"},
    {Kind::Toggle, 75, 45, 37, 39, "QUAD"},     {Kind::Toggle, 188, 45, 37, 45, "DELAY"},
    {Kind::Toggle, 75, 252, 34, 39, "QUAD"},    {Kind::Toggle, 188, 252, 37, 45, "DELAY"},
    {Kind::Toggle, 960, 116, 37, 39, "ALL"},    {Kind::Toggle, 960, 169, 37, 39, "RETRIG"},
};

QImage partPage(bool partB) {
    QImage img = canvas(1024, 462);
    QPainter p(&img);
    prepare(p);
    fillBase(p, area(img), partB ? 2 : 1);

    // The oscillators' headings stand at their plates' left, their rules carrying on to the right
    // (the second's broken by the 16' and 8' legends of its range selector, which stands high in
    // its plate).
    const QRectF osc1(6, 4, 272, 224), osc2(6, 232, 272, 226);
    section(p, osc1, QString());
    section(p, osc2, QString());
    leftHeading(p, osc1, "OSCILLATOR 1", {});
    leftHeading(p, osc2, "OSCILLATOR 2", {118, 176});
    section(p, QRectF(281, 4, 60, 454), "MIX");
    section(p, QRectF(344, 4, 246, 224), "BAND / HIGHPASS");
    section(p, QRectF(593, 4, 187, 224), "LOWPASS");
    section(p, QRectF(783, 4, 56, 224), "AGE");
    section(p, QRectF(842, 4, 105, 224), "AMPLIFIER");
    section(p, QRectF(950, 4, 68, 224), "GLIDE");
    section(p, QRectF(344, 232, 311, 226), "ENVELOPES");
    section(p, QRectF(658, 232, 120, 226), "LFO");
    section(p, QRectF(781, 232, 86, 76), QString());
    section(p, QRectF(870, 232, 148, 76), "VELOCITY");
    section(p, QRectF(781, 311, 237, 147), QString());

    for (const Control& c : partControls)
        control(p, c);

    // Oscillator range selectors.
    const QStringList ranges = {"WIDE", "32'", "16'", "8'", "4'", "2'"};
    for (int y : {35, 244}) {
        double r = 0;
        const QPointF c = knobCentre({Kind::Range, 109, y, 78, 79, ""}, &r);
        // 32' and 4' stand off the QUAD and DELAY switches beside them.
        positionLegends(p, c, 44, ranges, rangeStepAngle, {{0, 0}, {3, -1}, {0, 0}, {0, 0}, {-3, -1}, {0, 0}});
        legendAt(p, QPointF(c.x(), c.y() + 42), "RANGE");
    }
    // Slide switches with their positions.
    slideLegends(p, QRectF(212 + 1, 390 + 1, 32, 22), {"OFF", "START", "FULL"}, false);
    legendAt(p, QPointF(229, 421), "SYNC");
    slideLegends(p, QRectF(531 + 2, 124 + 2, 32, 22), {"SER", "PAR", "CPLX"}, false);
    legendAt(p, QPointF(426, 45), "BP", labelFontSmall());
    legendAt(p, QPointF(426, 97), "HP", labelFontSmall());
    slideLegends(p, QRectF(349 + 4, 262 + 1, 24, 34), {"HP", "LP", "LINK"}, true);
    // LFO 1 mode selector: the chicken head sits at the centre of the pixel switch's frame.
    {
        const QPointF c(777 + (85 - stepChickenSize) / 2 + 1 + stepChickenSize / 2.0,
                        238 + (68 - stepChickenSize) / 2 + 3 + stepChickenSize / 2.0);
        LegendRoom room(QRectF(781, 232, 86, 76));
        room.reach(c, chickenReach(stepChickenSize, stepChickenScale));
        selectorLegends(p, room, c, {"OFF", "VIB", "WAH", "TREM"}, {122, 160, 200, 238});
    }
    // Tube windows, lamps and the envelope rows.
    for (const QPoint& t : {QPoint(127, 118), QPoint(448, 118), QPoint(666, 118), QPoint(871, 118), QPoint(290, 228),
                            QPoint(127, 327)})
        tubeWindow(p, t.x(), t.y());
    // Each envelope's name stands at the top left of its row, level with the knobs' tops, the
    // names' ink starting at one left edge.
    for (const auto& [y, name] : {std::pair{249, "ENV 1/2"}, std::pair{312, "ENV 3"}, std::pair{372, "ENV 4"}})
        drawLegend(p, inkLeftAt(QRectF(0, y, 50, 12), 356, name, labelFontSmall()), name, labelFontSmall(), ink::amber,
                   Qt::AlignLeft | Qt::AlignVCenter);
    drawLegend(p, QRectF(355, 383, 90, 11), "DESTINATION", labelFontSmall(), label);
    drawLegend(p, QRectF(660, 326, 116, 12), "LFO 2", headingFont(), heading);
    drawLegend(p, QRectF(785, 311, 85, 12), "SOURCE 1", labelFontSmall(), label);
    drawLegend(p, QRectF(915, 311, 85, 12), "DEST 1", labelFontSmall(), label);
    drawLegend(p, QRectF(785, 373, 85, 12), "SOURCE 2", labelFontSmall(), label);
    drawLegend(p, QRectF(915, 373, 85, 12), "DEST 2", labelFontSmall(), label);
    // Combo-box beds: the frames stretch the drop-down image over them.
    for (const QRect& r : {QRect(915, 323, 85, 20), QRect(915, 385, 85, 20), QRect(785, 323, 85, 20),
                           QRect(785, 385, 85, 20), QRect(658, 304, 60, 20), QRect(355, 395, 90, 20),
                           QRect(718, 304, 60, 20), QRect(658, 395, 60, 20), QRect(718, 395, 60, 20)})
        drawWell(p, QRectF(r).adjusted(-1, -1, 1, 1), 4, ink::panelDark);

    logo(p, QRectF(70, 430, 81, 21));
    drawLegend(p, QRectF(930, 436, 80, 18), partB ? "PART B" : "PART A", legendFont(13), ink::amber,
               Qt::AlignRight | Qt::AlignVCenter);
    for (const QPointF& s : {QPointF(14, 448), QPointF(270, 448), QPointF(352, 448), QPointF(646, 448)})
        drawScrew(p, s, 3.5);
    return img;
}

QImage headFrame() {
    QImage img = canvas(1024, 55);
    QPainter p(&img);
    prepare(p);
    QLinearGradient g(0, 0, 0, 55);
    g.setColorAt(0.0, QColor(0x3a, 0x33, 0x2d));
    g.setColorAt(0.5, QColor(0x26, 0x21, 0x1d));
    g.setColorAt(1.0, QColor(0x1a, 0x16, 0x13));
    p.fillRect(area(img), g);
    drawGrain(p, area(img), 4, 7);
    p.setPen(QColor(0, 0, 0, 200));
    p.drawLine(0, 54, 1023, 54);
    p.setPen(QColor(255, 240, 220, 40));
    p.drawLine(0, 0, 1023, 0);

    // Badge at the far left.
    drawPlate(p, QRectF(2, 6, 19, 43), 4, ink::plate);
    drawLegend(p, QRectF(2, 8, 19, 20), "L", legendFont(14), ink::cream);
    drawLegend(p, QRectF(2, 26, 19, 20), "M", legendFont(14), ink::amber);
    // Part rows.
    drawLegend(p, QRectF(118, 5, 34, 20), "A", legendFont(15), ink::cream);
    drawLegend(p, QRectF(118, 29, 34, 20), "B", legendFont(15), ink::cream);
    // Level meters and fader tracks of the two parts.
    for (int y : {0, 24}) {
        drawWell(p, QRectF(188.5, 5.5 + y, 39, 6), 1.5, QColor(0x0a, 0x08, 0x07));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
        p.drawLine(QPointF(190, 16.5 + y), QPointF(226, 16.5 + y));
        p.setPen(QPen(QColor(255, 240, 220, 40), 1.0));
        p.drawLine(QPointF(190, 17.5 + y), QPointF(226, 17.5 + y));
    }
    // Display windows behind the preset names and the multi-purpose display.
    for (const QRectF& r : {QRectF(234.5, 2.5, 152, 22), QRectF(234.5, 25.5, 152, 22), QRectF(722.5, 2.5, 158, 23)}) {
        drawWell(p, r, 3, ink::lcd);
        QLinearGradient glass(r.topLeft(), r.bottomLeft());
        glass.setColorAt(0.0, QColor(255, 255, 255, 18));
        glass.setColorAt(0.5, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glass);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
    }
    drawLegend(p, QRectF(679, 29, 42, 21), "LOCK", legendFont(10), ink::legendDim);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.0));
    for (int x : {472, 650, 936})
        p.drawLine(QPointF(x + 0.5, 6), QPointF(x + 0.5, 49));
    p.setPen(QPen(QColor(255, 240, 220, 30), 1.0));
    for (int x : {473, 651, 937})
        p.drawLine(QPointF(x + 0.5, 6), QPointF(x + 0.5, 49));
    return img;
}

QImage bottomFrame() {
    QImage img = canvas(1024, 128);
    QPainter p(&img);
    prepare(p);
    fillBase(p, area(img), 11);
    p.setPen(QColor(255, 240, 220, 40));
    p.drawLine(0, 0, 1023, 0);

    section(p, QRectF(4, 2, 134, 123), QString());
    drawLegend(p, QRectF(10, 3, 54, 12), "ARP", headingFont(), heading);
    drawLegend(p, QRectF(10, 13, 54, 11), "OFF", labelFontSmall(), label);
    drawLegend(p, QRectF(10, 111, 54, 11), "ON", labelFontSmall(), label);
    {
        // The rate knob's frame is centred in its box; the mode selector's chicken head stands
        // at the pixel switch's frame centre.
        const QPointF rate(62 + 69 / 2.0, -1 + 69 / 2.0);
        const QPointF mode(58 + (75 - stepChickenSize) / 2 + 1 + stepChickenSize / 2.0, 63 - 5 + stepChickenSize / 2.0);
        LegendRoom room(QRectF(4, 2, 134, 123));
        room.reach(rate, chickenReach(smallChickenSize, smallChickenScale));
        room.reach(mode, chickenReach(stepChickenSize, stepChickenScale));
        room.keepOut(QRectF(10, 3, 54, 21));  // heading and the switch's OFF
        room.keepOut(QRectF(15, 24, 44, 63)); // the on/off switch
        room.keepOut(QRectF(26, 86, 22, 36)); // its lamp and ON
        room.place(p, rate, 225, "RATE", selectorFont());
        // Each mode's legend stands on the ray its position's pointer shows.
        std::vector<double> rays;
        for (int k = 0; k < 4; ++k)
            rays.push_back(selectorStepAngle(k));
        selectorLegends(p, room, mode, {"UP", "DOWN", "U+D", "RND"}, rays, 0);
    }
    // Wheels.
    section(p, QRectF(139, 2, 50, 123), QString());
    for (int x : {143, 169}) {
        drawWell(p, QRectF(x - 2.5, 29.5, 19, 73), 4, QColor(0x0a, 0x08, 0x07));
    }
    drawLegend(p, QRectF(139, 104, 26, 11), "PITCH", labelFont(7, true), label);
    drawLegend(p, QRectF(165, 104, 24, 11), "MOD", labelFont(7, true), label);
    drawLegend(p, QRectF(139, 8, 50, 13), "WHEELS", labelFontSmall(), heading);
    // Key bed.
    drawWell(p, QRectF(189.5, 1.5, 524, 126), 2, QColor(0x08, 0x07, 0x06));
    // Effects and master.
    const QRectF modFx(716, 2, 96, 123), delay(815, 2, 148, 123), master(966, 2, 56, 123);
    section(p, modFx, "MOD FX");
    section(p, delay, "DELAY");
    section(p, master, "MASTER");
    slideLegends(p, QRectF(717 + 1 + 1, 20 + 4, 24, 34), {"CHO", "PH1", "PH2"}, true);
    struct Small {
        int x, y;
        const char* text;
    };
    for (const Small& s : {Small{771, 23, "RATE"}, Small{722, 76, "DEPTH"}, Small{771, 76, "MIX"}, Small{821, 23, "LO CUT"},
                           Small{869, 23, "HI CUT"}, Small{821, 76, "TIME"}, Small{869, 76, "FEEDBK"},
                           Small{917, 76, "MIX"}, Small{969, 23, "WIDTH"}, Small{969, 76, "LEVEL"}}) {
        const QPointF c(s.x + smallKnurlSize / 2.0, s.y + smallKnurlSize / 2.0);
        knobScale(p, c, smallKnurlSize / 2.0 - 2);
        const QRectF& plate = s.x < delay.left() ? modFx : s.x < master.left() ? delay : master;
        legendInPlate(p, QRectF(c.x() - 24, c.y() + 16, 48, 10), s.text, labelFontSmall(), label, plate);
    }
    drawLegend(p, QRectF(896, 60, 38, 10), "SYNC", selectorFont(), label);
    drawLegend(p, QRectF(924, 60, 38, 10), "PING", selectorFont(), label);
    return img;
}

QImage easyPage() {
    QImage img = canvas(1024, 238);
    QPainter p(&img);
    prepare(p);
    fillBase(p, area(img), 21);
    section(p, QRectF(6, 4, 1012, 228), QString());
    drawHeading(p, QRectF(20, 14, 984, 22), "SMART CONTROLS", legendFont(16), ink::cream);
    const char* names[] = {"COMPLEXITY", "TONE", "EMPHASIS", "FAT", "PUNCH", "LENGTH", "CONTOUR", "MODULATION"};
    const int xs[] = {42, 164, 286, 408, 530, 652, 774, 897};
    for (int k = 0; k < 8; ++k) {
        const QPointF c(xs[k] + 81 / 2 + 0.5, 89 + 74 / 2.0);
        drawWell(p, QRectF(c.x() - 37, c.y() - 37, 74, 74), 37, QColor(0x1a, 0x16, 0x13));
        drawTicks(p, c, 38, 41, knobMinAngle, knobMaxAngle, 21, ink::legendDim);
        drawLegend(p, QRectF(c.x() - 14 - 40, c.y() + 30, 30, 12), "LESS", labelFontSmall(), ink::legendDim);
        drawLegend(p, QRectF(c.x() + 14 + 10, c.y() + 30, 30, 12), "MORE", labelFontSmall(), ink::legendDim);
        drawLegend(p, QRectF(c.x() - 60, c.y() - 58, 120, 14), names[k], legendFont(12), ink::cream);
    }
    logo(p, QRectF(67, 209, 81, 21));
    return img;
}

// Display window that a widget stretches sideways by ten pixels at each end.
QImage displayWindow(int w, int h) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    drawWell(p, QRectF(0.5, 0.5, w - 1.0, h - 1.0), 4, ink::lcd);
    p.setPen(QPen(QColor(0x45, 0xa2, 0x38, 40), 1.0));
    p.drawLine(QPointF(4, 2.5), QPointF(w - 4.0, 2.5));
    return img;
}

// Drop-down frame: a display window with the arrow in the right margin. Drawn without
// anti-aliased curves outside the corners, so that the edges stretch seamlessly for left
// margins of 8 to 10 and right margins of 16 to 20 pixels.
QImage dropDown(int w, int h, int arrowMargin, const QColor& face, const QColor& arrow) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    // Bezel.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0a, 0x08, 0x07));
    p.drawRect(1, 0, w - 2, h);
    p.drawRect(0, 1, w, h - 2);
    p.setBrush(QColor(0x4a, 0x41, 0x38));
    p.drawRect(1, 1, w - 2, 1);
    // Window.
    p.setBrush(face);
    p.drawRect(2, 3, w - 4, h - 5);
    p.setBrush(face.darker(150));
    p.drawRect(2, 3, w - 4, 1);
    // Separator and arrow in the right margin.
    const int sep = w - arrowMargin + 1;
    p.setBrush(QColor(0x2a, 0x24, 0x1f));
    p.drawRect(sep, 3, 1, h - 5);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double cx = sep + (w - 2 - sep) / 2.0 + 0.5, cy = h / 2.0;
    QPolygonF tri;
    tri << QPointF(cx - 3.5, cy - 2) << QPointF(cx + 3.5, cy - 2) << QPointF(cx, cy + 2.5);
    p.setBrush(arrow);
    p.drawPolygon(tri);
    return img;
}

QImage meterBar() {
    QImage img = canvas(35, 3);
    QPainter p(&img);
    QLinearGradient g(0, 0, 35, 0);
    g.setColorAt(0.0, ink::ledGreen);
    g.setColorAt(0.7, QColor(0xd8, 0xc0, 0x30));
    g.setColorAt(1.0, ink::ledRed);
    p.fillRect(area(img), g);
    p.fillRect(QRect(0, 0, 35, 1), QColor(255, 255, 255, 50));
    return img;
}

QImage meterHandle() {
    QImage img = canvas(9, 4);
    QPainter p(&img);
    prepare(p);
    QPolygonF tri;
    tri << QPointF(4.5, 0) << QPointF(9, 4) << QPointF(0, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(ink::cream);
    p.drawPolygon(tri);
    return img;
}

QImage spanner(bool on) {
    QImage img = canvas(16, 14);
    QPainter p(&img);
    prepare(p);
    const QColor col = on ? ink::amber : ink::legendDim;
    p.setPen(QPen(col, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 11.5), QPointF(9.5, 5.5));
    p.setPen(QPen(col, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(8, 1, 7, 7), -100 * 16, 290 * 16);
    return img;
}

QImage closeButton(int state) {
    QImage img = canvas(20, 20);
    QPainter p(&img);
    prepare(p);
    const QPointF c(10, 10);
    if (state > 0) {
        QRadialGradient g(c - QPointF(2, 2), 12);
        g.setColorAt(0.0, state == 2 ? ink::amber : QColor(0x4a, 0x42, 0x3a));
        g.setColorAt(1.0, state == 2 ? ink::amberDeep : QColor(0x1e, 0x1a, 0x17));
        p.setBrush(g);
        p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
        p.drawEllipse(c, 8.5, 8.5);
    }
    const QColor col = state == 2 ? ink::litText : ink::cream;
    p.setPen(QPen(col, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
    p.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
    return img;
}

} // namespace

// A panel for nine-slice stretching: bevel and screws within the margin, flat inside, every
// edge strip uniform along its length.
QImage ninePanel(int size, int margin, const QColor& face, bool screws) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    prepare(p);
    const QRectF outer(0.5, 0.5, size - 1.0, size - 1.0);
    const double radius = std::min(10.0, margin / 2.0);
    p.setPen(QPen(QColor(0x08, 0x07, 0x06), 1.0));
    p.setBrush(QColor(0x50, 0x46, 0x3c));
    p.drawRoundedRect(outer, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(face.darker(125));
    p.drawRoundedRect(outer.adjusted(2, 2, -2, -2), radius - 1, radius - 1);
    p.setBrush(face);
    p.drawRoundedRect(outer.adjusted(4, 4, -4, -4), radius - 2, radius - 2);
    if (screws) {
        const double s = margin / 2.0 + 0.5;
        for (const QPointF& c : {QPointF(s, s), QPointF(size - s, s), QPointF(s, size - s), QPointF(size - s, size - s)})
            drawScrew(p, c, 3.5);
    }
    return img;
}

void drawPanels(Collection& out) {
    out.add("png/LumoraBackground.png", partPage(false));
    out.add("png/LumoraBackgroundB.png", partPage(true));
    out.add("png/LumoraHeadFrame.png", headFrame());
    out.add("png/LumoraBottomFrame.png", bottomFrame());
    out.add("png/EasyPage.png", easyPage());
    out.add("png/DropDownMenu.png", dropDown(40, 20, 16, ink::lcd, ink::legend));
    out.add("png/MultiPurposeDisplayShrinked.png", displayWindow(40, 24));
    out.add("png/PartsLevelMeterHandle.png", meterHandle());
    out.add("png/PartsVUFull.png", meterBar());
    out.add("png/Setup/LumoraSetupBackground.png", ninePanel(96, 30, ink::plate, true));
    out.add("png/Setup/SetupDropDownMenu.png", dropDown(40, 21, 15, QColor(0x1c, 0x18, 0x15), ink::amber));
    out.add("png/Setup/SetupPageButtonOff.png", buttonFace(30, 22, 0, false, QString(), 0));
    out.add("png/Setup/SetupPageButtonOn.png", buttonFace(30, 22, 0, true, QString(), 0));
    out.add("png/page_switch/SetupX.png", closeButton(0));
    out.add("png/page_switch/SetupXOff.png", closeButton(1));
    out.add("png/page_switch/SetupXOn.png", closeButton(2));
    out.add("png/page_switch/SpannerOff.png", spanner(false));
    out.add("png/page_switch/SpannerOn.png", spanner(true));
}

} // namespace art
