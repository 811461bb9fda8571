// The editor's keyboard and pitch wheel against the product's own DSP: a key clicked on the
// on-screen keyboard sounds through the patch and lights at the next idle, dark again after its
// release; the engine's pitch-wheel position comes back to the wheel widget.
#include "tests/product/gui/EditorRig.h"

#include "framework/kxStreamInfo.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "shell/PluginInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using lumora::test::EditorRig;

namespace {

struct PlayingRig : EditorRig {
    PlayingRig() {
        info.setSampleRate(48000.0f);
        info.setBlockSize(kFrames);
        if (dsp())
            dsp()->setStreamInfo(&info);
    }
    // One block through the DSP, as the audio thread renders it.
    void block() {
        float* outs[2] = {left.data(), right.data()};
        unsigned status = orbPlugin::kStatusClearOutputs;
        dsp()->process(nullptr, outs, kFrames, &status, 0);
    }
    static constexpr int kFrames = 256;
    kxStreamInfo info;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
};

QPoint pointOfKey(kxKeyboardDisplay* keyboard, int key) {
    for (int x = 0; x < keyboard->width(); ++x)
        if (keyboard->keyAtPoint(x, keyboard->height() - 8) == key)
            return {x, keyboard->height() - 8};
    return {-1, -1};
}

} // namespace

TEST(EditorKeyboard, AClickedKeyPlaysThroughThePatchAndLightsUntilReleased) {
    PlayingRig rig;
    ASSERT_NE(rig.gui, nullptr);
    ASSERT_NE(rig.gui->keyboard, nullptr);
    kxKeyboardDisplay* keyboard = rig.gui->keyboard;
    const QPoint at = pointOfKey(keyboard, 60);
    ASSERT_GE(at.x(), 0);
    EXPECT_FALSE(keyboard->isKeyDown(60));

    lumora::test::press(keyboard, at);
    float peak = 0.0f;
    for (int i = 0; i < 40; ++i) {
        rig.block();
        for (float s : rig.left)
            peak = std::max(peak, std::abs(s));
    }
    rig.idle();
    EXPECT_TRUE(keyboard->isKeyDown(60)) << "the held note lights its key";
    EXPECT_GT(peak, 1e-3f) << "the note sounds";

    lumora::test::release(keyboard, at);
    for (int i = 0; i < 4; ++i)
        rig.block();
    rig.idle();
    EXPECT_FALSE(keyboard->isKeyDown(60));
}

TEST(EditorKeyboard, ThePitchWheelFollowsTheEnginesBend) {
    PlayingRig rig;
    ASSERT_NE(rig.gui, nullptr);
    ASSERT_NE(rig.gui->PitchWheel, nullptr);
    int id = 4;
    auto* queue = dynamic_cast<orbPlugin::IDSPAsyncMidiInterface*>(rig.ask(id));
    ASSERT_NE(queue, nullptr);
    struct Case {
        uint8_t lsb, msb;
        double wheel;
    };
    // The 14-bit value over 16383: the MIDI centre 0x2000 is a hair above the middle.
    for (const Case& c : {Case{0x00, 0x60, 0x3000 / 16383.0}, Case{0x7f, 0x7f, 1.0}, Case{0x00, 0x00, 0.0},
                          Case{0x00, 0x40, 0x2000 / 16383.0}}) {
        SCOPED_TRACE(int(c.msb));
        const uint8_t bend[3] = {0xE0, c.lsb, c.msb};
        ASSERT_TRUE(queue->postMidi(bend));
        rig.block();
        rig.idle();
        EXPECT_NEAR(rig.gui->PitchWheel->value(), c.wheel, 1e-4);
    }
}
