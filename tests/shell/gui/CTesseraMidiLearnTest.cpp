// MIDI learn end to end with the assignments: the menu a bound parameter gets, learning a
// controller, forgetting, Set Min / Set Max / Invert Range, parameters not offered for learning,
// and the learned list saved and loaded back.
#include "shell/gui/CTesseraMidiLearn.h"

#include "framework/kxDSP.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "shell/InstanceAssignments.h"

#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>

namespace {

const kxParameterInfo kRecords[4] = {
    {0, "Cutoff", 0, 0.5f, "Filter Cutoff", nullptr, nullptr, 0, {0, 0}},
    {1, "Internal", 0, 0.5f, "Internal", nullptr, nullptr, 1, {0, 0}},
    {2, "Hidden", 0, 0.5f, "Hidden", nullptr, nullptr, 3, {0, 0}},
    {3, "Switch", 0, 0.0f, "Switch", nullptr, nullptr, 2, {0, 0}},
};

struct Node : kxDSP {
    Node() : kxDSP(nullptr, nullptr) {
        setName("synth");
        setParameterTable(kRecords, 4, 4);
    }
};

struct Host : kxDSP_Parent {
    void setChildParameter(orbPlugin::IDSPInterface*, int, float) override {}
};

class MidiLearnTest : public testing::Test {
protected:
    lumora::test::GuiAppFirst app;

    // The menu of parameter index as the editor builds it, with (text, enabled) of its items.
    struct Item {
        QString text;
        bool enabled;
        bool separator;
    };
    std::vector<Item> menuOf(int index, std::unique_ptr<CTesseraMidiLearn>* keep = nullptr) {
        auto learn = std::make_unique<CTesseraMidiLearn>(&controllerNode, &dsp, &assignments, index);
        menu = std::make_unique<kxContextMenu>(&owner);
        learn->buildMenu(menu.get());
        std::vector<Item> items;
        for (QAction* a : menu->actions())
            items.push_back({a->text(), a->isEnabled(), a->isSeparator()});
        if (keep)
            *keep = std::move(learn);
        return items;
    }
    QAction* item(const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    bool cc(int controller, int value) {
        const uint8_t m[3] = {0xB0, uint8_t(controller), uint8_t(value)};
        return assignments.handleMidi(m);
    }

    orb::Node controllerNode;
    Host host;
    Node dsp;
    InstanceAssignments assignments{&host, &dsp, nullptr, &dsp};
    QWidget owner;
    std::unique_ptr<kxContextMenu> menu;
};

} // namespace

TEST_F(MidiLearnTest, LearnForgetAndTheRangeItems) {
    std::unique_ptr<CTesseraMidiLearn> learn;
    auto items = menuOf(0, &learn);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].text, "Filter Cutoff");
    EXPECT_FALSE(items[0].enabled);
    EXPECT_TRUE(items[1].separator);
    const char* texts[] = {"Learn MIDI CC", "Forget MIDI CC", "Set Min", "Set Max", "Invert Range"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(items[2 + i].text, texts[i]);
        EXPECT_EQ(items[2 + i].enabled, i == 0) << texts[i];
    }
    EXPECT_EQ(learn->keyLearnAction()->name(), "Learn Key");

    // Learn twice, then CC 20: one assignment, and the parameter follows CC 20.
    item("Learn MIDI CC")->trigger();
    item("Learn MIDI CC")->trigger();
    EXPECT_TRUE(cc(20, 127));
    EXPECT_EQ(assignments.assignmentCount(), 1);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 1.0f);
    EXPECT_TRUE(cc(20, 0));
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.0f);
    assignments.idle();

    items = menuOf(0, &learn);
    EXPECT_EQ(items[3].text, "Forget MIDI CC 20");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(items[2 + i].enabled) << texts[i];

    // Set Min at 0.3: controller value 0 sends 0.3.
    int stateChanges = 0;
    for (Action* a : learn->menuActions())
        QObject::connect(a, &Action::dspStateChanged, [&] { ++stateChanges; });
    dsp.setParameter(0, 0.3f);
    item("Set Min")->trigger();
    cc(20, 0);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.3f);
    dsp.setParameter(0, 0.8f);
    item("Set Max")->trigger();
    cc(20, 127);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.8f);

    // Invert twice restores the range.
    item("Invert Range")->trigger();
    cc(20, 0);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.8f);
    item("Invert Range")->trigger();
    cc(20, 0);
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.3f);
    EXPECT_EQ(stateChanges, 4);
    EXPECT_TRUE(assignments.changed());

    // The list saved (the ".orbMIDI" and 'midi' form) loads back the same.
    const QByteArray saved = assignments.saveAssignments();
    ASSERT_TRUE(assignments.loadAssignments(saved));
    EXPECT_EQ(assignments.saveAssignments(), saved);

    item("Forget MIDI CC 20")->trigger();
    EXPECT_EQ(assignments.assignmentCount(), 0);
    EXPECT_FALSE(cc(20, 64));
    item("Forget MIDI CC 20")->trigger(); // nothing left: nothing happens
}

TEST_F(MidiLearnTest, ForgetTakesTheFirstAssignmentAndUnlearnableParametersGetNoMenu) {
    for (int controller : {74, 1}) {
        auto* a = new CTesseraAssignment;
        a->target = &dsp;
        a->parameterIndex = 0;
        assignments.addAssignment(controller, a);
    }
    std::unique_ptr<CTesseraMidiLearn> learn;
    auto items = menuOf(0, &learn);
    EXPECT_EQ(items[3].text, "Forget MIDI CC 1");
    item("Forget MIDI CC 1")->trigger();
    EXPECT_EQ(assignments.chains().heads[1], nullptr);
    ASSERT_NE(assignments.chains().heads[74], nullptr);

    for (int index : {1, 2, 99, -1})
        EXPECT_TRUE(menuOf(index).empty()) << index;
    EXPECT_EQ(menuOf(3).size(), 7u); // flags 2 (a switch) is offered

    // Key learning: the next note-on sets the parameter from its key.
    menuOf(0, &learn);
    learn->keyLearnAction()->trigger();
    const uint8_t note[3] = {0x90, 64, 100};
    assignments.handleMidi(note);
    EXPECT_NEAR(dsp.getParameter(0), 64.0 / 127.0, 0.01);
}
