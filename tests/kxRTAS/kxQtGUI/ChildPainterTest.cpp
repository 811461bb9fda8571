// The painter's cache, its background from the nearest painting ancestor, and the coalesced
// repaint flush.
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"
#include "tests/support/PainterWidget.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QProcess>

#include <map>

using lumora::test::coordinateImage;
using lumora::test::PainterWidget;
using lumora::test::sameImage;
using lumora::test::solidImage;
using lumora::test::testRatio;

namespace {

// Counts the host-window notifications per window.
struct CountingNotifier : HostWindowNotifier {
    std::map<QWidget*, int> calls;
    void repaintWindow(QWidget* w) override { ++calls[w]; }
    CountingNotifier() { HostWindowNotifier::set(this); }
    ~CountingNotifier() override { HostWindowNotifier::set(nullptr); }
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class ChildPainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        lumora::test::guiApp();
        auto& cache = kxPixmapCache::instance();
        cache.insert("fx/panel.png") = coordinateImage(40, 30);
        cache.insert("fx/half.png") = halfImage();
        for (int i = 0; i < 3; ++i)
            cache.insert(QStringLiteral("fx/auto_%1.png").arg(i, 2, 10, QChar('0'))) =
                solidImage(4, 4, qRgba(0, 0, 80 * (i + 1), 255));
        RepaintScheduler::flushPendingRepaints();
    }
    // 10 x 8: left half opaque green, right half transparent.
    static kxPixmap halfImage() {
        QImage img(10, 8, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 5; ++x)
                img.setPixel(x, y, qRgba(0, 200, 0, 255));
        return kxPixmap(img);
    }
};

} // namespace

TEST_F(ChildPainterTest, TenRequestsBetweenFlushesRenderOnce) {
    PainterWidget w;
    w.resize(20, 10);
    w.setLayer(1, "pixmapAnimation[QString]=fx/panel.png;");
    EXPECT_TRUE(w.needsRender()); // fresh: requests are ignored until the first render
    EXPECT_FALSE(RepaintScheduler::isPending(&w));
    w.show();
    settle();
    (void)w.grab();
    ASSERT_FALSE(w.needsRender());
    w.renders = 0;
    for (int i = 0; i < 10; ++i)
        w.setPosition(i);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 1);
    RepaintScheduler::flushPendingRepaints();
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0);
    settle();
    (void)w.grab();
    EXPECT_EQ(w.renders, 1);
}

TEST_F(ChildPainterTest, HiddenWidgetsQueueNothingAndRenderWhenPainted) {
    PainterWidget w;
    w.resize(8, 8);
    w.updateCache();
    w.renders = 0;
    w.scheduleRepaint();
    EXPECT_TRUE(w.needsRender());
    EXPECT_FALSE(RepaintScheduler::isPending(&w));
    (void)w.grab();
    EXPECT_EQ(w.renders, 1);
}

TEST_F(ChildPainterTest, DeferralHoldsTheFlushAndDestructionLeavesTheTable) {
    CountingNotifier notifier;
    PainterWidget a, b;
    a.resize(6, 6);
    b.resize(6, 6);
    a.show();
    b.show();
    {
        PainterWidget gone;
        gone.resize(3, 3);
        gone.show();
        // Showing a widget delivers events, and every outermost event flushes: schedule after.
        RepaintScheduler::beginDeferral();
        for (PainterWidget* w : {&a, &b, &gone}) {
            w->updateCache();
            w->scheduleRepaint();
        }
        EXPECT_EQ(RepaintScheduler::pendingCount(), 3);
        RepaintScheduler::flushPendingRepaints();
        EXPECT_EQ(RepaintScheduler::pendingCount(), 3);
        EXPECT_TRUE(notifier.calls.empty());
    }
    EXPECT_EQ(RepaintScheduler::pendingCount(), 2);
    RepaintScheduler::endDeferral();
    // An outermost application event flushes.
    QEvent poke(QEvent::User);
    QCoreApplication::sendEvent(&a, &poke);
    EXPECT_EQ(RepaintScheduler::pendingCount(), 0);
    EXPECT_EQ(notifier.calls[&a], 1);
    EXPECT_EQ(notifier.calls[&b], 1);
}

TEST_F(ChildPainterTest, OneNotificationPerWindowPerFlush) {
    CountingNotifier notifier;
    PainterWidget panel;
    panel.resize(40, 30);
    PainterWidget k1(&panel), k2(&panel);
    k1.setGeometry(0, 0, 5, 5);
    k2.setGeometry(10, 0, 5, 5);
    panel.show();
    settle();
    for (auto* w : {&panel, &k1, &k2})
        w->updateCache();
    panel.scheduleRepaint(); // reaches both children
    EXPECT_TRUE(k1.needsRender() && k2.needsRender());
    EXPECT_EQ(RepaintScheduler::pendingCount(), 3);
    RepaintScheduler::flushPendingRepaints();
    ASSERT_EQ(notifier.calls.size(), 1u);
    EXPECT_EQ(notifier.calls[&panel], 1);
}

TEST_F(ChildPainterTest, ChildInAPlainContainerShowsItsAncestorsPixels) {
    PainterWidget panel;
    panel.resize(40, 30);
    panel.setLayer(1, "pixmapAnimation[QString]=fx/panel.png;");
    auto* box = new QWidget(&panel);
    box->setGeometry(5, 4, 16, 12);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(3, 2, 3, 2);
    auto* child = new PainterWidget;
    child->setLayer(1, "pixmapAnimation[QString]=fx/half.png;");
    layout->addWidget(child);
    panel.show();
    settle();
    ASSERT_EQ(child->geometry(), QRect(3, 2, 10, 8));

    const QImage grabbed = panel.grab().toImage();
    const qreal r = testRatio();
    ASSERT_EQ(grabbed.size(), QSize(qRound(40 * r), qRound(30 * r)));
    EXPECT_EQ(child->ancestorOffset(), QPoint(8, 6));
    // Expected: the panel's look with the child's look at (8, 6); at ratio 1 that is the exact
    // green of the opaque half.
    QImage expected = panel.cache().copy();
    {
        QPainter p(&expected);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(8, 6), child->cache());
        if (r == 1.0)
            p.fillRect(QRect(8, 6, 5, 8), QColor(0, 200, 0));
    }
    EXPECT_TRUE(sameImage(grabbed, expected, "childOverAncestor"));
    // The child's own cache holds the ancestor's pixels in its transparent half (columns 6..9;
    // column 5 blends with the green at ratio 2).
    const QImage childCache = child->cache();
    EXPECT_TRUE(sameImage(childCache.copy(qRound(6 * r), 0, qRound(4 * r), qRound(8 * r)),
                          panel.cache().copy(qRound(14 * r), qRound(6 * r), qRound(4 * r), qRound(8 * r)),
                          "childTransparentHalf"));

    // Moving the container (not the child) changes the child's offset: its next paint renders.
    child->renders = 0;
    box->move(9, 4);
    settle();
    (void)panel.grab();
    EXPECT_EQ(child->ancestorOffset(), QPoint(12, 6));
    EXPECT_EQ(child->renders, 1);
}

TEST_F(ChildPainterTest, AutomationLayerAndSkipMask) {
    PainterWidget w;
    w.resize(4, 4);
    w.setLayer(3, "pixmapAnimation[QString]=fx/auto_00.png;");
    w.setLayer(1, "pixmapAnimation[QString]=fx/half.png;drawIntensity[int]=256;");
    ASSERT_EQ(w.layer(3)->frameCount(), 3);
    // The pixel at (3, 3) after painting the layers with a skip mask.
    const auto corner = [&](unsigned skip) {
        QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
        img.fill(0);
        QPainter p(&img);
        w.paintLayers(p, w.position, 0, skip);
        p.end();
        return img.pixel(3, 3);
    };
    EXPECT_EQ(corner(0), qRgb(0, 200, 0)); // layer 1 lies on top of layer 3
    EXPECT_EQ(corner(1), qRgb(0, 0, 80));  // skipMask 1: layer 1 not drawn
    w.setAutomationLayer(3);
    EXPECT_EQ(corner(1), 0u);               // automation -1: layer 3 draws nothing
    w.setAutomation(2);
    w.position = 1;
    EXPECT_EQ(corner(1), qRgb(0, 0, 240)); // frame 2 whatever the position
    w.layer(3)->fromString("#OBJECT#RenderData:drawMode[RenderMode]=AboveText;", true);
    EXPECT_EQ(corner(1), 0u);
}

TEST_F(ChildPainterTest, TextStyleChangesRenderOnlyWhenLayerOneHasText) {
    PainterWidget w;
    w.resize(10, 10);
    w.updateCache();
    QFont f = w.font();
    f.setPointSize(f.pointSize() + 3);
    w.setFont(f);
    EXPECT_FALSE(w.updateCache());
    w.setLayer(1, "text[QString]=A;");
    w.updateCache();
    f.setPointSize(f.pointSize() + 3);
    w.setFont(f);
    EXPECT_TRUE(w.updateCache());
    EXPECT_FALSE(w.updateCache());
    QPalette pal = w.palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    w.setPalette(pal);
    EXPECT_TRUE(w.updateCache());
}

TEST_F(ChildPainterTest, CachesAreKeptInDevicePixelsAndImagesScaleSmoothly) {
    PainterWidget w;
    w.resize(10, 6);
    QImage edge(2, 1, QImage::Format_ARGB32_Premultiplied);
    edge.setPixel(0, 0, qRgb(0, 0, 0));
    edge.setPixel(1, 0, qRgb(255, 0, 0));
    kxPixmapCache::instance().insert("fx/edge.png") = kxPixmap(edge);
    w.setLayer(1, "pixmapAnimation[QString]=fx/edge.png;text[QString]=W;");
    w.show();
    settle();
    ASSERT_TRUE(w.updateCache() || !w.cache().isNull());
    const qreal r = testRatio();
    EXPECT_EQ(w.cache().size(), QSize(qRound(10 * r), qRound(6 * r)));
    EXPECT_EQ(w.cache().devicePixelRatio(), r);
    const QImage c = w.cache();
    if (r == 1.0) {
        EXPECT_EQ(c.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(c.pixel(1, 0), qRgb(255, 0, 0));
    } else {
        // Scaled smoothly: the device pixels at the edge lie between the two colours.
        const int mid = qRound(r) - 1;
        EXPECT_GT(qRed(c.pixel(mid, 0)), 0);
        EXPECT_LT(qRed(c.pixel(mid + 1, 0)), 255);
    }
    // Text baked into a layer stays at device resolution.
    QPoint at(0, 0);
    const kxPixmap baked = w.layer(1)->prepareWithText(kxPixmap(edge), "W", at);
    EXPECT_EQ(baked.width(), qRound(10 * r));
    EXPECT_EQ(baked.devicePixelRatio(), r);
    lumora::test::writeSideBySide(c, baked, "devicePixels");
}

// A layer image that the painter scales (device ratio 2 or 3) is kept scaled after its first
// drawing; every drawing lands the same pixels as the painter's own, whatever the hints and the
// painter's whole-pixel offset. The fixture cache may already know the image: a fresh one is made.
TEST_F(ChildPainterTest, ImagesTheDeviceScalesLandTheSamePixelsOnEveryDrawing) {
    QImage image(13, 7, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 7;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int a = int(seed >> 24);
            image.setPixel(x, y, qRgba(int(seed & 255u) * a / 255, int((seed >> 8) & 255u) * a / 255,
                                       int((seed >> 16) & 255u) * a / 255, a));
        }
    image = QImage(image.copy()); // a new cache key
    struct Case {
        int ratio;
        QPainter::RenderHints hints;
        QPoint translation;
    };
    const Case cases[] = {
        {2, QPainter::SmoothPixmapTransform | QPainter::Antialiasing, {}},
        {2, QPainter::SmoothPixmapTransform, {3, 1}},
        {2, {}, {}},
        {3, QPainter::SmoothPixmapTransform, {1, 2}},
    };
    for (const Case& c : cases) {
        const auto target = [&] {
            QImage t(40 * c.ratio, 20 * c.ratio, QImage::Format_ARGB32_Premultiplied);
            t.setDevicePixelRatio(c.ratio);
            t.fill(QColor(20, 90, 160, 200));
            return t;
        };
        QImage expected = target();
        {
            QPainter p(&expected);
            p.setRenderHints(c.hints);
            p.translate(c.translation);
            p.drawImage(QPoint(5, 3), image);
        }
        for (int drawing = 0; drawing < 3; ++drawing) {
            SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " drawing " << drawing);
            QImage actual = target();
            {
                QPainter p(&actual);
                p.setRenderHints(c.hints);
                p.translate(c.translation);
                drawLayerImage(p, QPoint(5, 3), image);
            }
            EXPECT_TRUE(sameImage(actual, expected, "scaledLayerImage"));
        }
    }
}

// Runs the pixel suites again in a child process at device pixel ratio 2.
TEST(PixelRatio2, PixelSuitesPassAtRatio2) {
    if (testRatio() != 1.0)
        GTEST_SKIP() << "already the ratio-2 run";
    EXPECT_TRUE(lumora::test::passesAtRatio2("Compositing.*:ChildPainterTest.*:RenderDataImages.*:kxStyleTest.*"));
}
