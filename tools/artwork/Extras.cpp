// The prerendered legends of the setup page and the headline button, and the images of the
// toolkit's dialogs.

#include "tools/artwork/Families.h"

#include <cmath>

namespace art {

namespace {

// A legend as the widget would draw its text: the widget's size, transparent, the text placed by
// alignment and offset.
QImage legendImage(int w, int h, const QString& text, const QFont& font, const QColor& color, int flags,
                   QPoint offset = {}) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    prepare(p);
    p.setFont(font);
    p.setPen(color);
    // The offset moves the whole rectangle and keeps its size, so aligned text moves by just that
    // much: {0, -1} in a 51 x 24 image centres the text on y 11 instead of 12.
    p.drawText(QRect(QPoint(offset), QSize(w, h)), flags, text);
    return img;
}

QImage orbLogo() {
    QImage img = canvas(160, 48);
    QPainter p(&img);
    prepare(p);
    const QPointF c(24, 24);
    // The highlight sits at (18, 17), up and left of the ball's centre. Parts of the ball farther
    // than 22 px from it keep the last, darkest colour, because a gradient pads beyond its end.
    QRadialGradient orb(c - QPointF(6, 7), 22);
    orb.setColorAt(0.0, ink::amber.lighter(140));
    orb.setColorAt(0.6, ink::amber);
    orb.setColorAt(1.0, ink::amberDeep.darker(150));
    p.setPen(Qt::NoPen);
    p.setBrush(orb);
    p.drawEllipse(c, 17, 17);
    p.setPen(QPen(QColor(0x1a, 0x10, 0x06, 160), 1.6));
    // With the brush still set, the band's ellipse would be filled with the orb gradient. The band
    // is as wide as the ball, so its ends meet the ball's edge.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 17, 6);
    drawLegend(p, QRectF(46, 8, 112, 32), "ORBISONIC", legendFont(17), ink::cream, Qt::AlignLeft | Qt::AlignVCenter);
    return img;
}

// A plain mark for the host side: a sine turning into sample steps.
QImage hostMark() {
    QImage img = canvas(160, 48);
    QPainter p(&img);
    prepare(p);
    drawPlate(p, QRectF(8.5, 6.5, 143, 35), 6, ink::plate);
    QPainterPath wave;
    for (int x = 0; x <= 60; ++x) {
        // Minus because y grows downwards: at x = 15 the sine is 1 and the curve is at its top, y
        // 14.
        const QPointF pt(20 + x, 24 - 10 * std::sin(x / 60.0 * 2 * M_PI));
        x == 0 ? wave.moveTo(pt) : wave.lineTo(pt);
    }
    p.setPen(QPen(ink::cream, 2.0));
    p.drawPath(wave);
    p.setPen(QPen(ink::amber, 2.0));
    QPainterPath steps;
    // Thirteen treads of 5 px run from x 82 to 147 over one sine period. A tread ends where the
    // next begins, so the first lineTo of a pass draws the vertical riser; at k = 3 the tread runs
    // from 97 to 102 at y 14.
    for (int k = 0; k <= 12; ++k) {
        const double x0 = 82 + 5 * k, y = 24 - 10 * std::sin(k / 12.0 * 2 * M_PI);
        k == 0 ? steps.moveTo(x0, y) : steps.lineTo(x0, y);
        steps.lineTo(x0 + 5, y);
    }
    p.drawPath(steps);
    return img;
}

QImage footer() {
    QImage img = canvas(600, 40);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 40);
    g.setColorAt(0.0, ink::panelLight);
    g.setColorAt(1.0, ink::panelDark);
    p.fillRect(area(img), g);
    // Painted after the gradient, which would otherwise cover this one-pixel highlight.
    p.fillRect(QRect(0, 0, 600, 1), QColor(255, 240, 220, 50));
    return img;
}

// The toolkit dialogs draw dark text on these buttons, so they are light.
QImage dialogButton(bool on) {
    QImage img = canvas(100, 25);
    QPainter p(&img);
    prepare(p);
    drawPlate(p, QRectF(0.5, 0.5, 99, 23.5), 4, on ? ink::amber : QColor(0xcf, 0xc4, 0xae));
    return img;
}

} // namespace

void drawLabels(Collection& out) {
    const QColor light(0xe9, 0xdc, 0xbf), dark(0x14, 0x0e, 0x08);
    // The setup page's buttons carry the bold label face of the page's own legends.
    const QFont button = labelFont(11, true);
    const int centre = Qt::AlignCenter;
    struct Button {
        const char* name;
        int w, h;
        const char* text;
    };
    for (const Button& b : {Button{"loadButton", 51, 24, "Load"}, Button{"saveButton", 51, 25, "Save"},
                            Button{"resetButton", 51, 25, "Reset"}}) {
        // The name becomes part of both file names: "loadButton" gives prerendered_loadButton.png
        // in light text and prerendered9_loadButton.png in dark. Size and offset are the same, so
        // swapping the two moves nothing.
        out.add(QString("prerendered_%1.png").arg(b.name), legendImage(b.w, b.h, b.text, button, light, centre, {0, -1}));
        out.add(QString("prerendered9_%1.png").arg(b.name), legendImage(b.w, b.h, b.text, button, dark, centre, {0, -1}));
    }
    out.add("prerendered_RandomizeAllButton.png",
            legendImage(41, 21, "RAND!", legendFont(10), ink::unlitText, centre));
    out.add("prerendered9_RandomizeAllButton.png", legendImage(41, 21, "RAND!", legendFont(10), dark, centre));
    const QFont labelBold = labelFont(10, true);
    const QColor legend(0xe9, 0xdc, 0xbf, 230);
    // Top alignment makes the text's height in the image independent of h; a taller image just has
    // more empty room below.
    const int top = Qt::AlignHCenter | Qt::AlignTop;
    out.add("prerendered8_CCLabel.png", legendImage(112, 18, "MIDI ASSIGNMENTS", labelBold, legend, top));
    out.add("prerendered8_PitchBendRange_label.png", legendImage(111, 18, "PITCH BEND RANGE", labelBold, legend, top));
    out.add("prerendered8_RenamePartLabel2.png", legendImage(171, 13, "when saved", labelBold, legend, top));
    out.add("prerendered8_RenamePartLabel_2.png", legendImage(171, 14, "Parts inherit preset name ", labelBold, legend, top));
    out.add("prerendered8_ShowTooltipLabel.png", legendImage(112, 18, "SHOW TOOLTIPS", labelBold, legend, top));
}

void drawDialogs(Collection& out) {
    out.add("png/SmallDialogBackground.png", ninePanel(64, 20, ink::plate, false));
    out.add("png/SetupPageButtonOff.png", dialogButton(false));
    // The 27 px margin leaves a 42 px middle to stretch. ninePanel centres the screws 14 px in
    // from the edges, inside the unstretched corners.
    out.add("png/DialogBackground.png", ninePanel(96, 27, ink::plate, true));
    out.add("png/SetupPageButtonOn.png", dialogButton(true));
    out.add("png/OrbLogo.png", orbLogo());
    out.add("png/DigiLogo.png", hostMark());
    out.add("png/FooterBg.png", footer());
}

} // namespace art
