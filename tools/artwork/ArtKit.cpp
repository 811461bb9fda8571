/*
 * Supplies the fonts, blank images and drawn parts for artwork, and saves finished images as PNG
 * files with the resource lists that name them. loadFonts must come before the font functions, and
 * setDrawScale before the canvases it is meant for, because both leave their settings in variables
 * shared by the whole file. A canvas carries its scale as its device pixel ratio, and
 * Collection::add reads that ratio to tell a normal image from its doubled variant. The normal one
 * must be added first, and writeQrc comes after the images it lists. Layout faults gather in a
 * flag that is never cleared.
 */
#include "tools/artwork/ArtKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageWriter>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace art {

namespace {
QString legendFamily;
QString displayFamily;
QString labelFamily;

// Registers a font file with Qt and returns the first family name in it, or an empty string when
// there is no file, it cannot be loaded or it names no family. loadFonts turns an empty name into
// its failure result.
QString addFont(const QString& file) {
    if (file.isEmpty())
        return {};
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) {
        std::fprintf(stderr, "artwork: cannot load font %s\n", qPrintable(file));
        return {};
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

QFont pixelFont(const QString& family, double pixels, int weight) {
    QFont f(family);
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}
} // namespace

bool loadFonts(const QString& legendFile, const QString& displayFile, const QString& labelFolder) {
    legendFamily = addFont(legendFile);
    displayFamily = addFont(displayFile);
    labelFamily = addFont(labelFolder + "/LiberationSans-Regular.ttf");
    // Registered for its weight alone: labelFont asks for bold under the family name taken from
    // the regular file.
    addFont(labelFolder + "/LiberationSans-Bold.ttf");
    return !legendFamily.isEmpty() && !displayFamily.isEmpty() && !labelFamily.isEmpty();
}

QFont legendFont(double pixels) { return pixelFont(legendFamily, pixels, QFont::Bold); }
QFont labelFont(double pixels, bool bold) { return pixelFont(labelFamily, pixels, bold ? QFont::Bold : QFont::Normal); }
QFont displayFont(double pixels) { return pixelFont(displayFamily, pixels, QFont::Normal); }

namespace {
int scaleDrawn = 1;
} // namespace

// Affects canvases made from now on; an existing image keeps the ratio it was made with.
void setDrawScale(int scale) {
    scaleDrawn = scale;
}
int drawScale() {
    return scaleDrawn;
}

QString doubledName(const QString& path) {
    const int dot = path.lastIndexOf('.');
    return dot <= path.lastIndexOf('/') + 1 ? path + "@2x" : path.left(dot) + "@2x" + path.mid(dot);
}

Collection::Collection(QString root) : root_(std::move(root)) {}

void Collection::add(const QString& path, const QImage& image) {
    const bool variant = image.devicePixelRatio() != 1.0;
    if (variant) {
        // The toolkit lays the variant out by the image's size: it must be exactly twice it.
        const auto single = sizes_.constFind(path);
        // QImage::size counts real pixels whatever the ratio, so a 35 x 45 image needs a 70 x 90
        // variant. The search result is tested before it is dereferenced, as a path not yet added
        // at ratio 1 has no size to compare.
        if (image.devicePixelRatio() != 2.0 || single == sizes_.constEnd() || image.size() != *single * 2) {
            std::fprintf(stderr, "artwork: %s at ratio %g is not twice the image at ratio 1\n",
                         qPrintable(path), image.devicePixelRatio());
            // Later successes do not set this back, so one failure marks the whole collection. The
            // refused variant is neither written nor listed.
            ok_ = false;
            return;
        }
        doubled_.insert(path);
    } else {
        sizes_.insert(path, image.size());
    }
    const QString file = root_ + "/" + (variant ? doubledName(path) : path);
    // QImageWriter does not create folders, so the path to the file has to exist first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Straight alpha in the file, as image editors write it; the toolkit converts at load.
    QImageWriter writer(file, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "artwork: cannot write %s: %s\n", qPrintable(file), qPrintable(writer.errorString()));
        ok_ = false;
    }
    if (!variant)
        paths_.append(path);
}

// Lists the files in the order given, each followed by its doubled variant if one was added. Only
// the normal paths need to be passed in.
void Collection::writeQrc(const QString& name, const QStringList& files) const {
    QString text;
    QTextStream out(&text);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/\">\n";
    for (const QString& path : files) {
        out << "        <file>" << path << "</file>\n";
        if (doubled_.contains(path))
            out << "        <file>" << doubledName(path) << "</file>\n";
    }
    out << "    </qresource>\n</RCC>\n";
    // The stream buffers its output, so text is not complete until this flush.
    out.flush();
    // Rewrite only on a change, so that the resource compiler's output stays up to date.
    const QString file = root_ + "/" + name + ".qrc";
    QFile old(file);
    // A file that does not exist yet fails to open here and goes on to be written.
    if (old.open(QIODevice::ReadOnly) && old.readAll() == text.toUtf8())
        return;
    old.close();
    QFile qrc(file);
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate) || qrc.write(text.toUtf8()) < 0)
        std::fprintf(stderr, "artwork: cannot write %s\n", qPrintable(file));
}

// Sizes are in layout units: 35 x 45 at scale 2 makes 70 x 90 pixels with ratio 2, and a painter
// on it still works in 35 x 45 coordinates. Drawing code is therefore the same at each scale. The
// fill is needed because a new QImage holds undefined pixels.
QImage canvas(int width, int height) {
    QImage image(width * scaleDrawn, height * scaleDrawn, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scaleDrawn);
    image.fill(Qt::transparent);
    return image;
}

void prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Angles start straight down and grow clockwise on screen, where y points down. Around (10, 10)
// with r = 5, 0 degrees gives (10, 15), 90 gives (5, 10) and 180 gives (10, 5).
QPointF polar(QPointF c, double r, double degrees) {
    const double a = degrees * M_PI / 180.0;
    return {c.x() - r * std::sin(a), c.y() + r * std::cos(a)};
}

// Looks raised: a shadow is drawn first and shows only where it sticks out below the plate, then
// the face, lighter at the top and darker at the bottom, then a faint light line just inside the
// edge.
void drawPlate(QPainter& p, const QRectF& r, double radius, const QColor& face) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(r.translated(0, 1.5), radius, radius);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, face.lighter(118));
    g.setColorAt(0.12, face);
    g.setColorAt(1.0, face.darker(118));
    p.setBrush(g);
    p.setPen(QPen(ink::groove, 1.0));
    // The half-unit inset puts the middle of a 1-unit pen on pixel centres at scale 1, so the
    // outline fills one row of pixels instead of blurring over two.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(QColor(255, 240, 220, 28), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), std::max(0.0, radius - 1), std::max(0.0, radius - 1));
    p.restore();
}

// The reverse of drawPlate, so it looks sunken: the strip left showing below is light, and the
// face is darkest at its top edge, as if shaded by the rim.
void drawWell(QPainter& p, const QRectF& r, double radius, const QColor& face) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 235, 210, 24));
    p.drawRoundedRect(r.translated(0, 1), radius, radius);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, face.darker(160));
    g.setColorAt(0.25, face);
    g.setColorAt(1.0, face);
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.restore();
}

void drawScrew(QPainter& p, QPointF c, double r) {
    p.save();
    // The gradient's centre is moved up and left, so the light seems to fall from there.
    QRadialGradient g(c - QPointF(r * 0.4, r * 0.4), r * 1.6);
    g.setColorAt(0.0, QColor(0x9a, 0x92, 0x86));
    g.setColorAt(1.0, QColor(0x3a, 0x35, 0x30));
    p.setBrush(g);
    p.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(QColor(0x22, 0x1e, 0x1a), 1.0));
    // By polar's angles, 135 is the upper left and 315 the lower right, so the slot runs through
    // the centre and stops at three quarters of the radius.
    p.drawLine(polar(c, r * 0.75, 135), polar(c, r * 0.75, 315));
    p.restore();
}

// Draws the text twice, first in dark one unit lower, which leaves a shadow under the coloured
// copy.
void drawLegend(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color,
                int flags) {
    p.save();
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(r.translated(0, 1), flags, text);
    p.setPen(color);
    p.drawText(r, flags, text);
    p.restore();
}

void drawHeading(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color) {
    p.save();
    p.setFont(font);
    // Leaves 5 units free on each side of the text. The font must be set by now, as the width is
    // measured with it.
    const double w = p.fontMetrics().horizontalAdvance(text) + 10;
    const double y = std::round(r.center().y()) + 0.5;
    p.setPen(QPen(QColor(color.red(), color.green(), color.blue(), 110), 1.0));
    // Each line is (width - w) / 2 - 2 long: a text 60 wide in a 100-wide box gives w = 70 and two
    // lines of 13. In a box too narrow for lines longer than 2 units, the text stands alone.
    if (r.width() > w + 8) {
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.center().x() - w / 2, y));
        p.drawLine(QPointF(r.center().x() + w / 2, y), QPointF(r.right() - 2, y));
    }
    p.restore();
    drawLegend(p, r, text, font, color);
}

namespace {
bool layoutFaulted = false;
}

void layoutFault(const QString& what) {
    // Set before the scale is looked at, so a fault counts at any scale even when its message is
    // not printed.
    layoutFaulted = true;
    if (scaleDrawn != 1)
        return; // the layout is the same at every scale: reported once
    std::fprintf(stderr, "artwork: %s\n", what.toLocal8Bit().constData());
}

bool layoutFaultless() { return !layoutFaulted; }

// The same seed gives the same grain, so repeated runs draw identical images. strength is the
// highest opacity a line can get, out of 255, and must not be negative.
void drawGrain(QPainter& p, const QRect& r, int strength, unsigned seed) {
    // Row-wise brushing: each line gets its own faint shade, which reads as brushed metal and
    // compresses to almost nothing.
    p.save();
    unsigned s = seed * 2654435761u + 12345u;
    // QRect::bottom is the last row inside the rectangle, hence the <=.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        s = s * 1664525u + 1013904223u;
        // Uses the top byte, since the low bits of such a generator repeat after a short cycle.
        // With strength 3 the remainder is 0 to 6 and v is -3 to 3; its sign picks a light or dark
        // line and its size the opacity.
        const int v = int((s >> 24) % unsigned(2 * strength + 1)) - strength;
        p.setPen(v >= 0 ? QColor(255, 240, 220, v) : QColor(0, 0, 0, -v));
        p.drawLine(r.left(), y, r.right(), y);
    }
    p.restore();
}

} // namespace art
