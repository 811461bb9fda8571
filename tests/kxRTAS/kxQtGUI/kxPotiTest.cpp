// The knob driven through a bound fake parameter: drags in every mode, the wheel, Alt-click and
// the morph length, with the gesture log of the host and the frame drawn.
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

using namespace lumora::test;

namespace {

using Log = std::vector<std::string>;

class kxPotiTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApp();
        addCodedSeries("knob", 65, 60, 60);
        kxPixmapCache::instance().insert("fx/ring.png") = solidImage(60, 60, qRgba(255, 128, 0, 255));
        host.publishOn(&top);
        knob = new kxPoti(&top);
        knob->resize(60, 60);
        knob->setRenderDataString(series("knob"));
        knob->setProperty("target", "P");
        host.log.clear();
    }
    // Binds a value the host already holds.
    void start(double v) {
        host.values["P"] = v;
        knob->setProperty("target", "");
        knob->setProperty("target", "P");
        host.log.clear();
    }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        sendPress(knob, from, mods);
        sendMove(knob, to, mods);
        sendRelease(knob, to, mods);
    }

    bool app = guiApp() != nullptr; // before the first widget
    QWidget top;
    FakeHost host;
    kxPoti* knob = nullptr;
};

} // namespace

TEST_F(kxPotiTest, LinearDragIsBracketedAndShowsTheEchoedFrame) {
    start(0.0);
    drag({30, 50}, {30, -50});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.5), "end"}));
    EXPECT_NEAR(knob->value(), 0.5, 1e-6); // the resolution is the single-precision 0.005
    EXPECT_EQ(knob->position(), int(64 * 0.5 + 0.5));
    EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(knob), 30, 30), 65), 32);
    // The whole inside of the cache is that frame (the outermost device pixels may be smoothed).
    knob->updateCache();
    const QImage shown = knob->cache();
    const int r = int(shown.devicePixelRatio());
    const QRect inner(2 * r, 2 * r, 56 * r, 56 * r);
    EXPECT_TRUE(sameImage(shown.copy(inner), solidImage(inner.width(), inner.height(), codeColour(32)), "knobFrame32"));

    struct { QPoint to; Qt::KeyboardModifiers mods; double expected; } cases[] = {
        {{30, -50}, Qt::ControlModifier, 0.05},  // ten times finer
        {{130, 50}, Qt::NoModifier, 0.5},        // right counts like up
        {{40, 40}, Qt::NoModifier, 0.05},        // a diagonal counts as vertical
        {{30, 250}, Qt::NoModifier, 0.0},        // limited at 0
    };
    for (auto c : cases) {
        start(0.0);
        drag({30, 50}, c.to, c.mods);
        ASSERT_EQ(host.log.size(), 3u);
        EXPECT_EQ(host.log[1], setEntry(c.expected)) << c.to.x() << "," << c.to.y();
    }
}

TEST_F(kxPotiTest, DragThatTheHostDoesNotFollowKeepsMeasuringFromThePress) {
    start(0.5);
    host.quantise = [](double v) { return std::round(v * 4) / 4; }; // steps of 0.25
    sendPress(knob, {30, 30});
    sendMove(knob, {30, 20}); // 0.55 rounds back to 0.5
    sendMove(knob, {30, 0});  // 0.65 from the press point, accepted as 0.75
    sendMove(knob, {30, -10}); // measured from the new anchor: 0.8
    sendRelease(knob, {30, -10});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.55), setEntry(0.65), setEntry(0.8), "end"}));
}

TEST_F(kxPotiTest, WheelNotchesAndRepeatAcceleration) {
    start(0.5);
    sendWheel(knob, 120);
    sendWheel(knob, -120, Qt::ControlModifier);
    sendWheel(knob, 120, Qt::NoModifier, true); // a horizontal wheel runs the other way
    EXPECT_EQ(host.log, (Log{setEntry(0.51), setEntry(0.509), setEntry(0.499)}));

    start(0.5);
    host.quantise = [](double v) { return std::round(v * 10) / 10; };
    for (int i = 0; i < 6; ++i)
        sendWheel(knob, 120);
    // Notches that leave the value where it was grow the step until it moves.
    EXPECT_EQ(host.log, (Log{setEntry(0.51), setEntry(0.51), setEntry(0.52), setEntry(0.53), setEntry(0.54),
                             setEntry(0.55)}));
    EXPECT_DOUBLE_EQ(knob->value(), 0.6);
}

TEST_F(kxPotiTest, AltClickSendsTheDefaultInsideTheGesture) {
    start(0.9);
    knob->setDefaultValue(0.25);
    sendPress(knob, {30, 30}, Qt::AltModifier);
    sendMove(knob, {30, 0}, Qt::AltModifier); // ignored while Alt is held
    sendRelease(knob, {30, 30}, Qt::AltModifier);
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.25), "end"}));

    // With the morph shown Alt-click unassigns it and leaves the value.
    start(0.9);
    knob->setShowMorph(true);
    int unassign = 0;
    QObject::connect(knob, &kxPoti::unassignMorph, [&] { ++unassign; });
    sendPress(knob, {30, 30}, Qt::AltModifier);
    sendRelease(knob, {30, 30}, Qt::AltModifier);
    EXPECT_EQ(unassign, 1);
    EXPECT_EQ(host.log, (Log{"begin", "end"}));
}

TEST_F(kxPotiTest, CircularDragsFollowTheAngle) {
    knob->setKnobMode(kxPoti::Circular);
    struct { QPoint to; double start; double expected; } absolute[] = {
        {{30, 0}, 0.0, 0.5},   // straight up: 180 degrees
        {{60, 30}, 0.0, 0.8},  // right: 270 degrees
        {{30, 60}, 0.7, 1.0},  // the gap below snaps to the end nearer the value
        {{30, 60}, 0.3, 0.0},
    };
    for (auto c : absolute) {
        start(c.start);
        drag({5, 30}, c.to);
        ASSERT_EQ(host.log.size(), 3u);
        EXPECT_EQ(host.log[1], setEntry(c.expected)) << c.to.x() << "," << c.to.y();
    }
    knob->setKnobMode(kxPoti::RelativeCircular);
    start(0.2);
    drag({30, 0}, {60, 30}); // a quarter turn clockwise: a third of the range
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.2 + 1.0 / 3), "end"}));
    knob->setInverted(true);
    start(0.6);
    drag({30, 0}, {60, 30});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.6 - 1.0 / 3), "end"}));
}

TEST_F(kxPotiTest, ShiftEditsTheMorphLengthAndShownMorphKeepsItsEnd) {
    start(0.5);
    drag({30, 30}, {30, 10}, Qt::ShiftModifier);
    EXPECT_EQ(host.log, (Log{"begin", "morph 0.1000", "end"}));
    EXPECT_DOUBLE_EQ(knob->value(), 0.5);

    knob->setShowMorph(true);
    knob->setMorphLength(0.2);
    start(0.5);
    drag({30, 30}, {30, 10});
    // The value moves by 0.1; the morph length shrinks by as much, so its end stays at 0.7.
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.6), "morph 0.1000", "end"}));
}

TEST_F(kxPotiTest, ContinuousDialWrapsAndSnapToDefaultOnRelease) {
    knob->setcontinuousDial(true);
    knob->setcontinuousDialSteps(24);
    start(0.95);
    drag({30, 30}, {30, 14}); // 0.95 + 0.08 = 1.03 > 1 + 1/48: wraps to 0.03
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_EQ(host.log[1], setEntry(0.03));

    knob->setcontinuousDial(false);
    knob->setReleaseMode(kxPoti::snapToDefault);
    start(0.1);
    drag({30, 30}, {30, 10});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.2), setEntry(0.5), "end"}));
    EXPECT_DOUBLE_EQ(knob->value(), 0.5);
}

TEST_F(kxPotiTest, EngineValuesAndAnglesAreLimited) {
    knob->setValue(1.5);
    EXPECT_DOUBLE_EQ(knob->value(), 1.0);
    EXPECT_EQ(knob->position(), 64);
    knob->setValue(std::nan(""));
    EXPECT_DOUBLE_EQ(knob->value(), 1.0);
    knob->setValue(-2);
    EXPECT_EQ(knob->position(), 0);
    knob->setPosition(16);
    EXPECT_DOUBLE_EQ(knob->value(), 0.25);
    knob->setPosition(1000); // past the last frame: the value is limited, so is the frame
    EXPECT_DOUBLE_EQ(knob->value(), 1.0);
    EXPECT_EQ(knob->position(), 64);

    struct { int in; int stored; } angles[] = {{390, 30}, {-30, 330}, {-360, 0}, {720, 0}};
    for (auto a : angles) {
        knob->setMinAngle(a.in);
        EXPECT_EQ(knob->minAngle(), a.stored) << a.in;
    }
    // maxAngle below minAngle: the range runs on past a full turn (270 to 450 degrees).
    knob->setMinAngle(270);
    knob->setMaxAngle(90);
    EXPECT_NEAR(knob->angleOfValue(0.25), 315 * M_PI / 180, 1e-12);
    EXPECT_NEAR(knob->angleOfValue(0.75), 45 * M_PI / 180, 1e-12);
}

// Corona pixels appear only in the sector from the value to the value plus the offset.
TEST_F(kxPotiTest, OffsetCoronaCoversOnlyItsSector) {
    auto* k = new kxPoti(&top);
    k->resize(60, 60);
    k->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/ring.png;");
    k->setCoronaLayer(2);
    k->setEnableOffsetCorona(true);
    k->setValue(0.3);
    k->setValueOffset(0.2);
    // The cache: the knob's own pixels over a transparent background (it has no painting parent).
    const auto look = [&] {
        k->updateCache();
        return QImage(k->cache());
    };
    const QImage img = look();
    const double r = img.devicePixelRatio();
    // The value whose ray passes through a device pixel, measured as the cut measures it.
    const auto valueAt = [&](int x, int y) {
        const double phi = std::atan2(30 * r - y, x - 30 * r);
        const double angle = phi >= -M_PI / 2 ? 3 * M_PI / 2 - phi : -M_PI / 2 - phi;
        return (angle * 180 / M_PI - 30) / 300;
    };
    int inside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The centre lies on every ray; edge pixels may be smoothed over by about a device
            // pixel at ratio 2.
            const double dist = std::hypot(x - 30 * r, y - 30 * r);
            if (qAlpha(img.pixel(x, y)) == 0 || dist < 3 * r)
                continue;
            const double tol = 0.005 + 1.5 * r / std::max(dist, 1.0) / (300 * M_PI / 180);
            EXPECT_GT(valueAt(x, y), 0.3 - tol) << x << "," << y;
            EXPECT_LT(valueAt(x, y), 0.5 + tol) << x << "," << y;
            ++inside;
        }
    EXPECT_GT(inside, int(60 * 60 * r * r * 0.1));
    EXPECT_EQ(qAlpha(logicalPixel(img, 20, 13)), 255) << "value 0.4 lies upper left";

    // An empty range draws nothing; an offset corona that is off draws nothing.
    k->setValueOffset(0);
    const QImage none = look();
    EXPECT_EQ(qAlpha(logicalPixel(none, 20, 13)), 0);
    k->setValueOffset(0.2);
    k->setEnableOffsetCorona(false);
    EXPECT_EQ(qAlpha(logicalPixel(look(), 20, 13)), 0);
}

// With a radius the layer is a handle orbiting the centre at the angle of the value.
TEST_F(kxPotiTest, HandleOrbitsTheCentre) {
    kxPixmapCache::instance().insert("fx/dot_00.png") = solidImage(4, 4, qRgba(255, 255, 255, 255));
    auto* k = new kxPoti(&top);
    k->resize(60, 60);
    k->setRenderDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/dot_00.png;");
    k->setKnobRadius(20);
    struct { double v; QPoint at; } cases[] = {
        {0.5, {30, 10}},                                          // straight up
        {0.0, {int(30 - 20 * 0.5), int(30 + 20 * std::sqrt(0.75))}}, // 30 degrees from straight down
        {1.0, {int(30 + 20 * 0.5), int(30 + 20 * std::sqrt(0.75))}},
    };
    for (auto c : cases) {
        k->setValue(c.v);
        k->updateCache();
        const QImage img = k->cache();
        EXPECT_EQ(qAlpha(logicalPixel(img, c.at.x() + 2, c.at.y() + 2)), 255) << c.v;
        EXPECT_EQ(qAlpha(logicalPixel(img, 30, 30)), 0) << c.v;
    }
}

TEST_F(kxPotiTest, ExtremeOrbitAndOffsetsStayDefined) {
    auto* k = new kxPoti(&top);
    k->resize(60, 60);
    k->setRenderDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/knob_00.png;");
    k->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/ring.png;");
    k->setMorphEnableLayer(2);
    k->setShowMorph(true);
    k->setMorphOffset({INT_MAX, INT_MIN});
    k->setKnobOffset({INT_MIN, INT_MAX});
    k->setKnobRadius(INT_MAX);
    k->setMorphLength(1e308);
    for (double v : {0.0, 0.5, 1.0}) {
        k->setValue(v);
        k->updateCache();
    }
}

// The knob expands its layer texts with its value at paint time: it looks like a frame showing
// the expanded text.
TEST_F(kxPotiTest, LayerTextShowsTheValue) {
    const QString style = "textColor[QColor]=0xffffffff;textAlignment[Alignment]=Center;";
    kxPoti k(nullptr);
    kxFrame reference(nullptr);
    for (QWidget* w : {static_cast<QWidget*>(&k), static_cast<QWidget*>(&reference)})
        w->resize(60, 20);
    k.setRenderDataString("#OBJECT#RenderData:text[QString]=%.0<100l %%;" + style);
    reference.setRenderDataString("#OBJECT#RenderData:text[QString]=25 %;" + style);
    k.setValue(0.25);
    const QImage expected = renderTransparent(&reference);
    EXPECT_TRUE(sameImage(renderTransparent(&k), expected, "knobText"));
    k.setValue(0.5);
    EXPECT_NE(renderTransparent(&k), expected);
}
