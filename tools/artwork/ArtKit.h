#pragma once
// Shared pieces of the artwork generator: the palette of the skin, fonts, the collection writer
// and the drawing primitives that several families of images use (bevelled plates, legends,
// knob geometry).

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

namespace art {

// The palette: warm, dark panels of an old tube instrument, cream legends, amber light.
namespace ink {
inline const QColor panelDark{0x1d, 0x19, 0x16};
inline const QColor panel{0x2b, 0x25, 0x20};
inline const QColor panelLight{0x3a, 0x32, 0x2b};
inline const QColor plate{0x34, 0x2d, 0x27};
inline const QColor plateEdge{0x4d, 0x43, 0x39};
inline const QColor groove{0x12, 0x0f, 0x0d};
inline const QColor cream{0xe9, 0xdc, 0xbf};
inline const QColor legend{0xcf, 0xc2, 0xa4};
inline const QColor legendDim{0x9a, 0x8e, 0x78};
inline const QColor amber{0xff, 0x9c, 0x2c};
inline const QColor amberDeep{0xc8, 0x5a, 0x10};
inline const QColor lcd{0x0c, 0x12, 0x0b};
inline const QColor lcdGlass{0x16, 0x20, 0x14};
inline const QColor ledGreen{0x45, 0xa2, 0x38};
inline const QColor ledRed{0xe8, 0x3a, 0x22};
// Button legends: light grey on an unlit button (the forms' text colour 0xffbebebe), dark brown on
// a lit one.
inline const QColor unlitText{0xbe, 0xbe, 0xbe};
inline const QColor litText{0x1a, 0x10, 0x06};
// The knob pointer: the only near-white colour on a knob, so that its direction can be measured.
inline const QColor pointer{0xf6, 0xee, 0xdc};
} // namespace ink

// Fonts: the legend face (geometric sans, bold), the label face that the forms' "Arial" maps to,
// and the display face. Load them once before drawing.
bool loadFonts(const QString& legendFile, const QString& displayFile, const QString& labelFolder);
QFont legendFont(double pixels);
QFont labelFont(double pixels, bool bold);
QFont displayFont(double pixels);

// The scale every image is drawn at: 1, or 2 for the variants at twice the size that the toolkit
// loads on screens of device pixel ratio 2. Sizes and coordinates stay in pixels at 1; canvas()
// makes an image of the scale with that device pixel ratio, so its painter draws at the scale.
void setDrawScale(int scale);
int drawScale();

// "a/b@2x.png" for "a/b.png": where the toolkit looks for an image's variant at twice the size.
QString doubledName(const QString& path);

// One resource collection on disk: every image is written below the root under its resource
// path and listed, in the order added, in the collection file. An image of device pixel ratio 2
// is the variant of the image added under the same path at ratio 1 and must be twice its size;
// it is written under doubledName(path) and listed after it.
class Collection {
public:
    explicit Collection(QString root);
    void add(const QString& path, const QImage& image);
    // Writes "<root>/<name>.qrc" listing the given files and their variants (prefix "/").
    void writeQrc(const QString& name, const QStringList& files) const;
    bool ok() const { return ok_; }
    // The paths of the images at ratio 1, in the order added.
    const QStringList& paths() const { return paths_; }

private:
    QString root_;
    QStringList paths_;
    QMap<QString, QSize> sizes_; // of the images at ratio 1
    QSet<QString> doubled_;      // paths with a variant
    bool ok_ = true;
};

// A transparent 32-bit premultiplied canvas of width x height pixels at scale 1, at the draw scale.
QImage canvas(int width, int height);
void prepare(QPainter& painter);
// The rectangle of an image in pixels at scale 1.
inline QRect area(const QImage& image) {
    return QRect(0, 0, int(image.width() / image.devicePixelRatio()),
                 int(image.height() / image.devicePixelRatio()));
}

// Point at radius r from c in the direction given in degrees from straight down, clockwise on
// screen (left is 90, up 180, right 270): the knobs' angle convention.
QPointF polar(QPointF c, double r, double degrees);

// Value angle of frame i of n over the sweep from a to b degrees.
inline double sweepAngle(int i, int n, double a, double b) {
    return n > 1 ? a + (b - a) * i / (n - 1) : a;
}

// A raised plate with rounded corners, soft top light and a dark outline.
void drawPlate(QPainter& p, const QRectF& r, double radius, const QColor& face);
// A recessed well (display windows, slots).
void drawWell(QPainter& p, const QRectF& r, double radius, const QColor& face);
// Screws at the corners of a rectangle.
void drawScrew(QPainter& p, QPointF c, double r);
// Text centred (or aligned) in a rectangle, with a faint dark shadow below it.
void drawLegend(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color,
                int flags = Qt::AlignCenter);
// A legend with a thin rule on both sides: a section heading.
void drawHeading(QPainter& p, const QRectF& r, const QString& text, const QFont& font, const QColor& color);
// Layout faults found while drawing (a legend that a control can cover, a legend outside its
// plate): each is reported on standard error and makes the generator exit with an error.
void layoutFault(const QString& what);
bool layoutFaultless();
// A fine, deterministic grain over a rectangle (brushed panel texture).
void drawGrain(QPainter& p, const QRect& r, int strength, unsigned seed);

} // namespace art
