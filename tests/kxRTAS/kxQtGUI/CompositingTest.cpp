// Layer compositing on small images, pixel-exact: intensity, nine-slice, tint and gradient,
// hard light, shadows, text masks, sector masks and hostile values.
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/support/PainterWidget.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>

using lumora::test::coordinateImage;
using lumora::test::PainterWidget;
using lumora::test::sameImage;
using lumora::test::solidImage;

namespace {

// Fixture for pixel-exact layer tests. The widget owns layer 1 and its size is the target the
// layer is prepared for, so a test resizes the widget, describes the layer, then draws a frame and
// compares the canvas with an image worked out by hand.
class Compositing : public ::testing::Test {
protected:
    void SetUp() override { lumora::test::guiApp(); }
    // Draws the widget's layer 1 with frame into a transparent canvas of the widget's size.
    QImage drawLayer1(const kxPixmap& frame) {
        // The canvas is exactly as large as the widget and starts transparent, so a pixel that the
        // layer leaves alone reads 0 in the comparisons.
        QImage img(widget.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        QPainter p(&img);
        widget.layer(1)->drawLayer(p, frame, widget.layer(1)->pixmapOffset);
        return img;
    }
    // Items left out keep the values of earlier calls within the same test: the nine-slice test
    // changes only the clip mode and still has its margins. A test that needs a clean layer must
    // name or reset each item it depends on.
    void describe(const QString& items) { widget.setLayer(1, items); }
    // The application object exists before the widget (each test may run in its own process).
    bool appReady = lumora::test::guiApp() != nullptr;
    // Members are built in declaration order, so this has to stay below appReady; SetUp runs only
    // after the whole fixture is constructed, which is too late for a widget.
    PainterWidget widget;
};

// An image built pixel by pixel from a function.
QImage build(QSize size, const std::function<QRgb(int, int)>& px) {
    // The format is premultiplied and setPixel stores the value as it stands, so px must return
    // colours already multiplied by their alpha.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, px(x, y));
    return img;
}

// Where a target coordinate of a sliced axis reads the frame: the near margin as is, the far part
// (far margin plus the last inner line) at the far edge, the inner lines repeated between.
int slicedSource(int d, int target, int size, int first, int last) {
    // first and last are the first and last inner lines of the frame, and last must not be below
    // first or the modulo below divides by zero. For size 8, margins 2 and 2 and target 20, first
    // is 2 and last is 5: targets 0..1 read 0..1, targets 17..19 read 5..7, and target 16 reads 2
    // + 14 % 4 = 4.
    if (d < first)
        return d;
    if (d >= target - (size - last))
        return d - (target - size);
    return first + (d - first) % (last - first + 1);
}

} // namespace

TEST_F(Compositing, IntensityScalesEveryChannelAlphaIncluded) {
    widget.resize(2, 1);
    QImage frame(2, 1, QImage::Format_ARGB32_Premultiplied);
    frame.setPixel(0, 0, qRgba(200, 100, 50, 255));
    frame.setPixel(1, 0, qRgba(100, 60, 20, 120));
    describe("drawIntensity[int]=128;");
    // Each channel becomes value * 128 / 256 with the fraction dropped: 255 gives 127 and 25 comes
    // from 50. Alpha has to shrink along with the colours, otherwise the premultiplied pixel would
    // keep its coverage and merely turn darker.
    EXPECT_TRUE(sameImage(drawLayer1(frame), build({2, 1}, [](int x, int) {
                              return x == 0 ? qRgba(100, 50, 25, 127) : qRgba(50, 30, 10, 60);
                          }), "intensity128"));
    // 256 is the unit, and anything above it counts as 256, so 9999 must not brighten the frame.
    for (const char* full : {"drawIntensity[int]=256;", "drawIntensity[int]=9999;"}) {
        describe(full);
        EXPECT_TRUE(sameImage(drawLayer1(frame), frame, "intensityFull"));
    }
    describe("drawIntensity[int]=0;");
    EXPECT_TRUE(sameImage(drawLayer1(frame), solidImage(2, 1, 0), "intensity0"));
}

TEST_F(Compositing, NineSliceTilesTheInnerPartAndKeepsCornersWhole) {
    const kxPixmap frame = coordinateImage(8, 7);
    widget.resize(20, 13);
    describe("bumpLeft[int]=2;bumpTop[int]=2;bumpRight[int]=2;bumpBottom[int]=1;");
    // Down the frame the margins are 2 and 1, so the inner rows are 2..5 and the far part is rows
    // 5..6, landing on target rows 11..12.
    const QImage expected = build({20, 13}, [&](int x, int y) {
        return frame.pixel(slicedSource(x, 20, 8, 2, 5), slicedSource(y, 13, 7, 2, 5));
    });
    EXPECT_TRUE(sameImage(drawLayer1(frame), expected, "nineSliceTiled"));

    // Stretched: the four corners are the frame's corners, byte for byte.
    describe("bumpClipMode[int]=3;");
    // The margins from the first description still apply. The right margin moves frame columns
    // 6..7 to 18..19, and the bottom margin of 1 moves row 6 to row 12, which is why the lower
    // corners compared below are only one pixel high.
    const QImage stretched = drawLayer1(frame);
    const auto corner = [](const QImage& img, int x, int y) { return img.copy(x, y, 2, 2); };
    EXPECT_TRUE(sameImage(corner(stretched, 0, 0), corner(frame, 0, 0), "stretchTL"));
    EXPECT_TRUE(sameImage(stretched.copy(18, 0, 2, 2), frame.copy(6, 0, 2, 2), "stretchTR"));
    EXPECT_TRUE(sameImage(stretched.copy(0, 12, 2, 1), frame.copy(0, 6, 2, 1), "stretchBL"));
    EXPECT_TRUE(sameImage(stretched.copy(18, 12, 2, 1), frame.copy(6, 6, 2, 1), "stretchBR"));
}

TEST_F(Compositing, NineSliceSizes) {
    struct Case {
        const char* items;
        QSize widget;
        QSize prepared; // (0, 0): null
    };
    // The frame is 40 x 30. An axis with no margin set keeps the frame's length, while a sliced
    // axis takes the widget's length minus the shrink: 50 - 3 = 47 and 40 - 1 = 39. Margins that
    // leave no inner line, such as 30 + 10 = 40, return the frame unsliced. The last row has
    // margins whose sum does not fit an int and must end the same way.
    const Case cases[] = {
        {"bumpLeft[int]=10;bumpRight[int]=10;", {100, 50}, {100, 30}},      // across only
        {"bumpTop[int]=3;", {100, 50}, {40, 50}},                           // down only
        {"bumpLeft[int]=1;bumpTop[int]=1;bumpRight[int]=1;bumpBottom[int]=1;bumpShrink[QSize]=3 1;", {50, 40}, {47, 39}},
        {"bumpLeft[int]=5;", {60, 10}, {60, 30}},                           // the others count as 0
        {"bumpLeft[int]=30;bumpRight[int]=10;", {60, 10}, {40, 30}},        // margins fill the frame: unsliced
        {"bumpLeft[int]=1;bumpShrink[QSize]=60 0;", {60, 10}, {0, 0}},      // no room: null
        {"bumpLeft[int]=1;bumpTop[int]=1;bumpShrink[QSize]=-1000000 -1000000;", {60, 10}, {RenderData::kMaxLayerSide, RenderData::kMaxLayerSide}},
        {"bumpLeft[int]=2147483647;bumpRight[int]=2147483647;", {60, 10}, {40, 30}},
    };
    const kxPixmap frame = solidImage(40, 30, 0xff808080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        widget.resize(c.widget);
        RenderData& l = *widget.layer(1);
        // -1 marks a margin as not set. The layer is shared by the cases and a description leaves
        // unnamed items alone, so the margins and shrink of the previous case must be cleared
        // first.
        l.bumpLeft = l.bumpTop = l.bumpRight = l.bumpBottom = -1;
        l.bumpShrink = QSize(0, 0);
        describe(c.items);
        const kxPixmap prepared = l.prepareFrame(frame, c.widget.width(), c.widget.height());
        EXPECT_EQ(prepared.isNull() ? QSize(0, 0) : prepared.size(), c.prepared);
    }
    // Without an owner there is no target size: sliced frames come out null, others unchanged.
    RenderData orphan;
    EXPECT_FALSE(orphan.prepareFrame(frame, orphan.targetSize().width(), orphan.targetSize().height()).isNull());
    orphan.bumpLeft = 2;
    EXPECT_TRUE(orphan.prepareFrame(frame, orphan.targetSize().width(), orphan.targetSize().height()).isNull());
}

TEST_F(Compositing, ClipModesShareOutTooLittleRoom) {
    // A 1 x 10 frame whose row r has red r * 16; top margin 4, bottom margin 2: rows 7..9 are
    // the bottom part (the last inner row with the margin).
    const kxPixmap frame = build({1, 10}, [](int, int y) { return qRgba(y * 16, 0, 99, 255); });
    // The whole frame needs 4 top rows and 3 bottom rows, so a height below 7 forces a choice,
    // made by the clip mode.
    struct Case {
        int clipMode;
        int height;
        std::vector<int> rows; // source row of each target row; -1 transparent
    };
    // Mode 0 serves the top first: height 5 holds rows 0..3 and then row 7, the first of the
    // bottom part. Mode 1 shares the room, the odd row going to the top: 3 + 2 rows, with the
    // bottom keeping its outer rows 8 and 9. Mode 2 serves the bottom first, and the top keeps its
    // rows nearest the middle, 2 and 3. Mode 7 draws nothing. At height 8 there is room for both
    // parts and one inner row, 4.
    const Case cases[] = {
        {0, 3, {0, 1, 2}},       {0, 5, {0, 1, 2, 3, 7}},  {1, 3, {0, 1, 9}},  {1, 5, {0, 1, 2, 8, 9}},
        {2, 5, {2, 3, 7, 8, 9}}, {2, 2, {8, 9}},           {7, 3, {-1, -1, -1}}, {0, 8, {0, 1, 2, 3, 4, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clip mode " << c.clipMode << " height " << c.height);
        widget.resize(1, c.height);
        // All three items are given each time because the layer carries over from case to case.
        describe(QStringLiteral("bumpTop[int]=4;bumpBottom[int]=2;bumpClipMode[int]=%1;").arg(c.clipMode));
        const QImage img = drawLayer1(frame);
        EXPECT_TRUE(sameImage(img, build({1, c.height}, [&](int, int y) {
                                  return c.rows[size_t(y)] < 0 ? 0u : frame.pixel(0, c.rows[size_t(y)]);
                              }), QStringLiteral("clipMode%1_%2").arg(c.clipMode).arg(c.height)));
    }
}

TEST_F(Compositing, TintAndGradient) {
    QImage frame(3, 1, QImage::Format_ARGB32_Premultiplied);
    frame.setPixel(0, 0, qRgba(255, 255, 255, 255));
    frame.setPixel(1, 0, qRgba(10, 20, 30, 128));
    frame.setPixel(2, 0, 0);
    const QColor c(0x45, 0xa2, 0x38);
    // At full intensity the source colour drops out and only its alpha counts: the pixel with
    // alpha 128 gets red 69 * 128 / 255 = 34, green 81 and blue 28. A transparent pixel stays 0,
    // so a tint never adds coverage.
    EXPECT_TRUE(sameImage(kxPixmap::tinted(frame, c, 256), build({3, 1}, [&](int x, int) {
                              const int A = x == 0 ? 255 : x == 1 ? 128 : 0;
                              return qRgba(c.red() * A / 255, c.green() * A / 255, c.blue() * A / 255, A);
                          }), "tint256"));
    EXPECT_TRUE(sameImage(kxPixmap::tinted(frame, c, 0), frame, "tint0"));

    // colorTL = colorBR with full intensity: the frame's shape in the flat colour.
    widget.resize(3, 1);
    describe("colorTL[QColor]=0x45a238;colorBR[QColor]=0x45a238;colorIntensity[int]=256;");
    EXPECT_EQ(drawLayer1(frame).pixel(0, 0), qRgba(0x45, 0xa2, 0x38, 255));

    // Gradient at 90 degrees: colorTL on the top row, colorBR on the bottom one.
    const kxPixmap column = solidImage(2, 5, 0xffffffff);
    // The end colours fall exactly on the first and last rows, so row 2 of 5 is halfway at 2 / 4:
    // red (0 + 200) / 2 = 100, green 50, blue 100.
    const kxPixmap g = kxPixmap::gradientTinted(column, QColor(0, 0, 200), QColor(200, 100, 0), 90, 256);
    EXPECT_EQ(g.pixel(1, 0), qRgb(0, 0, 200));
    EXPECT_EQ(g.pixel(0, 4), qRgb(200, 100, 0));
    EXPECT_EQ(g.pixel(0, 2), qRgb(100, 50, 100));
    const kxPixmap h = kxPixmap::gradientTinted(column, QColor(0, 0, 200), QColor(200, 100, 0), 180, 256);
    EXPECT_EQ(h.pixel(1, 3), qRgb(0, 0, 200)); // 180 degrees runs right to left
    EXPECT_EQ(h.pixel(0, 3), qRgb(200, 100, 0));
    // A single pixel gives the gradient no length to run over; it takes the first colour.
    EXPECT_EQ(kxPixmap::gradientTinted(solidImage(1, 1, 0xffffffff), Qt::black, Qt::white, 45, 256).pixel(0, 0),
              qRgb(0, 0, 0));
}

TEST_F(Compositing, HardLightAndSubtract) {
    QImage frame(4, 1, QImage::Format_ARGB32_Premultiplied);
    frame.setPixel(0, 0, qRgb(128, 128, 128));
    frame.setPixel(1, 0, qRgb(255, 255, 255));
    frame.setPixel(2, 0, qRgb(0, 0, 0));
    frame.setPixel(3, 0, qRgba(32, 32, 32, 64)); // mid grey at a quarter alpha
    // Mid grey is the neutral value and vanishes, while white and black come out opaque. The last
    // pixel stores 32 at alpha 64, which is 32 * 255 / 64, about 127, once the alpha is divided
    // out; judged by its stored 32 it would wrongly darken. Rounding around the midpoint may leave
    // an alpha of 1.
    const kxPixmap light = kxPixmap::hardLight(frame, 256);
    EXPECT_LE(qAlpha(light.pixel(0, 0)), 1);
    EXPECT_LE(qAlpha(light.pixel(3, 0)), 1);
    EXPECT_EQ(light.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(light.pixel(2, 0), qRgba(0, 0, 0, 255));
    widget.resize(4, 1);
    describe("drawMode[RenderMode]=Hardlight;");
    const QImage hard = drawLayer1(frame);
    describe("drawMode[RenderMode]=Subtract;");
    // Both mode names must give the same pixels.
    EXPECT_TRUE(sameImage(drawLayer1(frame), hard, "subtractIsHardlight"));
    EXPECT_TRUE(sameImage(hard, light, "hardlightLayer"));
}

TEST_F(Compositing, HardShadowIsTheFramesShapeOffset) {
    widget.resize(8, 6);
    const kxPixmap frame = solidImage(3, 2, 0xffffffff);
    describe("shadowIntensity[int]=128;shadowOffset[QPoint]=2 3;shadowColor[QColor]=0xff0000;shadowBlur[int]=0;");
    // The 3 x 2 frame shifted by (2, 3) covers columns 2..4 and rows 3..4, clear of the frame
    // itself. An intensity of 128 turns alpha 255 into 127, and the red is premultiplied to the
    // same 127. The colour comes from shadowColor, not from the white frame.
    const QImage img = drawLayer1(frame);
    EXPECT_TRUE(sameImage(img, build({8, 6}, [](int x, int y) {
                              if (x < 3 && y < 2)
                                  return qRgba(255, 255, 255, 255);
                              if (x >= 2 && x < 5 && y >= 3 && y < 5)
                                  return qRgba(127, 0, 0, 127);
                              return qRgba(0, 0, 0, 0);
                          }), "hardShadow"));
    // Zero intensity must suppress the shadow even with a blur radius set; the offset of the first
    // description is still in force.
    describe("shadowIntensity[int]=0;shadowBlur[int]=9;");
    EXPECT_TRUE(sameImage(drawLayer1(frame), build({8, 6}, [](int x, int y) {
                              return x < 3 && y < 2 ? qRgba(255, 255, 255, 255) : 0u;
                          }), "noShadow"));
}

TEST_F(Compositing, BlurredShadowSpreadsAroundTheSourceAndKeepsItsWeight) {
    QImage dot(1, 1, QImage::Format_ARGB32_Premultiplied);
    dot.fill(qRgba(255, 255, 255, 255));
    for (int blur : {1, 3, 8}) {
        SCOPED_TRACE(blur);
        const kxPixmap s = kxPixmap::shadow(dot, blur, 256, Qt::black);
        // The image grows by the radius on each side, so for a radius of 3 it is 7 x 7 with the
        // source pixel at (3, 3). Whoever places the shadow has to allow for that border.
        ASSERT_EQ(s.size(), QSize(1 + 2 * blur, 1 + 2 * blur));
        int peak = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                const int a = qAlpha(s.pixel(x, y));
                // Swapping x and y is valid because the image is square; together with the mirror
                // check below it covers the remaining symmetries too.
                EXPECT_EQ(a, qAlpha(s.pixel(y, x)));                          // symmetric
                EXPECT_EQ(a, qAlpha(s.pixel(s.width() - 1 - x, y)));
                peak = std::max(peak, a);
            }
        EXPECT_EQ(qAlpha(s.pixel(blur, blur)), peak); // centred on the source pixel
    }
    // A large opaque block keeps its full alpha in the middle and its total weight.
    const kxPixmap block = solidImage(40, 40, 0xff000000);
    const kxPixmap s = kxPixmap::shadow(block, 4, 256, Qt::blue);
    // The shadow is 48 pixels wide and (24, 24) lies about 20 pixels inside the block's edges, far
    // beyond the radius of 4, so no transparency reaches it.
    EXPECT_EQ(s.pixel(24, 24), qRgba(0, 0, 255, 255));
    double total = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            total += qAlpha(s.pixel(x, y));
    // Alpha lost inside the edges reappears outside them, so the sum stays near 1600 * 255; the 1
    // % leaves room for rounding in each pixel.
    EXPECT_NEAR(total, 40 * 40 * 255.0, 40 * 40 * 255.0 * 0.01);
    // A null source gives a soft square; hostile radii are limited.
    const kxPixmap square = kxPixmap::shadow(QImage(), 5, 256, Qt::black);
    // With no source the side is twice the radius, 2 * 5 = 10.
    ASSERT_EQ(square.size(), QSize(10, 10));
    EXPECT_EQ(qAlpha(square.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(square.pixel(5, 5)), 200);
    // The last argument caps the radius: 1 + 2 * 16 = 33. Without a cap the size computation would
    // overflow.
    EXPECT_EQ(kxPixmap::shadow(dot, 1 << 30, 256, Qt::black, 16).size(), QSize(33, 33));
    // A negative radius counts as 0 and the intensity is held at full, so the dot comes back as
    // one opaque pixel in the shadow colour.
    EXPECT_EQ(kxPixmap::shadow(dot, -4, 1 << 30, Qt::black).pixel(0, 0), qRgba(0, 0, 0, 255));
}

TEST_F(Compositing, TextMaskCarriesCoverageAsAlpha) {
    widget.resize(40, 20);
    QFont font = widget.font();
    // A size in pixels keeps the glyph independent of the screen's resolution, which the column
    // bounds below depend on.
    font.setPixelSize(14);
    widget.setFont(font);
    describe("textColor[QColor]=0x40c0ff;textAlignment[Alignment]=Center;textOffset[QPoint]=0 0;");
    const kxPixmap mask = widget.layer(1)->textMask("H", 40, 20, 1.0);
    ASSERT_EQ(mask.size(), QSize(40, 20));
    int covered = 0, full = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb p = mask.pixel(x, y);
            const int l = qAlpha(p);
            if (l == 0) {
                EXPECT_EQ(p, 0u);
                continue;
            }
            ++covered;
            full += l == 255;
            // The colour is premultiplied by coverage with a shift by 8, so full coverage gives
            // red 255 * 64 >> 8 = 63, not 64. No channel can exceed the alpha this way.
            EXPECT_EQ(qRed(p), (l * 0x40) >> 8);
            EXPECT_EQ(qGreen(p), (l * 0xc0) >> 8);
            EXPECT_EQ(qBlue(p), (l * 0xff) >> 8);
            EXPECT_GE(x, 10); // centred: nothing near the left edge
            EXPECT_LT(x, 30);
        }
    EXPECT_GT(covered, 10);
    EXPECT_GT(full, 0);
    // At ratio 2 the mask has twice the pixels per side: the text is drawn at device resolution.
    const kxPixmap sharp = widget.layer(1)->textMask("H", 40, 20, 2.0);
    EXPECT_EQ(sharp.size(), QSize(80, 40));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    lumora::test::writeSideBySide(mask.scaled(80, 40), sharp, "textMaskRatio1And2");
    // Baked into a frame: the text lies over the frame.
    QPoint at(0, 0);
    const kxPixmap baked = widget.layer(1)->prepareWithText(solidImage(40, 20, 0xff000000), "H", at);
    EXPECT_EQ(at, QPoint(0, 0));
    int blue = 0;
    // The loop uses the baked image's own size, since baking may enlarge the frame to device
    // resolution. The frame is black, so any blue found must come from the text.
    for (int y = 0; y < baked.height(); ++y)
        for (int x = 0; x < baked.width(); ++x)
            blue = std::max(blue, qBlue(baked.pixel(x, y)));
    EXPECT_GT(blue, 128);
    EXPECT_EQ(baked.pixel(0, 0), 0xff000000u);
}

TEST_F(Compositing, SectorMaskKeepsTheClockwiseSweep) {
    const kxPixmap disc = solidImage(10, 10, 0xffffffff);
    const QPointF c(5, 5);
    struct Case {
        QPointF p1, p2;
        std::function<bool(int, int)> kept;
        const char* name;
    };
    // Rows grow downwards, so clockwise on screen runs east, south, west, north. Both bounding
    // rays are kept: swapping the points gives the opposite sector, yet (5, 7) survives in
    // eastToSouth and in southToEast. Only the direction of a point matters, not its distance, and
    // two points on one ray give an empty sector, not a full circle.
    const Case cases[] = {
        {{9, 5}, {5, 9}, [](int x, int y) { return x >= 5 && y >= 5; }, "eastToSouth"},
        {{9, 5}, {5, 0}, [](int x, int y) { return !(x > 5 && y < 5); }, "eastToNorth"},
        {{5, 9}, {9, 5}, [](int x, int y) { return !(x > 5 && y > 5); }, "southToEast"},
        {{9, 5}, {20, 5}, [](int, int) { return false; }, "onTheRay"},
        {{9, 5}, {0, 5}, [](int, int y) { return y >= 5; }, "eastToWest"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(sameImage(clearOutsideSector(disc, c, k.p1, k.p2), build({10, 10}, [&](int x, int y) {
                                  return k.kept(x, y) ? 0xffffffffu : 0u;
                              }), k.name));
    }
}

TEST_F(Compositing, AlignmentTable) {
    const QSize in(4, 2), out(11, 7);
    // The spare room is 11 - 4 = 7 by 7 - 2 = 5, and centring halves it downwards to 3 and 2. The
    // index runs left to right, then top to bottom.
    const QPoint expected[] = {{0, 0}, {3, 0}, {7, 0}, {0, 2}, {3, 2}, {7, 2}, {0, 5}, {3, 5}, {7, 5}};
    for (int a = 0; a < 9; ++a)
        EXPECT_EQ(alignedOffset(in, out, a), expected[a]) << a;
    EXPECT_EQ(alignedOffset(in, out, 9), QPoint(0, 0));
    // Here the room is negative: -7 / 2 gives -3, where rounding down would give -4 and shift the
    // image by a pixel.
    EXPECT_EQ(alignedOffset(QSize(11, 7), QSize(4, 2), RenderData::Center), QPoint(-3, -2)); // toward zero
    EXPECT_EQ(qtAlignmentFlags(RenderData::Center), int(Qt::AlignCenter));
    EXPECT_EQ(qtAlignmentFlags(RenderData::BottomRight), int(Qt::AlignRight | Qt::AlignBottom));
    EXPECT_EQ(qtAlignmentFlags(-1), int(Qt::AlignJustify));
    // Placement: BottomRight plus an offset.
    widget.resize(6, 5);
    describe("pixmapAlignment[Alignment]=BottomRight;pixmapOffset[QPoint]=-1 0;");
    // The corner position is (6 - 2, 5 - 2) = (4, 3), and the offset moves it one column left to
    // (3, 3).
    EXPECT_TRUE(sameImage(drawLayer1(solidImage(2, 2, 0xff0000ff)), build({6, 5}, [](int x, int y) {
                              return x >= 3 && x < 5 && y >= 3 ? 0xff0000ffu : 0u;
                          }), "bottomRight"));
}

TEST_F(Compositing, HostileValuesAreLimitedBeforeUse) {
    widget.resize(6, 5);
    // The values sit at the ends of the int range, where adding a size to an offset or negating
    // the angle would overflow, so each must be limited before any arithmetic.
    describe("pixmapOffset[QPoint]=2147483647 -2147483648;shadowOffset[QPoint]=2147483647 2147483647;"
             "shadowIntensity[int]=2147483647;shadowBlur[int]=2147483647;colorIntensity[int]=2147483647;"
             "gradientAngle[int]=-2147483648;colorTL[QColor]=0x1;drawMode[RenderMode]=Hardlight;"
             "drawIntensity[int]=2147483647;");
    const QImage img = drawLayer1(solidImage(3, 3, 0xff808080));
    EXPECT_EQ(img.size(), QSize(6, 5));
    RenderData& l = *widget.layer(1);
    // Limiting happens at drawing time only; the stored item must stay unchanged.
    EXPECT_EQ(l.pixmapOffset, QPoint(2147483647, -2147483648)); // stored as given
    QImage canvas(6, 5, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    // Declared after the canvas, so the painter ends before its image is destroyed.
    QPainter p(&canvas);
    // NaN compares false with everything and has no int value, so a frame must not be picked by
    // converting it directly.
    l.drawAtValue(p, std::nan(""));
    l.drawIntensity = 0;
    l.drawAtValue(p, 0.5);
}
