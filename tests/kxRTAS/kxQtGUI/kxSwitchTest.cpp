// The circular and the pixel switch through a bound fake parameter.
#include "kxRTAS/kxQtGUI/kxSwitch.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

using Log = std::vector<std::string>;

class kxSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        addCodedSeries("pos5", 5, 60, 60);
        addCodedSeries("pos4", 4, 40, 10);
        addCodedSeries("one", 1, 60, 60);
        // The map: grey 100, white, transparent and black in four 10-pixel columns.
        QImage map(40, 10, QImage::Format_ARGB32_Premultiplied);
        map.fill(Qt::transparent);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x) {
                const int column = x / 10;
                if (column == 0)
                    map.setPixel(x, y, qRgba(100, 100, 100, 255));
                else if (column == 1)
                    map.setPixel(x, y, qRgba(255, 255, 255, 255));
                else if (column == 3)
                    map.setPixel(x, y, qRgba(0, 0, 0, 255));
            }
        kxPixmapCache::instance().insert("fx/map_00.png") = kxPixmap(map);
        host.publishOn(&top);
        host.echo = false;
        circular = new kxCircularSwitch(&top);
        circular->resize(60, 60);
        circular->setRenderDataString(series("pos5"));
        circular->setProperty("target", "P");
        pixel = new kxPixelSwitch(&top);
        pixel->resize(40, 10);
        pixel->setRenderDataString(series("pos4"));
        pixel->setRender2DataString("#OBJECT#RenderData:pixmapAnimation[QString]=fx/map_00.png;");
        pixel->setProperty("target", "Q");
        host.log.clear();
    }

    bool app = guiApp() != nullptr;
    QWidget top;
    FakeHost host;
    kxCircularSwitch* circular = nullptr;
    kxPixelSwitch* pixel = nullptr;
};

} // namespace

TEST_F(kxSwitchTest, CircularPressAngleChoosesThePosition) {
    EXPECT_EQ(circular->rotationCentre(), QPoint(30, 30));
    struct { QPoint press; double expected; } cases[] = {
        {{5, 30}, 0.0},  // left: the counter-clockwise end
        {{30, 5}, 0.5},  // up: the middle
        {{55, 30}, 1.0}, // right
        {{31, 31}, 0.5}, // within sqrt(18) of the centre: the current value (position 2)
    };
    circular->setValue(0.5);
    for (auto c : cases) {
        host.log.clear();
        sendPress(circular, c.press);
        EXPECT_TRUE(host.log.empty()); // the press itself sends nothing
        sendMove(circular, c.press + QPoint(1, 0));
        sendRelease(circular, c.press + QPoint(1, 0));
        EXPECT_EQ(host.log, (Log{setEntry(c.expected)})) << c.press.x() << "," << c.press.y();
    }
}

TEST_F(kxSwitchTest, DraggingStepsAboutFourteenPixelsPerPosition) {
    circular->setValue(0.0);
    sendPress(circular, {30, 31});
    sendMove(circular, {30, 16}); // 15 px up: f = 15 * 0.07 / 5 = 0.21, position 1
    sendMove(circular, {30, 200}); // limited at 0
    sendRelease(circular, {30, 200});
    EXPECT_EQ(host.log, (Log{setEntry(0.25), setEntry(0)}));
    // Endless: dragging below 0 wraps to the top of the range.
    host.log.clear();
    circular->setEndless(true);
    sendPress(circular, {30, 31});
    sendMove(circular, {30, 46});
    EXPECT_EQ(host.log, (Log{setEntry(0.75)}));
}

TEST_F(kxSwitchTest, WheelAltClickAndTooFewFrames) {
    circular->setValue(1.0);
    sendWheel(circular, 120);
    circular->setEndless(true);
    sendWheel(circular, 120);
    sendWheel(circular, -120);
    EXPECT_EQ(host.log, (Log{setEntry(1), setEntry(0), setEntry(0.75)}));
    host.log.clear();
    sendPress(circular, {5, 30}, Qt::AltModifier);
    sendMove(circular, {5, 0}, Qt::AltModifier);
    EXPECT_EQ(host.log, (Log{setEntry(0.5)}));

    host.log.clear();
    circular->setRenderDataString(series("one"));
    sendPress(circular, {5, 30});
    sendMove(circular, {5, 0});
    sendWheel(circular, 120);
    EXPECT_TRUE(host.log.empty());
}

TEST_F(kxSwitchTest, PixelSwitchReadsTheGreyMap) {
    struct { QPoint at; Log expected; } cases[] = {
        {{5, 5}, {"Q:" + setEntry(1.0 / 3)}}, // grey 100: int(100 / 255 * 4) = 1
        {{15, 5}, {"Q:" + setEntry(1)}},      // white: the last position
        {{25, 5}, {}},                        // transparent: nothing
        {{35, 5}, {"Q:" + setEntry(0)}},      // black: the first
    };
    for (auto& c : cases) {
        host.log.clear();
        sendPress(pixel, c.at);
        sendRelease(pixel, c.at);
        EXPECT_EQ(host.log, c.expected) << c.at.x();
    }
    // A drag from a transparent pixel works from the current value.
    pixel->setValue(1.0 / 3);
    host.log.clear();
    sendPress(pixel, {25, 5});
    sendMove(pixel, {40, 5}); // 15 px right: 1/3 + 15 * 0.07 / 4 = 0.596, position 2
    EXPECT_EQ(host.log, (Log{"Q:" + setEntry(2.0 / 3)}));
    // The map layer is never shown; layer 1 shows the position.
    EXPECT_EQ(frameOfColour(logicalPixel(grabWidget(pixel), 5, 5), 4), 1);
}

TEST_F(kxSwitchTest, EngineValuesOutsideTheRangeStayOnTheFrames) {
    circular->setValue(7.5);
    EXPECT_EQ(circular->position(), 4);
    circular->setValue(-1);
    EXPECT_EQ(circular->position(), 0);
    circular->setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(circular->position(), 0);
    EXPECT_DOUBLE_EQ(circular->value(), 0.0);
}
