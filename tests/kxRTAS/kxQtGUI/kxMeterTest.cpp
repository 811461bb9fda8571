// Meter modes drawn at known values, and the fader driven through a bound fake parameter.
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace lumora::test;

namespace {

using Log = std::vector<std::string>;
// Handle and marker differ in colour, so one pixel tells which of them was drawn there.
const QRgb kHandle = qRgb(250, 40, 40);
const QRgb kMarker = qRgb(40, 40, 250);

// Every meter is a child of top, on which SetUp publishes the fake host, so setting target on a
// meter reaches that host and its edits end up in host.log. Drawing is checked on the meter's
// cache image rather than on a grabbed window.
class kxMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& cache = kxPixmapCache::instance();
        cache.insert("fx/handle_00.png") = solidImage(10, 4, kHandle);
        cache.insert("fx/bar_00.png") = solidImage(10, 6, kHandle);
        cache.insert("fx/marker_00.png") = solidImage(4, 4, kMarker);
        addCodedSeries("anim", 5, 20, 10);
        host.publishOn(&top);
    }
    // The bar is nine-sliced (2-pixel ends), so that it stretches to the bar's length.
    kxMeter* meter(QSize size, bool horizontal, kxMeter::FaderMode mode, const char* handle) {
        auto* m = new kxMeter(&top);
        m->resize(size);
        m->setHorizontal(horizontal);
        m->setFaderMode(mode);
        m->setRenderDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=fx/%1_00.png;%2")
                                   .arg(handle, QString::fromLatin1(handle) == "bar"
                                                    ? "bumpLeft[int]=2;bumpRight[int]=2;bumpTop[int]=0;bumpBottom[int]=0;"
                                                    : ""));
        return m;
    }
    // The cache: the meter's own pixels over a transparent background.
    static QImage look(kxMeter* m) {
        // The cache is brought up to date by a direct call, so a test sees the latest values
        // without waiting for a paint event.
        m->updateCache();
        return m->cache();
    }
    // The columns (horizontal) of row y that are drawn.
    static std::pair<int, int> drawnSpan(const QImage& img, int y) {
        // Returns the first and last drawn columns in logical pixels, or {-1, -1} for an empty
        // row. A gap between the two would go unnoticed. The image width is in device pixels,
        // hence the division by the ratio.
        int first = -1, last = -1;
        const int w = int(img.width() / img.devicePixelRatio());
        for (int x = 0; x < w; ++x)
            if (qAlpha(logicalPixel(img, x, y)) != 0) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }

    // Members are initialised in the order they are declared, and a QWidget needs an existing
    // application, so this must stay above top. Calling guiApp() in SetUp would be too late, as
    // top is constructed before SetUp runs.
    bool app = guiApp() != nullptr;
    QWidget top;
    FakeHost host;
};

} // namespace

TEST_F(kxMeterTest, MoveFaderPutsTheHandleCentreAtTheValue) {
    kxMeter* m = meter({20, 100}, false, kxMeter::MoveFader, "handle");
    // The offsets shorten the track to 5..95, so 0.5 lies at 5 + 0.5 * 90 = 50. The middle stays
    // put when the direction is inverted, which is why both passes expect the same rows.
    m->setBeginHandleOffset(5);
    m->setEndHandleOffset(5);
    for (bool inverted : {false, true}) {
        m->setInverted(inverted);
        m->setValue(0.5);
        EXPECT_EQ(m->positionOfValue(0.5), 50);
        const QImage img = look(m);
        // A 10 x 4 handle centred at (10, 50): rows 49..52.
        EXPECT_EQ(logicalPixel(img, 10, 49), kHandle);
        EXPECT_EQ(logicalPixel(img, 10, 52), kHandle);
        EXPECT_EQ(qAlpha(logicalPixel(img, 10, 47)), 0);
        EXPECT_EQ(qAlpha(logicalPixel(img, 10, 54)), 0);
    }
    m->setInverted(false);
    m->setValue(0.0);
    EXPECT_EQ(logicalPixel(look(m), 10, 5), kHandle); // value 0 at the top
}

TEST_F(kxMeterTest, BarsAndClipsCoverTheirRange) {
    // On a 200-pixel track 0.25 covers 50 columns: 0..49, or 150..199 when inverted. The relative
    // clip runs between the middle and the value instead, so 0.25 gives 50..99 and 0.75 gives
    // 100..149.
    struct Case {
        kxMeter::FaderMode mode;
        bool inverted;
        double value;
        int first, last;
    } cases[] = {
        {kxMeter::ResizeFader, false, 0.25, 0, 49},
        {kxMeter::ResizeFader, true, 0.25, 150, 199},
        {kxMeter::ClipFader, false, 0.25, 0, 49},
        {kxMeter::ClipFader, true, 0.25, 150, 199},
        {kxMeter::ClipFaderRelative, false, 0.25, 50, 99},
        {kxMeter::ClipFaderRelative, false, 0.75, 100, 149},
        // An even track at its middle: only the two columns around the middle.
        {kxMeter::ClipFaderRelative, false, 0.5, 99, 100},
    };
    for (const Case& c : cases) {
        kxMeter* m = meter({200, 10}, true, c.mode, "bar");
        m->setInverted(c.inverted);
        m->setValue(c.value);
        const auto span = drawnSpan(look(m), 5);
        EXPECT_EQ(span.first, c.first) << c.mode << " " << c.inverted << " " << c.value;
        EXPECT_EQ(span.second, c.last) << c.mode << " " << c.inverted << " " << c.value;
        delete m;
    }
}

TEST_F(kxMeterTest, AnimatedModeAndOffsetMarker) {
    kxMeter* m = meter({20, 10}, true, kxMeter::AnimatedFader, "anim");
    m->setValue(0.5);
    EXPECT_EQ(frameOfColour(logicalPixel(look(m), 10, 5), 5), 2);
    // Inverted, 0.25 is shown as 0.75, which is frame 3 of 0..4.
    m->setInverted(true);
    m->setValue(0.25);
    EXPECT_EQ(frameOfColour(logicalPixel(look(m), 10, 5), 5), 3);

    kxMeter* bar = meter({200, 10}, true, kxMeter::ResizeFader, "bar");
    bar->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/marker_00.png;");
    // The marker is taken from layer 2, filled just above. It would be centred at 50 for a zero
    // offset and so reach past the bar's last column, 49; the span below shows that it is left
    // out. With an offset of 0.25 it stands at 0.25 + 0.25 = 0.5 of the track, column 100.
    bar->setCoronaLayer(2);
    bar->setValue(0.25);
    bar->setEnableOffsetCorona(true);
    EXPECT_EQ(drawnSpan(look(bar), 5).second, 49); // offset 0: no marker
    bar->setValueOffset(0.25);
    const QImage img = look(bar);
    EXPECT_EQ(logicalPixel(img, 100, 5), kMarker); // centred at 100
    EXPECT_EQ(qAlpha(logicalPixel(img, 104, 5)), 0);
    bar->setValueOffset(-2); // limited to -1: the marker sits at the start
    EXPECT_DOUBLE_EQ(bar->valueOffset(), -1.0);
}

TEST_F(kxMeterTest, EngineValuesAreLimitedAndRepaint) {
    kxMeter* m = meter({20, 100}, false, kxMeter::MoveFader, "handle");
    m->show();
    top.show();
    m->setValue(1.5);
    EXPECT_DOUBLE_EQ(m->value(), 1.0);
    (void)look(m);
    m->setValue(1.5); // compared with the unclamped argument: repaints again
    EXPECT_TRUE(m->needsRender());
    // NaN leaves the last value in place, whereas a huge finite value is limited to the end of the
    // range.
    m->setValue(std::nan(""));
    EXPECT_DOUBLE_EQ(m->value(), 1.0);
    m->setValue(-1e300);
    EXPECT_DOUBLE_EQ(m->value(), 0.0);
}

TEST_F(kxMeterTest, MeterIgnoresDragsAndWheel) {
    kxMeter* m = meter({200, 10}, true, kxMeter::MoveFader, "handle");
    // The meter is bound so that an edit would have somewhere to show up; the log is then cleared
    // of anything the binding left, and an empty log proves that no gesture was sent.
    m->setProperty("target", "P");
    host.log.clear();
    int clicks = 0;
    QObject::connect(m, &kxFrame::clicked, [&] { ++clicks; });
    sendPress(m, {50, 5});
    sendMove(m, {150, 5});
    sendRelease(m, {150, 5});
    sendWheel(m, 120);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(clicks, 1);
}

namespace {

// The base SetUp must run first, because it publishes the host that setting target looks for. The
// fader has no images, since only its edits are checked. It is 200 pixels wide without offsets, so
// x / 200 is the value: a press at 50 means 0.25.
class kxFaderTest : public kxMeterTest {
protected:
    void SetUp() override {
        kxMeterTest::SetUp();
        fader = new kxFader(&top);
        fader->resize(200, 10);
        fader->setHorizontal(true);
        fader->setProperty("target", "P");
        host.log.clear();
    }
    kxFader* fader = nullptr;
};

} // namespace

TEST_F(kxFaderTest, ClickJumpsAndDragFollows) {
    // A gesture opens with "begin" at the press and closes with "end" at the release, with the
    // jump to the pointer already inside it.
    sendPress(fader, {50, 5});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.25)}));
    sendMove(fader, {150, 5});
    sendMove(fader, {150, 8}); // no change: nothing sent
    sendMove(fader, {260, 5}); // past the end: limited
    sendRelease(fader, {260, 5});
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.25), setEntry(0.75), setEntry(1), "end"}));
}

TEST_F(kxFaderTest, CtrlDragMovesAQuarter) {
    sendPress(fader, {50, 5});
    // The pointer moves 80 pixels, 0.4 of the track; a quarter of that is 0.1, so 0.25 becomes
    // 0.35.
    sendMove(fader, {130, 5}, Qt::ControlModifier);
    sendRelease(fader, {130, 5}, Qt::ControlModifier);
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.25), setEntry(0.35), "end"}));
}

TEST_F(kxFaderTest, AltClickRightButtonAndRelease) {
    fader->setDefaultValue(0.6);
    int shown = 0;
    QObject::connect(fader, &kxFader::displayValueRequested, [&] { ++shown; });
    // The pointer's place, 0.25, is ignored: the default value is sent as a complete gesture.
    sendPress(fader, {50, 5}, Qt::AltModifier);
    sendRelease(fader, {50, 5}, Qt::AltModifier);
    EXPECT_EQ(host.log, (Log{"begin", setEntry(0.6), "end"}));
    EXPECT_EQ(shown, 1);
    host.log.clear();
    sendPress(fader, {50, 5}, Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(kxFaderTest, WheelStepsFineStepsAndAccelerates) {
    host.values["P"] = 0.5;
    // Clearing the target and setting it again binds anew, which makes the fader take up the 0.5
    // just stored in the host.
    fader->setProperty("target", "");
    fader->setProperty("target", "P");
    host.log.clear();
    // A plain step is 0.02 and a Shift step 0.002, and the inverted wheel subtracts: 0.5, 0.52,
    // 0.522, 0.502. Wheel edits carry no "begin" or "end".
    sendWheel(fader, 120);
    sendWheel(fader, 120, Qt::ShiftModifier);
    fader->setInvMouseWheel(true);
    sendWheel(fader, 120);
    EXPECT_EQ(host.log, (Log{setEntry(0.52), setEntry(0.522), setEntry(0.502)}));

    fader->setInvMouseWheel(false);
    fader->setValue(0.5);
    host.log.clear();
    // The host now rounds to quarters, so 0.52 falls back to 0.5 and each turn starts from there
    // again. A fixed step of 0.02 would never get away; the growing steps reach 0.5 + 12 * 0.02 =
    // 0.74, which rounds to 0.75.
    host.quantise = [](double v) { return std::round(v * 4) / 4; };
    for (int i = 0; i < 6; ++i)
        sendWheel(fader, 120);
    // The repeat counter grows by one up to 3, then doubles: steps x1, x1, x2, x3, x6, x12.
    EXPECT_EQ(host.log, (Log{setEntry(0.52), setEntry(0.52), setEntry(0.54), setEntry(0.56), setEntry(0.62),
                             setEntry(0.74)}));
}

TEST_F(kxFaderTest, ShownMorphEditsTheMorphEnd) {
    fader->setShowMorph(true);
    fader->setMorphLength(0.2);
    host.values["P"] = 0.25;
    fader->setProperty("target", "");
    fader->setProperty("target", "P");
    host.log.clear();
    // Shift: the morph end follows the pointer from the first move.
    sendPress(fader, {50, 5}, Qt::ShiftModifier);
    // Column 100 is 0.5, which lies 0.25 beyond the value 0.25, so the morph length goes from 0.2
    // to 0.25. The value itself is not sent.
    sendMove(fader, {100, 5}, Qt::ShiftModifier);
    sendRelease(fader, {100, 5}, Qt::ShiftModifier);
    EXPECT_EQ(host.log, (Log{"begin", "morph 0.2500", "end"}));
}

// Offsets from a form at the ends of int draw without overflowing the pixel arithmetic.
TEST_F(kxMeterTest, ExtremeOffsetsStayDefined) {
    // Nothing is compared here: the test fails only through a crash or a report from a checker for
    // undefined behaviour.
    kxMeter* m = meter({200, 10}, true, kxMeter::MoveFader, "bar");
    m->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/marker_00.png;");
    m->setCoronaLayer(2);
    m->setEnableOffsetCorona(true);
    m->setValueOffset(0.3);
    m->setShowMorph(true);
    m->setMorphOffset({INT_MAX, INT_MIN});
    for (auto ends : {std::pair{INT_MAX, INT_MIN}, std::pair{INT_MIN, INT_MAX}, std::pair{INT_MAX, INT_MAX}}) {
        m->setBeginHandleOffset(ends.first);
        m->setEndHandleOffset(ends.second);
        for (auto mode : {kxMeter::MoveFader, kxMeter::ResizeFader, kxMeter::ClipFader, kxMeter::ClipFaderRelative,
                          kxMeter::AnimatedFader}) {
            m->setFaderMode(mode);
            // Alternating between 0.5 and 0.25 makes every call a real change, so no mode is drawn
            // with an unchanged value.
            m->setValue(m->value() == 0.5 ? 0.25 : 0.5);
            (void)look(m);
        }
    }
    auto* f = new kxFader(&top);
    f->resize(200, 10);
    f->setHorizontal(true);
    f->setBeginHandleOffset(INT_MAX);
    f->setEndHandleOffset(INT_MIN);
    f->setProperty("target", "P");
    // The press covers the opposite conversion, from pixel to value, with the same extreme
    // offsets.
    sendPress(f, {50, 5});
    sendRelease(f, {50, 5});
}
