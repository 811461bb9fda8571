// The product editor inside its plug-in object: the object graph, the main panel, the page
// layout with the host view's size, the display, the envelope panels and the editor's end.
#include "tests/product/gui/EditorRig.h"

#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "product/gui/Pages.h"
#include "product/plugin/LumoraController.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/MultiPurposeDisplay.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <atomic>
#include <map>
#include <thread>

using lumora::test::EditorRig;
using lumora::test::LoggingHost;

namespace {

// Counts only top-level editors; qobject_cast gives null for other widgets. The tests compare with
// a count taken beforehand, so editors that already exist don't disturb them.
int countEditors() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<LumoraGUI*>(w) ? 1 : 0;
    return n;
}

} // namespace

// Follows one editor from the rig's request to the plug-in's end. The inner scope destroys the rig
// before the last count, which is how the deletion becomes visible.
TEST(ProductEditor, IsBuiltOnceOnTheFirstRequestAndHandedToTheController) {
    const int before = countEditors();
    {
        // The editor is requested but not attached to a window, so what follows must hold without
        // it being shown.
        EditorRig rig(false);
        ASSERT_NE(rig.gui, nullptr);
        EXPECT_EQ(countEditors(), before + 1);
        // The rig's constructor has already asked for 1005, so this is the second request and must
        // return the same object.
        EXPECT_EQ(dynamic_cast<LumoraGUI*>(rig.ask(1005)), rig.gui); // built once
        EXPECT_EQ(countEditors(), before + 1);
        // The casts turn the editor pointer into the type each getter is compared as. With several
        // base classes, the address of a base part can differ from that of the whole object.
        EXPECT_EQ(rig.plugin->editor(), static_cast<orbPlugin::IRTASGUIInterface*>(rig.gui));
        EXPECT_EQ(rig.plugin->controller()->editor(), static_cast<QWidget*>(rig.gui));
        EXPECT_EQ(rig.plugin->controller()->notificationFactory(), rig.gui->notificationFactory());
        EXPECT_EQ(rig.gui->controller()->currentPageName(), "PlayPage");
    }
    EXPECT_EQ(countEditors(), before); // the plug-in object's end deleted it
}

TEST(ProductEditor, AnInstanceThatNeverAsksForTheEditorBuildsNone) {
    const int before = countEditors();
    // With the second argument false, the rig returns before asking for 1005 and before its own
    // idle steps. The idle call below therefore runs with no editor present and must not create
    // one.
    EditorRig rig(false, false);
    ASSERT_NE(rig.dsp(), nullptr);
    rig.idle();
    EXPECT_EQ(countEditors(), before);
    EXPECT_EQ(rig.plugin->editor(), nullptr);
}

// Checks the built panel against its form description, then the frames' geometry, and last the
// automation lights on the panel and the open page.
TEST(ProductEditor, MainPanelHasItsWidgetsAndLayout) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    std::map<std::string, int> census;
    int total = 0;
    for (const FormWidget& row : mainPanelForm().widgets) {
        QWidget* w = rig.widget(row.name);
        ASSERT_NE(w, nullptr) << row.name;
        // The class name must match exactly. A widget of a derived class with its own meta-object
        // would fail here, though a cast would accept it.
        EXPECT_EQ(std::string(w->metaObject()->className()), row.className) << row.name;
        ++census[row.className];
        ++total;
    }
    // The total equals the sum of the census below, so a widget added to the form needs both
    // changed.
    EXPECT_EQ(total, 68);
    const std::map<std::string, int> expected{{"kxPushButton", 42}, {"kxPoti", 13},
                                              {"kxFrame", 4},       {"kxFader", 3},
                                              {"kxMeter", 2},       {"kxPixelSwitch", 1},
                                              {"LumoraMaxComboBox", 1}, {"kxKeyboardDisplay", 1},
                                              {"MultiPurposeDisplay", 1}};
    EXPECT_EQ(census, expected);
    EXPECT_EQ(rig.gui->size(), QSize(1024, 645));
    // The three frames stack without a gap: 55 + 462 = 517, where the bottom frame starts, and 517
    // + 128 = 645, the editor's height.
    EXPECT_EQ(rig.gui->HeadFrame->geometry(), QRect(0, 0, 1024, 55));
    EXPECT_EQ(rig.gui->BottomFrame->geometry(), QRect(0, 517, 1024, 128));
    EXPECT_EQ(rig.gui->PageFrame->geometry(), QRect(0, 55, 1024, 462)); // moved from 3, 58
    EXPECT_EQ(rig.gui->keyboard->whiteKeyCount(), 26);
    EXPECT_TRUE(rig.gui->RandomizeAllButton->isHidden());
    EXPECT_EQ(rig.gui->RandomizeAllButton->property("target").toString(), "./LumoraController/RandomizeAll");
    EXPECT_EQ(boundControls(mainPanelForm()).size(), 40u); // 24 parameters, 6 locks, 10 randomize switches

    // Every control that shows its automation state on layer 5 has the LED's four frames; once
    // the host reports the parameters' states, each shows the rest frame.
    for (int h = 0; h < 218; ++h)
        rig.gui->setAutomationLight(h, 0);
    rig.idle();
    int automated = 0;
    for (QWidget* w : rig.gui->findChildren<QWidget*>()) {
        // A widget without this property yields an invalid variant, which converts to 0, so it is
        // skipped like one on another layer.
        if (w->property("automationLayer").toInt() != 5)
            continue;
        ChildPainter* painter = ChildPainter::painterOf(w);
        ASSERT_NE(painter, nullptr) << w->objectName().toStdString();
        ASSERT_NE(painter->layer(5), nullptr);
        EXPECT_EQ(painter->layer(5)->frameCount(), 4) << w->objectName().toStdString();
        EXPECT_EQ(w->property("automation").toInt(), 0) << w->objectName().toStdString();
        ++automated;
    }
    // 16 bottom controls, 4 head switches, the polyphony box; and the part A page's controls but
    // its envelope selector.
    EXPECT_EQ(automated, 21 + 84);
}

// Walks through the pages in one editor. Each step starts from the page the step before it left
// open, so the rows can't be reordered freely: the second SetupPage row returns to PlayPage only
// because that page was open before the setup page.
TEST(ProductEditor, PagesSetTheLayoutAndTheHostViewSize) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraGUI& g = *rig.gui;
    using Size = LoggingHost::Size;
    // One action and the state expected after it. checked is a pointer to member, so the table can
    // name a button before it is read from the editor.
    struct Step {
        const char* action;
        const char* page;
        QRect pageFrame, bottomFrame;
        int height;
        kxPushButton* LumoraGUI::*checked;
        std::vector<Size> resizes; // the host's requests this step adds
    };
    const QRect play(0, 55, 1024, 462), playBottom(0, 517, 1024, 128);
    // The easy page is 238 high, so the bottom frame moves up to 55 + 238 = 293 and the editor
    // ends at 293 + 128 = 421.
    const QRect easy(0, 55, 1024, 238), easyBottom(0, 293, 1024, 128);
    const Step steps[] = {
        {"PlayPageB", "PlayPageB", play, playBottom, 645, &LumoraGUI::SecondPage, {}},
        {"PlayPage", "PlayPage", play, playBottom, 645, &LumoraGUI::FirstPage, {}},
        {"EasyPage", "EasyPage", easy, easyBottom, 421, &LumoraGUI::EasyPageButton, {{1024, 421}}},
        // The setup page opens over part A at full height: one request.
        {"SetupPage", "SetupPage", play, playBottom, 645, &LumoraGUI::SetupPageButton, {{1024, 645}}},
        // Its toggle returns to the page before it and unchecks its button.
        {"SetupPage", "PlayPage", play, playBottom, 645, &LumoraGUI::FirstPage, {}},
        {"EasyPage", "EasyPage", easy, easyBottom, 421, &LumoraGUI::EasyPageButton, {{1024, 421}}},
        {"EasyPage", "PlayPage", play, playBottom, 645, &LumoraGUI::FirstPage, {{1024, 645}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.action) + " -> " + s.page);
        // Remembers how many requests the host has logged, so that only those of this step are
        // compared. A change between pages of equal height must add none, as from PlayPage to
        // PlayPageB.
        const size_t before = rig.host.resizes.size();
        g.controller()->triggerAction(s.action);
        rig.idle();
        EXPECT_EQ(g.controller()->currentPageName(), s.page);
        EXPECT_EQ(g.PageFrame->geometry(), s.pageFrame);
        EXPECT_EQ(g.BottomFrame->geometry(), s.bottomFrame);
        EXPECT_EQ(g.editorHeight(), s.height);
        EXPECT_EQ(g.height(), s.height);
        EXPECT_TRUE((g.*s.checked)->isChecked());
        // Checked in each step, so leaving the setup page must also release its button.
        EXPECT_EQ(g.SetupPageButton->isChecked(), std::string(s.page) == "SetupPage");
        const std::vector<Size> added(rig.host.resizes.begin() + long(before), rig.host.resizes.end());
        EXPECT_EQ(added, s.resizes);
    }
    // The three page buttons are one exclusive group.
    EXPECT_FALSE(g.SecondPage->isChecked());
    EXPECT_FALSE(g.EasyPageButton->isChecked());
}

TEST(ProductEditor, DisplayShowsTheEditedValueAndHidesThePresetNameMeanwhile) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraGUI& g = *rig.gui;
    // Waits until the start text has gone; otherwise the display would already be visible before
    // the knob is touched, and the check after the drag would prove nothing.
    ASSERT_TRUE(rig.idleUntil(5000, [&] { return !g.MultiDisplay->isVisible(); })); // the first-idle text
    EXPECT_TRUE(g.PatchName->isVisible());
    QWidget* knob = rig.widget("paramMASTER");
    const QPoint c(knob->width() / 2, knob->height() / 2);
    lumora::test::press(knob, c);
    // Drags 20 pixels upwards, as y grows downwards. The release comes at the same point and so
    // adds no further movement.
    lumora::test::move(knob, c - QPoint(0, 20));
    lumora::test::release(knob, c - QPoint(0, 20));
    rig.idle();
    EXPECT_TRUE(g.MultiDisplay->isVisible());
    EXPECT_TRUE(g.MultiDisplay->shownText().startsWith("Master Level: ")) << g.MultiDisplay->shownText().toStdString();
    EXPECT_FALSE(g.PatchName->isVisible());
    // The clock starts after the display was seen visible, so the 2000 ms are a lower bound on the
    // time it stays from here, and the 5000 ms limit is the upper one.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(rig.idleUntil(5000, [&] { return !g.MultiDisplay->isVisible(); }));
    EXPECT_GE(clock.elapsed(), 2000); // held, then faded
    EXPECT_TRUE(g.PatchName->isVisible());
}

TEST(ProductEditor, EnvelopeSelectorsSwitchThePanelsOnTheEditorThread) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraGUI& g = *rig.gui;
    const int selA = rig.parameterIndex("A_ENV_SEL"), selB = rig.parameterIndex("B_ENV_SEL");
    // Ties the parameter ids to the proxy's constants before the indices are used to set values.
    ASSERT_EQ(selA, LumoraProxy::kEnvelopeSelectA);
    ASSERT_EQ(selB, LumoraProxy::kEnvelopeSelectB);
    struct Case {
        float value;
        int index;
    };
    // The values 0.34 and 0.35 sit on both sides of the step from index 0 to 1. Starting with 1.0
    // makes the following 0.0 a real change of the selection.
    for (const Case& c : {Case{1.0f, 2}, Case{0.0f, 0}, Case{0.34f, 0}, Case{0.35f, 1}, Case{0.7f, 2}}) {
        SCOPED_TRACE(c.value);
        // Set on another thread, as host automation on the audio thread does.
        std::thread audio([&] { rig.plugin->routerDSP()->setParameter(selA, c.value); });
        // Joining first makes sure the value has been set before the idle step, which is where the
        // editor thread is given its turn to follow.
        audio.join();
        rig.idle();
        EXPECT_EQ(g.envelopeSelectionA(), c.index);
        auto* page = qobject_cast<PlayPage*>(g.controller()->currentPage());
        ASSERT_NE(page, nullptr);
        // Index 0 shows Env2, and 1 and 2 both show Env1. isVisibleTo asks about the panel
        // relative to its page, so the result doesn't depend on the window itself being shown.
        EXPECT_EQ(page->Env1->isVisibleTo(page), c.index != 0);
        EXPECT_EQ(page->Env2->isVisibleTo(page), c.index == 0);
    }
    // Part B's selector while part A's page is open is kept for part B's page.
    rig.plugin->routerDSP()->setParameter(selB, 0.0f);
    rig.idle();
    EXPECT_EQ(g.envelopeSelectionB(), 0);
    g.controller()->triggerAction("PlayPageB");
    rig.idle();
    auto* pageB = qobject_cast<PlayPageB*>(g.controller()->currentPage());
    ASSERT_NE(pageB, nullptr);
    EXPECT_FALSE(pageB->Env1B->isVisibleTo(pageB));
    EXPECT_TRUE(pageB->Env2B->isVisibleTo(pageB));
}

namespace {

// Records widget events delivered on a thread other than the editor's.
struct ForeignThreadWatch : QObject {
    // Atomic because the count goes up on the foreign thread while the editor's thread may be
    // running.
    std::atomic<int> foreign{0};
    // Taken when the watch is constructed, so it must be created on the editor's thread.
    QThread* editorThread = QThread::currentThread();
    bool eventFilter(QObject* o, QEvent*) override {
        if (o->isWidgetType() && QThread::currentThread() != editorThread)
            ++foreign;
        // Returning false lets the event go on to its receiver, so watching doesn't change the
        // editor's behaviour.
        return false;
    }
};

} // namespace

// Sets parameters from a second thread while the editor's thread idles, and counts the widget
// events that arrive on the wrong one.
TEST(ProductEditor, AutomationOnARenderThreadNeverTouchesAWidget) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    ForeignThreadWatch watch;
    qApp->installEventFilter(&watch);
    const std::vector<int> indices{rig.parameterIndex("A_ENV_SEL"), rig.parameterIndex("B_ENV_SEL"),
                                   rig.parameterIndex("MASTER"),    rig.parameterIndex("A_VTA_ON"),
                                   rig.parameterIndex("POLY"),      rig.parameterIndex("ArpMode")};
    // A negative index would mean an id wasn't found, and the loop below would then not exercise
    // that parameter.
    for (int i : indices)
        ASSERT_GE(i, 0);
    std::atomic<bool> stop{false};
    // Sweeps each parameter through ten values from 0 to 1 in steps of a ninth. At n = 0, index 4
    // gets 4 / 9, about 0.44, so neighbouring indices receive different values in the same round.
    std::thread audio([&] {
        for (int n = 0; !stop; ++n)
            for (int i : indices)
                rig.plugin->routerDSP()->setParameter(i, float((n + i) % 10) / 9.0f);
    });
    // The condition is false throughout, so this idles for the full 400 ms while the other thread
    // keeps writing.
    rig.idleUntil(400, [] { return false; });
    // The flag must be set before the join, because the thread's loop ends only on it. The last
    // idle runs with the filter still installed, so late updates are watched too.
    stop = true;
    audio.join();
    rig.idle();
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.foreign.load(), 0);
}

TEST(ProductEditor, SetupPageSwitchesToolTipsAndFadesItsBackground) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraGUI& g = *rig.gui;
    // Sets both the stored setting and the editor's own flag, so the test doesn't depend on what
    // an earlier run left behind.
    writeShowTooltipsSetting(true);
    g.setTooltipsShown(true);
    g.controller()->triggerAction("SetupPage");
    rig.idle();
    auto* setup = qobject_cast<SetupPage*>(g.controller()->currentPage());
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(setup->ShowTooltips, nullptr);
    EXPECT_EQ(setup->editor(), &g);
    EXPECT_EQ(setup->ShowTooltips->currentText(), "Yes");
    // Entry 0 turns the tool tips off and entry 1 turns them on. The choice must reach the open
    // editor at once and also the stored setting; ending on entry 1 leaves the tips on.
    setup->ShowTooltips->setCurrentIndex(0);
    EXPECT_FALSE(g.tooltipsShown());
    EXPECT_FALSE(readShowTooltipsSetting());
    setup->ShowTooltips->setCurrentIndex(1);
    EXPECT_TRUE(g.tooltipsShown());

    // The sharp copy on layer 1 starts at 255 (not the opaque 256) and ends at 0.
    setup->onTimeLine(0.0);
    EXPECT_EQ(setup->layer(1)->drawIntensity, 255);
    // The end positions are passed in directly, so the check needs no running animation and no
    // waiting.
    setup->onTimeLine(1.0);
    EXPECT_EQ(setup->layer(1)->drawIntensity, 0);
}
