// Knobs and faders under the X pointer: a press grabs the pointer at the server, so a drag goes
// on outside the window and a release there ends it; real pointer motion turns a knob by 0.005
// per pixel in the direction it moved, however the server splits the motion; the wheel's
// buttons step it by a notch.
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"
#include "tests/kxRTAS/kxQtGUI/x11/PointerDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace lumora::test;

namespace {

using Log = std::vector<std::string>;

// The window is 160 x 120 at (100, 100) of the screen: the knob, 40 x 40 at (60, 40), turns
// 0.005 per pixel; the horizontal fader, 120 x 10 at (20, 55), jumps to the pressed point and
// follows the pointer along its track.
constexpr QRect kWindow(100, 100, 160, 120);
constexpr QRect kKnob(60, 40, 40, 40);
constexpr QRect kFader(20, 55, 120, 10);

// A gesture of the X pointer on a bound control: the value it starts from, a press at a point of
// the control, then steps, each a path of moves relative to the press sent at once (the server
// and Qt may merge them) and the value the control has sent once the last is taken.
struct Gesture {
    const char* name;
    bool knob; // or the fader
    double start;
    QPoint press;
    struct Step {
        std::vector<QPoint> path;
        double value;
    };
    std::vector<Step> steps;
    bool endsOutside; // the last step leaves the window
};
void PrintTo(const Gesture& g, std::ostream* os) {
    *os << g.name;
}

// The window shown, and a bound knob or fader made in it.
class Controls : public PointerTest {
protected:
    void SetUp() override {
        PointerTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            showWindow(kWindow.x(), kWindow.y(), kWindow.width(), kWindow.height());
    }
    QWidget* makeControl(bool knob) {
        QWidget* control = nullptr;
        if (knob) {
            addCodedSeries("knob", 65, kKnob.width(), kKnob.height());
            auto* poti = new kxPoti(top_.get());
            poti->setRenderDataString(series("knob"));
            control = poti;
            control->setGeometry(kKnob);
        } else {
            auto* fader = new kxFader(top_.get());
            fader->setHorizontal(true);
            control = fader;
            control->setGeometry(kFader);
        }
        control->setProperty("target", "P");
        control->show();
        return control;
    }
};

class ControlDrag : public Controls, public ::testing::WithParamInterface<Gesture> {};

} // namespace

TEST_P(ControlDrag, APressGrabsThePointerAndTheDragFollowsItUntilTheRelease) {
    const Gesture& g = GetParam();
    host.values["P"] = g.start;
    QWidget* control = makeControl(g.knob);
    hover(control, g.press);
    host.log.clear();
    ASSERT_FALSE(other_->pointerHeldElsewhere());

    ASSERT_EQ(xdotool(QStringLiteral("mousedown 1")), 0);
    ASSERT_TRUE(waitUntil([&] { return !host.log.empty(); })) << "the press never arrived";
    EXPECT_EQ(host.log.front(), "begin");
    EXPECT_TRUE(other_->pointerHeldElsewhere()) << "the press did not grab the pointer";

    const QPoint pressed = control->mapToGlobal(g.press);
    for (const Gesture::Step& step : g.steps) {
        QString moves;
        for (QPoint by : step.path)
            moves += moveTo(pressed + by);
        ASSERT_EQ(xdotool(moves), 0);
        const QPoint by = step.path.back();
        EXPECT_TRUE(waitUntil([&] { return logEndsWith(setEntry(step.value)); }))
            << "moved by " << by.x() << "," << by.y() << ": the log ends with " << host.log.back();
    }
    const QPoint last = pressed + g.steps.back().path.back();
    if (g.endsOutside) {
        EXPECT_FALSE(kWindow.contains(last)) << "the last step was meant to leave the window";
        EXPECT_TRUE(other_->pointerHeldElsewhere()) << "the pointer was let go outside the window";
    }
    EXPECT_NEAR(control->property("value").toDouble(), g.steps.back().value, 1e-6) << "the echo is shown";

    ASSERT_EQ(xdotool(QStringLiteral("mouseup 1")), 0);
    EXPECT_TRUE(waitUntil([&] { return logEndsWith("end"); })) << "the release did not end the drag";
    EXPECT_FALSE(other_->pointerHeldElsewhere()) << "the release did not let the pointer go";
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "begin"), 1);

    // Without a button, pointer motion edits nothing: back onto the control, across it, and back.
    const Log after = host.log;
    hover(control, g.press);
    ASSERT_EQ(xdotool(moveTo(pressed + QPoint(15, 0))), 0);
    hover(control, g.press + QPoint(-5, 0));
    EXPECT_EQ(host.log, after);
}

INSTANTIATE_TEST_SUITE_P(
    KnobAndFader, ControlDrag,
    ::testing::Values(
        Gesture{"KnobUp", true, 0.5, {20, 20}, {{{{0, -40}}, 0.7}}, false},
        // Forty small moves of one pixel each: the sum is the whole drag, however they arrive.
        Gesture{"KnobDownInOnePixelMoves", true, 0.5, {20, 20},
                {{[] {
                      std::vector<QPoint> path;
                      for (int y = 1; y <= 40; ++y)
                          path.push_back({0, y});
                      return path;
                  }(),
                  0.3}},
                false},
        // Right counts like up; each step goes on from the value the last one reached.
        Gesture{"KnobRightThenLeft", true, 0.5, {20, 20}, {{{{30, 0}}, 0.65}, {{{-20, 0}}, 0.4}}, false},
        // Past the top the knob stays at 1; coming back down turns it from there at once.
        Gesture{"KnobPastTheTopAndBack", true, 0.5, {20, 20}, {{{{0, -120}}, 1.0}, {{{0, -100}}, 0.9}}, false},
        // Down to the window's bottom edge, below it (y 140 of 120), then right of the window.
        Gesture{"KnobOutOfTheWindow", true, 0.5, {20, 20},
                {{{{0, 60}}, 0.2}, {{{0, 80}}, 0.1}, {{{100, 80}}, 0.6}}, true},
        // Pressed at a quarter of the track; along it, past its right end and past its left end,
        // both outside the window.
        Gesture{"FaderOutOfTheWindow", false, 0.0, {30, 5},
                {{{{0, 0}}, 0.25}, {{{60, 0}}, 0.75}, {{{140, 0}}, 1.0}, {{{-80, 0}}, 0.0}}, true}),
    [](const ::testing::TestParamInfo<Gesture>& info) { return std::string(info.param.name); });

// The X server's wheel buttons (4 up, 5 down) reach the knob under the pointer as notches of 0.01.
TEST_F(Controls, TheWheelButtonsStepTheKnobUnderThePointer) {
    host.values["P"] = 0.5;
    QWidget* knob = makeControl(true);
    hover(knob, {20, 20});
    host.log.clear();
    const struct {
        int button;
        double value;
    } notches[] = {{4, 0.51}, {4, 0.52}, {5, 0.51}};
    for (auto n : notches) {
        ASSERT_EQ(xdotool(QStringLiteral("click %1").arg(n.button)), 0);
        EXPECT_TRUE(waitUntil([&] { return logEndsWith(setEntry(n.value)); }))
            << "button " << n.button << ": the log ends with " << (host.log.empty() ? "" : host.log.back());
    }
    EXPECT_EQ(host.log, (Log{setEntry(0.51), setEntry(0.52), setEntry(0.51)}));
}
