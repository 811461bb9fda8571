// Frame series, the image cache, prerendered images and the fake image of a layer.
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/support/PainterWidget.h"

#include <gtest/gtest.h>

#include <cmath>

using lumora::test::coordinateImage;
using lumora::test::FixtureResources;
using lumora::test::PainterWidget;
using lumora::test::solidImage;
using lumora::test::testRatio;

namespace {

// Frame i of a fixture series: 3 x 2, red channel i (so frames tell themselves apart).
QImage numbered(int i) {
    return solidImage(3, 2, qRgba(i & 255, (i >> 8) & 255, 7, 255));
}
int numberOf(const QImage& img) {
    return qRed(img.pixel(0, 0)) + 256 * qGreen(img.pixel(0, 0));
}

class RenderDataImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lumora::test::guiApp();
        resources = new FixtureResources;
        for (int i = 0; i <= 64; ++i)
            resources->add(QStringLiteral("png/Wheel/wheel_%1.png").arg(i, 2, 10, QChar('0')), numbered(i));
        for (int i : {0, 1, 2, 4}) // gap at 3
            resources->add(QStringLiteral("png/Gap/gap%1.png").arg(i, 4, 10, QChar('0')), numbered(i));
        for (int i = 1; i <= 3; ++i) // starts at 1
            resources->add(QStringLiteral("png/Late/late_%1.png").arg(i, 2, 10, QChar('0')), numbered(i));
        for (int i = 0; i <= 1000; ++i)
            resources->add(QStringLiteral("png/Long/long%1.png").arg(i, 4, 10, QChar('0')), numbered(i));
        for (int i = 0; i <= 2; ++i) {
            resources->add(QStringLiteral("png/Seven/s_%1.png").arg(i, 6, 10, QChar('0')) .replace(".png", "0.png"), numbered(i));
            resources->add(QStringLiteral("png/Pct/100%_%1%d.png").arg(i, 2, 10, QChar('0')), numbered(i));
        }
        resources->add("png/Knob00/knob_00.png", numbered(40));
        resources->add("png/Knob00/knob_01.png", numbered(41));
        resources->add("png/DropDownMenu.png", numbered(9));
        resources->add("prerendered_loadButton.png", solidImage(5, 5, 0xff00ff00));
        // A series with variants at twice the size beside its frames, and an image without one.
        for (int i = 0; i <= 1; ++i) {
            resources->add(QStringLiteral("png/Twice/twice_%1.png").arg(i, 2, 10, QChar('0')),
                           coordinateImage(6, 4));
            resources->add(QStringLiteral("png/Twice/twice_%1@2x.png").arg(i, 2, 10, QChar('0')),
                           coordinateImage(12, 8));
        }
        resources->add("png/Once.png", coordinateImage(6, 4));
        ASSERT_TRUE(resources->registerAll());
    }
    static void TearDownTestSuite() {
        delete resources;
        resources = nullptr;
        kxPixmapCache::instance().clear();
    }
    void SetUp() override { kxPixmapCache::instance().clear(); }
    static FixtureResources* resources;
};
FixtureResources* RenderDataImages::resources = nullptr;

} // namespace

TEST_F(RenderDataImages, ZeroRunsCountFramesUntilTheFirstGap) {
    struct Case {
        const char* name;
        int frames;
        int lastNumber;
    };
    const Case cases[] = {
        {"png/Wheel/wheel_00.png", 65, 64},
        {"png/Gap/gap0000.png", 3, 2},
        {"png/Late/late_00.png", 0, -1},
        {"png/Long/long0000.png", RenderData::kMaxFrames, RenderData::kMaxFrames - 1},
        {"png/DropDownMenu.png", 1, 9},
        {"png/Seven/s_0000000.png", 3, 2},     // seven zeros: six are the counter, one stays
        {"png/Pct/100%_00%d.png", 3, 2},       // '%' is a plain character
        {"png/Knob00/knob_00.png", 2, 41},     // the counter is the last run of zeros
        {"png/None/none_00.png", 0, -1},
        {"", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderData r;
        r.setPixmapAnimation(QString::fromUtf8(c.name));
        EXPECT_EQ(r.frameCount(), c.frames);
        if (c.frames > 0) {
            EXPECT_EQ(numberOf(r.frame(1 << 30)), c.lastNumber);
        }
    }
}

TEST_F(RenderDataImages, FrameIndexesAndValues) {
    RenderData r;
    r.setPixmapAnimation("png/Wheel/wheel_00.png");
    ASSERT_EQ(r.frameCount(), 65);
    EXPECT_TRUE(r.frame(-1).isNull());
    EXPECT_EQ(numberOf(r.frame(1000)), 64);
    EXPECT_EQ(numberOf(r.frame(17)), 17);
    EXPECT_EQ(RenderData::frameIndexForValue(65, 0.5), 32);
    EXPECT_EQ(RenderData::frameIndexForValue(65, 2.0), 64);
    EXPECT_EQ(RenderData::frameIndexForValue(65, -1.0), 0);
    EXPECT_EQ(RenderData::frameIndexForValue(65, std::nan("")), 0);
    EXPECT_EQ(RenderData::frameIndexForValue(1, 0.9), 0);
    RenderData single;
    single.setPixmapAnimation("png/DropDownMenu.png");
    EXPECT_EQ(numberOf(single.frame(RenderData::frameIndexForValue(single.frameCount(), 0.7))), 9);
    EXPECT_TRUE(RenderData().frame(0).isNull());
}

TEST_F(RenderDataImages, TheCacheServesLoadedFilesWithoutReadingThemAgain) {
    PainterWidget a, b;
    a.setLayer(1, "pixmapAnimation[QString]=png/Wheel/wheel_00.png;");
    ASSERT_EQ(a.layer(1)->frameCount(), 65);
    EXPECT_EQ(kxPixmapCache::instance().size(), 65);

    // Without the resources, a second layer naming the same file still gets every frame.
    resources->unregister();
    b.setLayer(3, "pixmapAnimation[QString]=png/Wheel/wheel_00.png;");
    EXPECT_EQ(b.layer(3)->frameCount(), 65);
    EXPECT_EQ(b.layer(3)->frame(5).constBits(), a.layer(1)->frame(5).constBits()); // shared pixels

    // CLEARCACHE: drawn frames stay; a new layer reads the resources again (now gone).
    a.layer(1)->fromString("#COMMAND:CLEARCACHE;", true);
    EXPECT_EQ(kxPixmapCache::instance().size(), 0);
    EXPECT_EQ(numberOf(a.layer(1)->frame(64)), 64);
    RenderData c;
    c.setPixmapAnimation("png/Wheel/wheel_00.png");
    EXPECT_EQ(c.frameCount(), 0);
    ASSERT_TRUE(resources->registerAll());
    RenderData d;
    d.setPixmapAnimation("png/Wheel/wheel_00.png");
    EXPECT_EQ(d.frameCount(), 65);
}

TEST_F(RenderDataImages, TheSameNameTwiceLoadsNothingAndSchedulesNothing) {
    PainterWidget w;
    w.resize(5, 5);
    w.show();
    w.setLayer(1, "pixmapAnimation[QString]=png/Gap/gap0000.png;");
    w.updateCache();
    RepaintScheduler::flushPendingRepaints();
    const int cached = kxPixmapCache::instance().size();
    kxPixmapCache::instance().clear();
    w.layer(1)->setPixmapAnimation("png/Gap/gap0000.png");
    EXPECT_FALSE(w.needsRender());
    EXPECT_FALSE(RepaintScheduler::isPending(&w));
    EXPECT_EQ(kxPixmapCache::instance().size(), 0);
    EXPECT_EQ(w.layer(1)->frameCount(), 3);
    w.layer(1)->setPixmapAnimation("png/Wheel/wheel_00.png");
    EXPECT_TRUE(RepaintScheduler::isPending(&w));
    EXPECT_GT(cached, 0);
    RepaintScheduler::flushPendingRepaints();
}

TEST_F(RenderDataImages, PrerenderedImagesAreNamedByRecordAndWidget) {
    PainterWidget w(nullptr, "loadButton");
    RenderData extra9(&w), extra10(&w);
    EXPECT_EQ(w.layer(1)->prerenderedFileName(), "prerendered_loadButton.png");
    EXPECT_EQ(w.layer(8)->prerenderedFileName(), "prerendered8_loadButton.png");
    EXPECT_EQ(extra9.prerenderedFileName(), "prerendered9_loadButton.png");
    EXPECT_EQ(extra10.prerenderedFileName(), "prerendered10_loadButton.png");
    EXPECT_EQ(RenderData().prerenderedFileName(), "");

    w.setLayer(1, "pixmapAnimation[QString]=png/Gap/gap0000.png;prerender[bool]=1;");
    EXPECT_EQ(w.layer(1)->frameCount(), 3); // loaded before the flag was set
    ASSERT_FALSE(w.layer(1)->prerenderedImage.isNull());
    EXPECT_EQ(w.layer(1)->prerenderedImage.pixel(0, 0), 0xff00ff00u);
    // A missing prerendered file leaves the image null and caches the miss.
    w.setLayer(2, "prerender[bool]=1;pixmapAnimation[QString]=png/DropDownMenu.png;");
    EXPECT_TRUE(w.layer(2)->prerenderedImage.isNull());
    EXPECT_EQ(w.layer(2)->frameCount(), 0);
    EXPECT_EQ(w.layer(2)->pixmapAnimation, "png/DropDownMenu.png");
    ASSERT_NE(kxPixmapCache::instance().find("prerendered2_loadButton.png"), nullptr);
}

TEST_F(RenderDataImages, TheFakeImageFollowsTheWidgetsSize) {
    PainterWidget w;
    w.resize(7, 3);
    RenderData& l = *w.layer(1);
    l.fromString("#OBJECT#RenderData:fakePixmap[bool]=1;", true);
    kxPixmap f = l.frame(-5);
    ASSERT_EQ(f.size(), QSize(7, 3));
    EXPECT_EQ(f.pixel(6, 2), 0xffffffffu);
    w.resize(9, 4);
    EXPECT_EQ(l.frame(0).size(), QSize(9, 4));
    l.fromString("#OBJECT#RenderData:transparentFakePixmap[bool]=1;", true);
    EXPECT_TRUE(l.fakeImage.isNull());
    f = l.frame(0);
    EXPECT_EQ(f.format(), QImage::Format_ARGB32);
    EXPECT_EQ(f.pixel(0, 0), 0x00ffffffu);
    RenderData orphan;
    orphan.fakePixmap = true;
    EXPECT_TRUE(orphan.frame(0).isNull());
}

// Where the screen has ratio 2, an image's variant at twice the size is loaded in its place with
// ratio 2 (a series keeps its frame count); placement and nine-slice margins stay in logical
// pixels, and the variant's pixels land on the device one to one. At ratio 1 nothing changes.
TEST_F(RenderDataImages, VariantsAtTwiceTheSizeServeScreensOfRatio2InLogicalPixels) {
    const bool doubled = testRatio() == 2.0;
    const int r = doubled ? 2 : 1;
    RenderData series;
    series.setPixmapAnimation("png/Twice/twice_00.png");
    ASSERT_EQ(series.frameCount(), 2);
    const kxPixmap frame = series.frame(1);
    EXPECT_EQ(frame.size(), QSize(6, 4) * r);
    EXPECT_EQ(frame.devicePixelRatio(), r);
    EXPECT_EQ(logicalSize(frame), QSize(6, 4));
    const kxPixmap once("png/Once.png");
    EXPECT_EQ(once.size(), QSize(6, 4));
    EXPECT_EQ(once.devicePixelRatio(), 1.0);
    EXPECT_EQ(kxPixmap::doubledName("png/a.b/c_00.png"), "png/a.b/c_00@2x.png");
    EXPECT_EQ(kxPixmap::doubledName("png/a.b/c"), "");

    // Centred in a 10 x 8 widget: at logical (2, 2), every device pixel the frame's own.
    PainterWidget w;
    w.resize(10, 8);
    w.setLayer(1, "pixmapAnimation[QString]=png/Twice/twice_00.png;pixmapAlignment[Alignment]=Center;");
    w.show();
    const QImage grab = w.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(grab.size(), QSize(10, 8) * r);
    int differing = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            differing += grab.pixel(2 * r + x, 2 * r + y) != frame.pixel(x, y);
    EXPECT_EQ(differing, 0);

    // Stretched from 6 to 10 logical pixels with margins of 2: the margins are 2 r device
    // columns of the frame's own, the middle repeats its inner columns, the far part (the last
    // inner column and the margin) ends the row.
    RenderData sliced;
    sliced.bumpLeft = 2;
    sliced.bumpRight = 2;
    const kxPixmap out = sliced.prepareFrame(frame, 10, 4);
    ASSERT_EQ(out.size(), QSize(10, 4) * r);
    EXPECT_EQ(out.devicePixelRatio(), r);
    const int fw = 6 * r, m = 2 * r, inner = fw - 2 * m;
    for (int x = 0; x < out.width(); ++x) {
        const int far = out.width() - (m + 1);
        const int from = x < m ? x : x >= far ? x - (out.width() - fw) : m + (x - m) % inner;
        EXPECT_EQ(qRed(out.pixel(x, 1)), (from * 16) & 255) << "column " << x;
        EXPECT_EQ(qGreen(out.pixel(x, 1)), 16) << "column " << x;
    }
}
