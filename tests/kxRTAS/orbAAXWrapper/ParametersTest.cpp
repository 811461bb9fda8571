/*
 * Drives the AAX parameter binding and its editor bridge through a BindingHarness, which holds the
 * parameters object, a test DSP, a recording automation delegate and a MIDI input. A host change
 * is readable on the parameters object at once, but the DSP sees it only when h.render() runs, so
 * tests that look at the DSP render first. Editor gestures travel the other way and end up as
 * recorded host automation. Chunk restores start a countdown that timer ticks run down, and while
 * it lasts, changes leave the shadow copy and the change counter alone. The editor tests attach
 * and detach view containers and compare the exact list of calls the test editor logged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_GUI.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "platform/aax/AAX_Timer.h"
#include "tests/kxRTAS/orbAAXWrapper/BindingTestSupport.h"

using namespace lumora::test;

namespace {

// Steps and defaults follow from the display type: 49 steps for "Pitch" are 48 intervals, so its
// default 0.5 is step 24. The private parameter has the same shape as the bypass and differs only
// in that it can't be automated.
TEST(BindingParameters, EachDisplayTypeGetsTheMatchingHostParameter) {
    BindingHarness h;
    int32_t count = 0;
    h.params->GetNumberOfParameters(&count);
    EXPECT_EQ(count, 2 + TestSynthDSP::kPublic); // bypass, private, the public ones; not "Hidden"
    struct Case {
        const char* id;
        int steps;
        double defaultValue;
        bool automatable;
    } cases[] = {
        {kORBAAX_BypassId, 2, 0.0, true},
        {kORBAAX_PrivateId, 2, 0.0, false},
        {"Gain", int(AAX_kContinuousStepCount), 0.5, true},
        {"Mode", 6, 0.0, true},
        {"Switch", 2, 0.0, true}, // on/off with default 0.5: false
        {"Pitch", 49, 0.5, true},
    };
    for (const Case& c : cases) {
        int32_t steps = 0;
        double d = -1;
        bool automatable = false;
        // The step count is asserted because an unknown id would fail here first; the id in the
        // message tells which row broke.
        ASSERT_EQ(h.params->GetParameterNumberOfSteps(c.id, &steps), AAX_SUCCESS) << c.id;
        h.params->GetParameterDefaultNormalizedValue(c.id, &d);
        h.params->GetParameterIsAutomatable(c.id, &automatable);
        EXPECT_EQ(steps, c.steps) << c.id;
        EXPECT_DOUBLE_EQ(d, c.defaultValue) << c.id;
        EXPECT_EQ(automatable, c.automatable) << c.id;
    }
    // The index counts the plug-in's own parameters, not the host's list. The bypass belongs to
    // the wrapper and "Hidden" is not published, so both give -1.
    EXPECT_EQ(h.params->indexOfParameterId("Pitch"), 3);
    EXPECT_EQ(h.params->indexOfParameterId("Hidden"), -1);
    EXPECT_EQ(h.params->indexOfParameterId(kORBAAX_BypassId), -1);
}

// Checks both directions of the text conversion, value to string and string to value, for
// continuous, list and switch parameters.
TEST(BindingParameters, TextsComeFromTheDisplayTypes) {
    BindingHarness h;
    AAX_CString text;
    h.params->SetParameterNormalizedValue("Gain", 0.75);
    ASSERT_EQ(h.params->GetParameterValueString("Gain", &text, 32), AAX_SUCCESS);
    EXPECT_STREQ(text.Get(), "75");
    // The last argument limits the length of the text: "75" cut to one character is "7".
    h.params->GetParameterValueString("Gain", &text, 1);
    EXPECT_STREQ(text.Get(), "7");
    double v = 0;
    ASSERT_EQ(h.params->GetParameterValueFromString("Mode", &v, "Four"), AAX_SUCCESS);
    // Six modes lie on 0, 0.2, 0.4, 0.6, 0.8 and 1, step / (6 - 1). "Four" is step 3, so 3 / 5 =
    // 0.6.
    EXPECT_NEAR(v, 0.6, 1e-6);
    ASSERT_EQ(h.params->GetParameterValueFromString("Switch", &v, "On"), AAX_SUCCESS);
    EXPECT_EQ(v, 1.0);
    h.params->SetParameterNormalizedValue("Switch", 1.0);
    h.params->GetParameterValueString("Switch", &text, 32);
    EXPECT_STREQ(text.Get(), "On");
    // The switch was set on this thread, so the DSP shows the new value only after a render call
    // has picked it up.
    h.render(64);
    EXPECT_EQ(h.dsp()->getParameter(TestSynthDSP::kSwitch), 1.0f);
    h.params->GetParameterValueString(kORBAAX_BypassId, &text, 32);
    EXPECT_STREQ(text.Get(), "bypass");
}

// The new value is checked in three places: the host's view, engineValueOf() and the DSP. The
// first two must agree before any render; the DSP joins them after it.
TEST(BindingParameters, HostChangesReachTheDspAtTheNextRenderCallAndTheShadowCopyAtOnce) {
    BindingHarness h;
    // Taken from the DSP rather than written as a constant, so the test holds for whatever default
    // the DSP starts with.
    const float before = h.dsp()->getParameter(TestSynthDSP::kGain);
    ASSERT_EQ(h.params->SetParameterNormalizedValue("Gain", 0.3), AAX_SUCCESS);
    // The caller's thread never writes the DSP side; the host and the state read the new value.
    EXPECT_EQ(h.dsp()->getParameter(TestSynthDSP::kGain), before);
    double host = 0.0;
    ASSERT_EQ(h.params->GetParameterNormalizedValue("Gain", &host), AAX_SUCCESS);
    EXPECT_NEAR(host, 0.3, 1e-6);
    // engineValueOf() already gives the value that is still on its way, although the DSP holds the
    // old one.
    EXPECT_FLOAT_EQ(h.params->engineValueOf(0), 0.3f);
    h.render(64);
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(TestSynthDSP::kGain), 0.3f);
    EXPECT_FLOAT_EQ(h.params->shadowValue(0), 0.3f);
    // -1 marks a parameter whose shadow was not written yet. It lies outside 0..1, so it can't be
    // mistaken for a real value; setting "Gain" must not touch its neighbour.
    EXPECT_EQ(h.params->shadowValue(1), -1.0f);
    EXPECT_NE(h.params->SetParameterNormalizedValue("Nope", 0.3), AAX_SUCCESS);
}

// Values handed over from the main thread: the last one set wins, also when it is the value the
// DSP already has while another is on its way; the plug-in's own hand-over ('hval') takes the
// same road and refuses what is no host index.
TEST(BindingParameters, HandedValuesArriveInTheOrderSetAndTheLastOneWins) {
    BindingHarness h;
    const float before = h.dsp()->getParameter(TestSynthDSP::kGain);
    // With a start value of 0.3 the two sets below would be the same, and the test would pass
    // without showing anything.
    ASSERT_NE(before, 0.3f);
    // Both values wait when the render call comes. If the second set were skipped because it
    // equals what the DSP holds now, 0.3 would still arrive and stay.
    ASSERT_EQ(h.params->SetParameterNormalizedValue("Gain", 0.3), AAX_SUCCESS);
    ASSERT_EQ(h.params->SetParameterNormalizedValue("Gain", before), AAX_SUCCESS); // back before it arrived
    h.render(64);
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(TestSynthDSP::kGain), before);

    // The message is eight bytes: a 32-bit index, then a 32-bit float, in the machine's own byte
    // order. memcpy avoids alignment and aliasing trouble with the char buffer.
    auto hand = [&](int32_t index, float value) {
        char message[8];
        std::memcpy(message, &index, 4);
        std::memcpy(message + 4, &value, 4);
        return h.params->setData(orbPlugin::kHostHandValue, message, 8);
    };
    EXPECT_TRUE(hand(TestSynthDSP::kGain, 0.6f));
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(TestSynthDSP::kGain), before); // not on this thread
    EXPECT_FLOAT_EQ(h.params->engineValueOf(TestSynthDSP::kGain), 0.6f);
    h.render(64);
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(TestSynthDSP::kGain), 0.6f);
    EXPECT_FALSE(hand(-1, 0.5f));
    EXPECT_FALSE(hand(TestSynthDSP::kCount, 0.5f)); // beyond the host's indices
    // Three bytes can't hold an index and a value, so the message is refused by its size.
    EXPECT_FALSE(h.params->setData(orbPlugin::kHostHandValue, "abc", 3));
}

// The order touch, set, release is part of the contract: the set has to lie inside the touched
// span for the host to record it as one gesture.
TEST(BindingAutomation, EditorGesturesBecomeHostAutomation) {
    BindingHarness h;
    h.params->beginEdit(0);
    h.params->setParameterAutomated(0, 0.8f);
    h.params->endEdit(0);
    h.params->beginEdit(7); // no id: ignored
    // Exactly three events: the beginEdit(7) above must leave no fourth one.
    ASSERT_EQ(h.automation.events.size(), 3u);
    EXPECT_EQ(h.automation.events[0].what, "touch");
    EXPECT_EQ(h.automation.events[1].what, "set");
    EXPECT_EQ(h.automation.events[1].id, "Gain");
    // The value starts as a float and is compared as a double, and 0.8 has no exact form in
    // either, hence the tolerance.
    EXPECT_NEAR(h.automation.events[1].value, 0.8, 1e-6);
    EXPECT_EQ(h.automation.events[2].what, "release");
    h.render(64);
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(0), 0.8f);
    // The engine reporting a change of its own goes through the same path.
    h.params->setChildParameter(h.dsp(), 3, 0.25f);
    h.render(64);
    EXPECT_FLOAT_EQ(h.dsp()->getParameter(3), 0.25f);
}

// A null sender with index -1 means that something changed but no parameter is named. It moves the
// change counter and tells the host that the session changed, unless a restore is under way.
TEST(BindingAutomation, UnnamedChangesCountUnsignedAndTouchTheSessionOutsideARestore) {
    BindingHarness h;
    const uint32_t before = h.params->changeCounter();
    h.params->setChildParameter(nullptr, -1, 0.0f);
    EXPECT_NE(h.params->changeCounter(), before);
    EXPECT_EQ(h.automation.sessionChanges, 1);
    for (int i = 0; i < 200000; ++i) // far past the signed range: wraps, no undefined behaviour
        h.params->setChildParameter(nullptr, -1, 0.0f);
    AAX_ChunkBuffer empty(0);
    // An empty chunk is enough to start the shield. Its result is not checked, because only the
    // shield matters here.
    h.params->SetChunk(orb::fourCC("midi"), empty.chunk()); // starts the restore shield
    // Both numbers are read after SetChunk(), so whatever the restore did itself does not count
    // against the check below.
    const uint32_t shielded = h.params->changeCounter();
    const int changes = h.automation.sessionChanges;
    h.params->setChildParameter(nullptr, -1, 0.0f);
    EXPECT_EQ(h.params->changeCounter(), shielded);
    EXPECT_EQ(h.automation.sessionChanges, changes);
}

// Messages are told apart by a four-character code. An unknown code gives null from getData() and
// false from setData(), so the caller can tell it from a handled one.
TEST(BindingParent, MessagesOfTheEngineTopNode) {
    BindingHarness h;
    int size = 0;
    const void* v = h.params->getData(orb::fourCC("VCIF"), &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(v), 20204010);
    EXPECT_EQ(h.params->getData(orb::fourCC("xxxx"), &size), nullptr);
    EXPECT_TRUE(h.params->setData(orb::fourCC("MidO"), nullptr, 0));
    EXPECT_FALSE(h.params->setData(orb::fourCC("xxxx"), nullptr, 0));

    ORBAAX_GUI gui;
    // The GUI has to know the parameters object before it gets a container; a resize message sent
    // to the parameters then finds its way to the view.
    gui.Initialize(h.params.get());
    lumora::host::HostViewContainer view;
    gui.SetViewContainer(&view);
    // The resize message is two 32-bit integers, width then height, which makes the 8 bytes passed
    // below.
    const int32_t zeroHeight[2] = {300, 0}, size2[2] = {300, 200};
    // A size with a zero side is taken as handled, hence true, but it is not passed on: the view
    // keeps its width of 0.
    EXPECT_TRUE(h.params->setData(orb::fourCC("resz"), zeroHeight, 8));
    EXPECT_EQ(view.size.horz, 0.0f);
    EXPECT_TRUE(h.params->setData(orb::fourCC("resz"), size2, 8));
    EXPECT_EQ(view.size.horz, 300.0f);
    EXPECT_EQ(view.size.vert, 200.0f);

    view.modifiers = 3; // not enough for the automation menu
    // The request returns true even when no menu opens, so the result alone doesn't show whether
    // the host was asked. The mouse log of the view does.
    EXPECT_TRUE(h.params->requestAutomation(0));
    EXPECT_TRUE(view.mouse.empty());
    view.modifiers = 8;
    EXPECT_TRUE(h.params->requestAutomation(0));
    // The host gets a complete click, down then up, under the parameter's id rather than its
    // index.
    EXPECT_EQ(view.mouse, (std::vector<std::string>{"down Gain", "up Gain"}));
    // An index without a parameter is answered with true as well.
    EXPECT_TRUE(h.params->requestAutomation(-1));
}

// Covers the life of the editor view: not open, refused container, attached, updated, closed. The
// calls fail with a null-object error for as long as no editor is attached.
TEST(BindingEditor, ViewSizeModifiersHighlightsAndParameterUpdates) {
    BindingHarness h;
    ORBAAX_GUI gui;
    gui.Initialize(h.params.get());
    AAX_Point size;
    EXPECT_EQ(gui.GetViewSize(&size), AAX_ERROR_NULL_OBJECT); // not open yet
    EXPECT_EQ(gui.ParameterUpdated("Gain"), AAX_ERROR_NULL_OBJECT);
    lumora::host::HostViewContainer other;
    other.type = AAX_eViewContainer_Type_UIView; // not a kind we embed into
    gui.SetViewContainer(&other);
    EXPECT_EQ(gui.GetViewSize(&size), AAX_ERROR_NULL_OBJECT);
    // Closing after a refused container still reaches the editor as a detach, which is why the log
    // below begins with one.
    gui.SetViewContainer(nullptr);

    lumora::host::HostViewContainer view;
    view.modifiers = 5;
    gui.Initialize(h.params.get());
    gui.SetViewContainer(&view);
    ASSERT_EQ(gui.GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, 640.0f);
    EXPECT_EQ(size.vert, 480.0f);
    TestEditor& editor = h.plugin()->testEditor;
    EXPECT_EQ(editor.calls.front(), "detach"); // closing the refused container
    // Dropped so that the comparison further down starts at the attach of the accepted container.
    editor.calls.erase(editor.calls.begin());
    EXPECT_EQ(editor.modifiers(), 5u);
    // 0.4 is step 2 of the six modes, 2 / 5, and shows up in the log as "param 1 0.400000".
    h.params->SetParameterNormalizedValue("Mode", 0.4);
    EXPECT_EQ(gui.ParameterUpdated("Mode"), AAX_SUCCESS);
    // A highlight passes the host's colour number on to the editor; switching it off sends -1
    // whatever colour comes with it.
    EXPECT_EQ(gui.SetControlHighlightInfo("Mode", true, 3), AAX_SUCCESS);
    EXPECT_EQ(gui.SetControlHighlightInfo("Mode", false, 3), AAX_SUCCESS);
    EXPECT_EQ(gui.ParameterUpdated("Nope"), AAX_ERROR_NULL_OBJECT);
    // The list is compared whole, so it also proves that the update for "Nope" reached the editor
    // with nothing.
    EXPECT_EQ(editor.calls,
              (std::vector<std::string>{"attach", "param 1 0.400000", "light 1 3", "light 1 -1"}));
    gui.SetViewContainer(nullptr);
    // Without a container there are no modifier keys to ask for, so the editor reads 0 and not the
    // 5 of the closed view.
    EXPECT_EQ(editor.modifiers(), 0u);
    EXPECT_EQ(editor.calls.back(), "detach");
}

// The shield starts at 15 and loses one per idle tick of 50, so it lasts 15 * 50 = 750 after a
// restore.
TEST(BindingTimer, TicksRunTheIdleStepAndCountTheRestoreShieldDown) {
    BindingHarness h;
    AAX_ChunkBuffer chunk(4);
    chunk.chunk()->fSize = 4;
    std::memcpy(chunk.chunk()->Data(), "MIDI", 4);
    ASSERT_EQ(h.params->SetChunk(orb::fourCC("midi"), chunk.chunk()), AAX_SUCCESS);
    EXPECT_EQ(h.params->restoreCountdown(), 15);
    const int idle = h.plugin()->idleCount;
    // Fourteen periods in one call run the idle step fourteen times; they are not merged into one.
    // The countdown goes from 15 to 1.
    AAX_Timers::Tick(14 * 50);
    EXPECT_EQ(h.plugin()->idleCount, idle + 14);
    EXPECT_EQ(h.params->restoreCountdown(), 1);
    h.params->SetParameterNormalizedValue("Gain", 0.9); // still shielded: the shadow stays
    EXPECT_EQ(h.params->shadowValue(0), -1.0f);
    AAX_Timers::Tick(50);
    EXPECT_EQ(h.params->restoreCountdown(), 0);
    // One tick more than needed: the countdown must stay at 0 and not go negative.
    AAX_Timers::Tick(50);
    EXPECT_EQ(h.params->restoreCountdown(), 0);
    // The same value as in the shielded call, so the different outcome comes from the countdown
    // alone. No render is needed for the shadow copy.
    h.params->SetParameterNormalizedValue("Gain", 0.9);
    EXPECT_FLOAT_EQ(h.params->shadowValue(0), 0.9f);
    // A tick for a timer that is gone does nothing.
    ORBAAX_Parameters::idleTimerProc(nullptr, 0, 987654, 0);
}

} // namespace

// A host closes its view and opens it again: the container is made again, the view contents are
// not; the editor is embedded again and reads the new container's modifier keys.
TEST(BindingEditor, AViewClosedAndOpenedAgainEmbedsTheEditorAgain) {
    BindingHarness h;
    ORBAAX_GUI gui;
    gui.Initialize(h.params.get());
    TestEditor& editor = h.plugin()->testEditor;
    for (uint32_t round = 1; round <= 3; ++round) {
        // The container lives for one round only, so the GUI must be given null before the round
        // ends or it would keep a pointer to a dead object.
        lumora::host::HostViewContainer view;
        // A different number in each round shows whether the keys come from the new container or
        // from one kept from before.
        view.modifiers = round;
        editor.calls.clear();
        gui.SetViewContainer(&view);
        // One attach and nothing else: reopening must not detach again or attach twice.
        EXPECT_EQ(editor.calls, std::vector<std::string>{"attach"}) << round;
        AAX_Point size;
        EXPECT_EQ(gui.GetViewSize(&size), AAX_SUCCESS) << round;
        EXPECT_EQ(editor.modifiers(), round);
        gui.SetViewContainer(nullptr);
        EXPECT_EQ(editor.calls.back(), "detach") << round;
        EXPECT_EQ(editor.modifiers(), 0u) << round;
    }
}
