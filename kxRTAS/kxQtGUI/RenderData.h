#pragma once
// One render layer of a skinned widget: an animation (a numbered series of resource images or
// one image), its placement, nine-slice margins, tint or gradient, drop shadow, draw mode and
// intensity, and a text. Its text form is a render description ("#OBJECT#RenderData:" followed
// by key[type]=value; items); "#INFO:FormFolder" and the commands PRERENDER and CLEARCACHE
// reach it through the same text.
#include "kxRTAS/kxQtGUI/StringifyData.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

class ChildPainter;
class QPainter;

class RenderData : public StringifyData {
public:
    enum RenderMode { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };
    enum Alignment {
        TopLeft = 0, TopCenter, TopRight, CenterLeft, Center, CenterRight,
        BottomLeft, BottomCenter, BottomRight
    };
    // Loading a series stops after this many frames.
    static constexpr int kMaxFrames = 1000;
    // Description values are not trusted as sizes: a layer image is never larger than this
    // (logical pixels per side), offsets are limited to +-kMaxOffset and blur radii to
    // kMaxShadowBlur before they are used.
    static constexpr int kMaxLayerSide = 4096;
    static constexpr int kMaxOffset = 1 << 16;
    static constexpr int kMaxShadowBlur = 128;

    // [main thread] A layer of owner (which may be null: no widget size, no repaint, no
    // prerendered file name). The owner numbers its records in construction order.
    explicit RenderData(ChildPainter* owner = nullptr);
    RenderData(const RenderData&) = delete;
    RenderData& operator=(const RenderData&) = delete;
    ~RenderData() override;

    QString className() const override { return QStringLiteral("RenderData"); }
    // [main thread] The header and the 26 items in their fixed order.
    QString toString() const override;
    // [main thread] As the base; afterwards the owner's repaint is scheduled, whatever the result.
    int fromString(const QString& text, bool headerRequired) override;
    bool setItem(const QString& key, const QString& type, QTextStream& value) override;
    bool setInfo(const QString& key, const QString& type, QTextStream& value) override;
    bool doCommand(const QString& command) override;

    // "TopLeft" .. "BottomRight"; "unknown" for any other number.
    static QString alignmentName(int alignment);
    // The number of one of the nine names (exact); TopLeft for anything else.
    static int alignmentFromName(const QString& name);
    static QString renderModeName(int mode);

    // --- images (frames, prerendered image, fake image) ---
    // [main thread] Stores the name and loads its frames through the image cache; with the
    // prerender flag set loads the prerendered image instead.
    void setPixmapAnimation(const QString& name);
    // [main thread] The image for a frame index: null for a negative index or no frames, the
    // last frame for an index past the end; the fake image when fakePixmap is set.
    kxPixmap frame(int index);
    int frameCount() const { return int(frames.size()); }
    // [main thread] The frame that shows a value 0..1 (NaN counts as 0).
    static int frameIndexForValue(int frameCount, double value);
    // [main thread] "prerendered" + n + "_" + widget name + ".png" (n empty for the first record);
    // empty without an owner.
    QString prerenderedFileName() const;

    // --- compositing ---
    // An offset from a description limited to +-kMaxOffset, safe to add to.
    static QPoint limitedOffset(QPoint offset);
    // The widget's size, or (-1, -1) without an owner.
    QSize targetSize() const;
    // [main thread] The whole chain for one frame: slice, tint, align, shadow, mode, intensity.
    void drawLayer(QPainter& painter, const kxPixmap& frameImage, QPoint position);
    // [main thread] Nine-slices (to W x H logical pixels) and tints a frame; an image of a higher
    // device pixel ratio is cut in its own pixels and keeps its ratio.
    kxPixmap prepareFrame(const kxPixmap& frameImage, int W, int H) const;
    // [main thread] Draws the nine pieces of frame into painter for a tw x th target.
    void drawNineSlice(QPainter& painter, int tw, int th, const kxPixmap& frameImage, QRect inner,
                       int clipMode) const;
    // [main thread] Shadow, draw mode and intensity, then the image at position.
    void drawWithShadow(QPainter& painter, const kxPixmap& image, QPoint position) const;
    // [main thread] Draws the frame that belongs to value (nothing for AboveText or intensity < 1).
    void drawAtValue(QPainter& painter, double value);
    // [main thread] Prepares and aligns frame and bakes text into it; position is updated to
    // where the result is to be drawn with drawWithShadow.
    kxPixmap prepareWithText(const kxPixmap& frameImage, const QString& text, QPoint& position);
    // [main thread] Text in textColor with the widget's font, its coverage as alpha, in a W x H
    // image (at ratio dpr) with the text rectangle at textOffset.
    kxPixmap textMask(const QString& text, int W, int H, qreal dpr) const;
    // [main thread] The image the PRERENDER command writes.
    kxPixmap renderPrerenderImage();

    // --- fields, in the order of the record ---
    std::vector<kxPixmap> frames;
    QString pixmapAnimation;
    kxPixmap fakeImage;
    bool fakePixmap = false;
    bool transparentFakePixmap = false;
    bool prerender = false;
    kxPixmap prerenderedImage;
    QPoint pixmapOffset{0, 0};
    QPoint shadowOffset{0, 0};
    int shadowBlur = 0;
    int shadowIntensity = 0;
    int drawIntensity = 256;
    int drawMode = Normal;
    int pixmapAlignment = TopLeft;
    int textAlignment = TopLeft;
    QString text;
    QPoint textOffset{0, 0};
    QColor shadowColor{0, 0, 0};
    QColor textColor{255, 255, 255};
    QColor colorTL{0, 0, 0};
    QColor colorBR{255, 255, 255};
    int colorIntensity = 0;
    int gradientAngle = 0;
    int bumpLeft = -1, bumpTop = -1, bumpRight = -1, bumpBottom = -1;
    int bumpClipMode = 0;
    QSize bumpShrink{0, 0};
    QString formFolder;

    ChildPainter* owner() const { return owner_; }
    // [main thread] Makes owner the owner of a record made without one (arrays of records);
    // it numbers the record after those it has.
    void attach(ChildPainter* owner);

private:
    friend class ChildPainter;
    // Nine-slice margins in the pixels of the image they cut; negative for an unset one.
    struct SliceMargins {
        int left, top, right, bottom;
    };
    // drawNineSlice with the given margins, in the image's pixels (its ratio is not looked at).
    static void sliceInto(QPainter& painter, int tw, int th, const QImage& image, QRect inner, int clipMode,
                          SliceMargins margins);
    void prerenderToFile();
    void scheduleOwnerRepaint();

    ChildPainter* owner_ = nullptr;
};

// Top-left of an image of innerSize placed in outerSize by alignment (TopLeft for numbers
// outside 0..8); halves truncate toward zero, sizes may overhang (negative offsets).
QPoint alignedOffset(QSize innerSize, QSize outerSize, int alignment);
// [main thread] painter.drawImage(position, image), the same pixels; an image of ratio 1 that the
// painter scales by a whole factor is scaled once and kept from its second drawing on.
void drawLayerImage(QPainter& painter, QPoint position, const QImage& image);
// Qt alignment flags for drawing text by alignment; AlignJustify for numbers outside 0..8.
int qtAlignmentFlags(int alignment);
// Clears every pixel of image whose direction from centre lies outside the clockwise (on
// screen) sweep from the ray through point1 to the ray through point2; pixels on the rays stay.
// point2 on ray 1 clears everything.
kxPixmap clearOutsideSector(const kxPixmap& image, QPointF centre, QPointF point1, QPointF point2);
