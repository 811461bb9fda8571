// The push button through a bound fake parameter: toggling, values from the engine, the change
// modes, tri-state, the wheel, the animations and overlapping siblings.
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

using namespace lumora::test;

namespace {

using Log = std::vector<std::string>;

class kxButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        addCodedSeries("btn", 4, 20, 10);
        kxPixmapCache::instance().insert("fx/mid_00.png") = solidImage(20, 10, qRgba(0, 255, 0, 255));
        addCodedSeries("hover", 3, 20, 10);
        kxPixmapCache::instance().insert("fx/red_00.png") = solidImage(20, 10, qRgba(255, 0, 0, 255));
        kxPixmapCache::instance().insert("fx/blue_00.png") = solidImage(20, 10, qRgba(0, 0, 255, 255));
        host.publishOn(&top);
        button = new kxPushButton(&top);
        button->resize(20, 10);
        button->setCheckable(true);
        button->setRenderOffDataString(series("btn"));
        button->setProperty("target", "P");
        host.log.clear();
    }
    void click(kxPushButton* b) {
        sendPress(b, {5, 5});
        sendRelease(b, {5, 5});
    }
    // The frame of the coded series shown at the button's centre.
    int shownFrame(kxPushButton* b) { return frameOfColour(logicalPixel(grabWidget(b), 10, 5), 4); }

    bool app = guiApp() != nullptr;
    QWidget top;
    FakeHost host;
    kxPushButton* button = nullptr;
};

} // namespace

TEST_F(kxButtonTest, ClickTogglesAndTheTwoFrameOffLayerShowsBothStates) {
    EXPECT_EQ(shownFrame(button), 0);
    click(button);
    click(button);
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(0)}));
    EXPECT_FALSE(button->isChecked());
    click(button);
    // With no on-layer the last frame of the off-layer is the on-look.
    EXPECT_EQ(shownFrame(button), 3);
}

TEST_F(kxButtonTest, DisabledLook) {
    button->setEnabled(false);
    EXPECT_EQ(shownFrame(button), 3); // no disabled layer: the last frame of the off-layer
    button->setRenderDisabledDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/red_00.png;");
    EXPECT_EQ(logicalPixel(grabWidget(button), 10, 5), qRgb(255, 0, 0));
    button->setEnabled(true);
    EXPECT_EQ(shownFrame(button), 0);
}

TEST_F(kxButtonTest, ValuesFromTheEngineCheckWithoutEmitting) {
    struct { double v; bool checked; } cases[] = {
        {0.5, true}, {0.4999, false}, {1.0, true}, {-4, false}, {7, true},
    };
    for (auto c : cases) {
        button->setValue(c.v);
        EXPECT_EQ(button->isChecked(), c.checked) << c.v;
    }
    button->setValue(std::nan(""));
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(host.log.empty());

    // The offset corona adds the offset to what is shown.
    button->setValue(0.0);
    button->setEnableOffsetCorona(true);
    button->setValueOffset(0.3);
    button->setValue(0.3);
    EXPECT_TRUE(button->isChecked());
    button->setValueOffset(1.5);
    EXPECT_DOUBLE_EQ(button->valueOffset(), 1.0);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(kxButtonTest, HoldAndOneShotModes) {
    button->setParamChangeMode(kxPushButton::Hold);
    sendPress(button, {5, 5});
    EXPECT_EQ(host.log, (Log{setEntry(1)}));
    sendMove(button, {6, 6});
    sendRelease(button, {5, 5});
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(0)}));
    EXPECT_FALSE(button->isChecked()); // the echo of 0 leaves it off

    host.log.clear();
    host.echo = false;
    button->setParamChangeMode(kxPushButton::OneShot);
    click(button);
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(1)})); // the release, then the toggle
}

TEST_F(kxButtonTest, TriStateSteps) {
    button->setRender3DataString(series("mid"));
    button->setTriStateLayer(3);
    struct { double v; int tri; bool checked; } cases[] = {
        {0.0, 0, false}, {0.3333, 0, false}, {0.5, 1, false}, {0.666, 1, false}, {0.7, 2, true},
    };
    for (auto c : cases) {
        button->setValue(c.v);
        EXPECT_EQ(button->triStateValue(), c.tri) << c.v;
        EXPECT_EQ(button->isChecked(), c.checked) << c.v;
    }
    host.log.clear();
    host.echo = false;
    click(button); // 2 -> 0
    click(button); // 0 -> 1
    EXPECT_EQ(host.log, (Log{setEntry(0), setEntry(0.5)}));
    EXPECT_FALSE(button->isChecked());
    // The middle look is the tri-state layer.
    EXPECT_EQ(logicalPixel(grabWidget(button), 10, 5), qRgb(0, 255, 0));
    button->setValue(0.0);
    EXPECT_EQ(shownFrame(button), 0);
}

TEST_F(kxButtonTest, WheelTogglesAtTheSecondNotch) {
    host.echo = false;
    sendWheel(button, -120); // without useWheel the wheel is not the button's
    EXPECT_TRUE(host.log.empty());
    button->setUseWheel(true);
    sendWheel(button, -120);
    EXPECT_TRUE(host.log.empty());
    sendWheel(button, -120);
    EXPECT_EQ(host.log, (Log{setEntry(1)})); // down turns an unchecked button on
    button->setValue(1);
    sendWheel(button, 120);
    sendWheel(button, 120);
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(0)})); // up turns a checked one off
    EXPECT_TRUE(button->isChecked()); // until the value comes back
}

TEST_F(kxButtonTest, DoubleClickActsAsOneMoreClick) {
    host.echo = false;
    sendPress(button, {5, 5});
    sendRelease(button, {5, 5});
    sendDoubleClick(button, {5, 5});
    sendRelease(button, {5, 5});
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(0)}));
}

TEST_F(kxButtonTest, TransitionAndHoverAnimationsEndInTheRightFrame) {
    button->setAnimationSpeed(5);
    top.show();
    EXPECT_EQ(shownFrame(button), 0);
    button->setValue(1);
    // The off-layer plays forward, one frame per tick, then the on-look stays.
    std::vector<int> seen;
    seen.push_back(shownFrame(button));
    for (int i = 0; i < 5; ++i) {
        button->animationTimerExpired();
        seen.push_back(shownFrame(button));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 3, 3}));
    EXPECT_TRUE(button->shownState());
    // Turning off plays it backward, driven by the button's own timer.
    button->setValue(0);
    QElapsedTimer t;
    t.start();
    while ((button->shownState() || button->animationNeeded()) && t.elapsed() < 3000) {
        RepaintScheduler::flushPendingRepaints();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_FALSE(button->shownState());
    EXPECT_EQ(shownFrame(button), 0);

    // Under the mouse the hover layer loops.
    button->setRenderHoverDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/hover_00.png;");
    button->setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_TRUE(button->animationNeeded());
    std::vector<int> hover;
    for (int i = 0; i < 4; ++i) {
        button->animationTimerExpired();
        hover.push_back(button->hoverCounter());
    }
    EXPECT_EQ(hover, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(logicalPixel(grabWidget(button), 10, 5), codeColour(1));
    button->setAttribute(Qt::WA_UnderMouse, false);
}

TEST_F(kxButtonTest, OverlappingSiblingsShowTheLaterOneOnTop) {
    auto* a = new kxPushButton(&top);
    auto* b = new kxPushButton(&top);
    a->setGeometry(0, 20, 20, 10);
    b->setGeometry(10, 20, 20, 10);
    a->setRenderOffDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/red_00.png;");
    b->setRenderOffDataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/blue_00.png;");
    top.show();
    QCoreApplication::processEvents();
    a->repaintOverlappingButtons();
    const QImage ia = grabWidget(a), ib = grabWidget(b);
    EXPECT_EQ(logicalPixel(ia, 5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(logicalPixel(ia, 15, 5), qRgb(0, 0, 255)); // b covers a's right half
    EXPECT_EQ(logicalPixel(ib, 5, 5), qRgb(0, 0, 255));
    EXPECT_EQ(logicalPixel(ib, 15, 5), qRgb(0, 0, 255));
}
