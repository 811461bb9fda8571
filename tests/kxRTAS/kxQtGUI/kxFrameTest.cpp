// The frame widget: values shown as frames or as the bound parameter's text, binding through
// "target", and the signals of its handlers.
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumora::test;

namespace {

// SetUp creates the application before a test builds its first widget, then registers two series
// of 8 x 8 images: 24 frames to tell positions apart, and a single frame for layers where the
// position does not matter.
class kxFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApp();
        addCodedSeries("frame24", 24, 8, 8);
        addCodedSeries("single", 1, 8, 8);
    }
};

} // namespace

TEST_F(kxFrameTest, ValueChoosesTheFrameAndHostileValuesStayInside) {
    kxFrame f(nullptr);
    f.resize(8, 8);
    f.setRenderDataString(series("frame24"));
    // Frames run from 0 to 23, so 0.5 and 0.52 share frame 12, and values outside 0..1 end at the
    // nearest frame, infinity included.
    struct { double v; int position; } cases[] = {
        {0.0, 0}, {0.5, 12}, {1.0, 23}, {0.52, 12}, {1.7, 23}, {-3.0, 0},
        {std::numeric_limits<double>::infinity(), 23},
    };
    for (auto c : cases) {
        f.setValue(c.v);
        EXPECT_EQ(f.position(), c.position) << c.v;
        // The colour of the centre pixel gives the frame number back, so the drawing is checked
        // apart from position().
        EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(&f), 4, 4), 24), c.position) << c.v;
    }
    f.setValue(0.5);
    f.setValue(std::nan(""));
    EXPECT_EQ(f.position(), 12); // the last good value stays
}

TEST_F(kxFrameTest, TextLayerShowsTheBoundParametersText) {
    FakeHost host;
    QWidget top;
    auto* f = new kxFrame(nullptr);
    f->resize(60, 12);
    f->setRenderDataString(series("single", "text[QString]=%v;"));
    f->setValue(0.25);
    EXPECT_EQ(f->layer(1)->text, "%v"); // no receiver: the template stays
    host.publishOn(&top);
    // The host is published and the frame parented before target is set, because binding looks for
    // the host above the widget. top now owns f and, being declared after host, is destroyed
    // before it.
    f->setParent(&top);
    f->setProperty("target", "Cut");
    EXPECT_EQ(f->layer(1)->text, "Cut 0.00"); // the value sent at binding time
    f->setValue(0.5);
    EXPECT_EQ(f->layer(1)->text, "Cut 0.50");
    f->setValue(7.0);
    EXPECT_EQ(f->layer(1)->text, "Cut 1.00");
}

TEST_F(kxFrameTest, SettingTargetAgainLeavesOnlyTheNewConnections) {
    QWidget top;
    FakeHost host;
    host.publishOn(&top);
    auto* f = new kxFrame(&top);
    f->setProperty("target", "A");
    f->setProperty("target", "B");
    EXPECT_EQ(host.links(), 1);
    // The signal is emitted by hand; if A were still connected, the log would hold a second entry.
    emit f->valueChanged(0.3);
    EXPECT_EQ(host.log, (std::vector<std::string>{"B:" + setEntry(0.3)}));
    // Without a binder above it nothing is bound.
    kxFrame lone(nullptr);
    lone.setProperty("target", "A");
    EXPECT_EQ(host.links(), 1);
    EXPECT_EQ(findDispatcher(&lone), nullptr);
    EXPECT_EQ(findDispatcher(f), &host);
}

TEST_F(kxFrameTest, PositionSignalsAndRenderDataStates) {
    kxFrame f(nullptr);
    f.resize(8, 8);
    f.setRenderDataString(series("frame24"));
    f.setRender2DataString(series("single"));
    // Drawing once uses up the render the setup asked for, so needsRender() below reports only
    // what follows.
    f.show();
    (void)grabWidget(&f);
    f.setPosition(0);
    EXPECT_FALSE(f.needsRender()); // the same position schedules nothing
    int positions = 0;
    QObject::connect(&f, &kxFrame::positionChanged, [&] { ++positions; });
    f.setPositionWithoutValue(5);
    EXPECT_EQ(f.position(), 5);
    EXPECT_TRUE(f.needsRender());
    EXPECT_EQ(positions, 0);

    QStringList sent;
    QObject::connect(&f, &kxFrame::sendRenderDataString, [&](QString s) { sent << s; });
    // 9 is limited to the eighth layer's data and -3 to the first's, while true picks the second.
    f.sendRenderDataState(9);
    f.sendRenderDataState(-3);
    f.sendRenderDataState(true);
    EXPECT_EQ(sent, (QStringList{f.render8Data(), f.renderData(), f.render2Data()}));

    int clicks = 0;
    QObject::connect(&f, &kxFrame::clicked, [&] { ++clicks; });
    sendPress(&f, {3, 3}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(clicks, 0);
    // No release is sent: clicked comes from the left press itself.
    sendPress(&f, {3, 3});
    EXPECT_EQ(clicks, 1);
}
