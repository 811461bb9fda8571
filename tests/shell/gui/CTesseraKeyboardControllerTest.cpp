// The keyboard controller: the MIDI bytes of each gesture (one table), the engine's held notes
// lighting the on-screen keys, wheels connected once across page changes, a full queue, and the
// controller's life with the editor (made on attach, dropped on detach, rebuilt on re-attach).
#include "shell/gui/CTesseraKeyboardController.h"

#include "engine/core/ZxMidiPartNotes.h"
#include "framework/InterfaceComponent.h"
#include "shell/CPlugin.h"
#include "shell/PluginInterfaces.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/CTesseraGUI.h"
#include "tests/kxRTAS/kxQtGUI/KeyboardForm.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"
#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <array>
#include <functional>
#include <vector>

namespace {

using Message = std::array<int, 3>;

// Stands in for the engine's MIDI input and records what is posted. The 4 is the component id
// under which QueuePlugin later offers it.
struct RecordingQueue : orbPlugin::IDSPAsyncMidiInterface, orb::CInterfaceComponent {
    RecordingQueue() : orb::CInterfaceComponent(4) {}
    // Copies the three bytes, so the caller's buffer need not outlive the call. While full is set
    // it answers false and records nothing.
    bool postMidi(const uint8_t* m) override {
        if (full)
            return false;
        posted.push_back({m[0], m[1], m[2]});
        return true;
    }
    void flushMidi() override {}
    // Hands over the recorded messages and leaves the list empty, so each check sees only what was
    // posted since the one before.
    std::vector<Message> take() { return std::exchange(posted, {}); }
    std::vector<Message> posted;
    bool full = false;
};

// The engine's held notes come from a list the test changes.
class TestKeyboardController : public CTesseraKeyboardController {
public:
    Orb::Zx::HeldNotes held;

protected:
    // Hands out the test's own list, so changes to held are what the controller sees at its next
    // update.
    const Orb::Zx::HeldNotes* heldNotes() const override { return &held; }
};

// A bare widget with the one signal the controller needs from a wheel. Q_OBJECT in a source file
// is why the .moc file is included at the end.
class Wheel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
signals:
    void valueChanged(double value);
};

// The last button argument is the state after the event, hence no button on release. sendEvent()
// delivers before it returns, so any resulting message is already in the queue.
void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

const QPoint kKey60(225, 100); // on the product keyboard's form

class KeyboardControllerTest : public testing::Test {
protected:
    // The names and the MIDI interface are set before attach(), which connects the wheels it finds
    // by name; a controller without names stays silent.
    void SetUp() override {
        lumora::test::addKeyImages();
        root.resize(600, 200);
        // release() gives up the smart pointer because root, as parent widget, deletes the
        // keyboard.
        keyboard = lumora::test::productKeyboard(&root).release();
        pitch = new Wheel(&root);
        pitch->setObjectName("PitchWheel");
        mod = new Wheel(&root);
        mod->setObjectName("ModWheel");
        controller.setMidiInterface(&queue);
        controller.setPitchWheelName("PitchWheel");
        controller.setModWheelName("ModWheel");
        controller.attach(&root);
    }
    // Destruction runs upwards: root takes the widgets with it first, then the controller goes,
    // then the queue it posts to, and the application last.
    lumora::test::GuiAppFirst app;
    RecordingQueue queue;
    TestKeyboardController controller;
    QWidget root;
    kxKeyboardDisplay* keyboard = nullptr;
    Wheel *pitch = nullptr, *mod = nullptr;
};

} // namespace

TEST_F(KeyboardControllerTest, EachGesturePostsItsMidiBytes) {
    // The rows run in order and share one keyboard, so the release row relies on the press row.
    // Half a mod wheel is 63.5 of 127, cut to 63. Pitch values have 14 bits, low seven first: the
    // centre, 8192, is 64 * 128 + 0 and goes out as 00 40. A velocity of 0 is raised to 1 because
    // MIDI reads a note-on with velocity 0 as a note-off.
    struct Case {
        const char* gesture;
        std::function<void()> act;
        std::vector<Message> expected;
    } cases[] = {
        {"press key 60", [&] { mouse(keyboard, QEvent::MouseButtonPress, kKey60); }, {{0x90, 0x3C, 101}}},
        {"release key 60", [&] { mouse(keyboard, QEvent::MouseButtonRelease, kKey60); }, {{0x80, 0x3C, 0x40}}},
        {"mod wheel up", [&] { emit mod->valueChanged(1.0); }, {{0xB0, 0x01, 0x7F}}},
        {"mod wheel half", [&] { emit mod->valueChanged(0.5); }, {{0xB0, 0x01, 63}}},
        {"pitch wheel centre", [&] { emit pitch->valueChanged(0.5); }, {{0xE0, 0x00, 0x40}}},
        {"pitch wheel top", [&] { emit pitch->valueChanged(1.0); }, {{0xE0, 0x7F, 0x7F}}},
        {"pitch wheel bottom", [&] { emit pitch->valueChanged(0.0); }, {{0xE0, 0x00, 0x00}}},
        {"pitch wheel a quarter", [&] { emit pitch->valueChanged(0.25); }, {{0xE0, 0x00, 0x20}}}, // 4096
        {"pitch wheel let go", [&] { controller.releasePitchWheel(nullptr); }, {{0xE0, 0x00, 0x40}}},
        {"key above 127 dropped", [&] { controller.noteOn(200, 100); }, {}},
        {"negative key dropped", [&] { controller.noteOn(-1, 100); }, {}},
        {"note-off above 127 dropped", [&] { controller.noteOff(128); }, {}},
        {"velocity above 127 limited", [&] { controller.noteOn(60, 300); }, {{0x90, 0x3C, 0x7F}}},
        {"velocity 0 is no note-off", [&] { controller.noteOn(60, 0); }, {{0x90, 0x3C, 0x01}}},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(queue.take(), c.expected) << c.gesture;
    }
    // The map back from the engine's 14-bit wheel value.
    EXPECT_DOUBLE_EQ(CTesseraKeyboardController::pitchWheelPosition(0), 0.0);
    // 16383 is the largest 14-bit value and maps to the top of the wheel. The loop after it checks
    // that whole values survive the trip to a position and back.
    EXPECT_DOUBLE_EQ(CTesseraKeyboardController::pitchWheelPosition(16383), 1.0);
    for (int v : {0, 1, 4096, 8192, 12000, 16383})
        EXPECT_EQ(CTesseraKeyboardController::pitchWheelValue(CTesseraKeyboardController::pitchWheelPosition(v)), v);
}

TEST_F(KeyboardControllerTest, WheelsStayConnectedOnceAcrossPageChangesAndAFullQueueDrops) {
    // The same widgets are attached again and again. A connection added in each round would post
    // several messages for one gesture, and the total of four below would be exceeded.
    for (int page = 0; page < 3; ++page) {
        controller.detach(&root);
        controller.attach(&root);
    }
    EXPECT_EQ(controller.keyboards().size(), 1);
    emit pitch->valueChanged(0.5);
    emit mod->valueChanged(0.0);
    mouse(keyboard, QEvent::MouseButtonPress, kKey60);
    mouse(keyboard, QEvent::MouseButtonRelease, kKey60);
    EXPECT_EQ(queue.take().size(), 4u); // one message per gesture

    queue.full = true;
    controller.noteOn(60, 100);
    queue.full = false;
    EXPECT_TRUE(queue.take().empty()); // dropped, not retried
    // Posted after there is room again. Only the note-off appears, so the note-on refused earlier
    // was not kept and sent late.
    controller.noteOff(60);
    EXPECT_EQ(queue.take(), (std::vector<Message>{{0x80, 0x3C, 0x40}}));

    // Without a wheel name the wheel sends nothing.
    TestKeyboardController unnamed;
    unnamed.setMidiInterface(&queue);
    unnamed.attach(&root);
    // Detaching does not cut the wheel connection: the message expected below still comes from
    // this controller. A second message would mean that the unnamed one had connected too.
    controller.detach(&root);
    controller.setMidiInterface(nullptr); // ignored: still the queue
    emit mod->valueChanged(1.0);
    EXPECT_EQ(queue.take().size(), 1u); // the first controller's connection only
}

TEST_F(KeyboardControllerTest, TheEnginesHeldNotesLightTheKeysAtTheNextUpdate) {
    root.show();
    controller.held.add(60);
    controller.held.add(61);
    EXPECT_FALSE(keyboard->isKeyDown(60)); // not before the update
    controller.updateKeyLights();
    EXPECT_TRUE(keyboard->isKeyDown(60));
    // Both keys light from a single update, so the whole list is taken over and not just the
    // latest note.
    EXPECT_TRUE(keyboard->isKeyDown(61));
    EXPECT_EQ(lumora::test::logicalPixel(lumora::test::grabWidget(keyboard), kKey60.x(), kKey60.y()),
              lumora::test::kWhiteDown);

    controller.held.remove(60);
    controller.updateKeyLights();
    EXPECT_FALSE(keyboard->isKeyDown(60));
    EXPECT_TRUE(keyboard->isKeyDown(61));
    EXPECT_EQ(lumora::test::logicalPixel(lumora::test::grabWidget(keyboard), kKey60.x(), kKey60.y()),
              lumora::test::kWhite);

    // A count torn by the audio thread reads no more than the list holds.
    controller.held.count = 100000;
    // The list is written directly here instead of through add(), so the change count is moved on
    // by hand as well.
    controller.held.notes[0] = 64;
    ++controller.held.changeCount;
    controller.updateKeyLights();
    EXPECT_TRUE(keyboard->isKeyDown(64));

    // A re-attach (a page change) clears the marks, then lights what is held.
    controller.held.clear();
    controller.held.add(62);
    // Marks key 70 on the keyboard only; the held list does not contain it. No updateKeyLights()
    // follows, so attach() itself must both clear 70 and light 62.
    keyboard->testNoteOn(70, 0);
    controller.attach(&root);
    EXPECT_FALSE(keyboard->isKeyDown(70));
    EXPECT_TRUE(keyboard->isKeyDown(62));
}

namespace {

// The smallest plug-in the editor accepts: it offers the recording queue as a component and leaves
// the remaining entry points empty.
struct QueuePlugin : orbPlugin::CPlugin {
    explicit QueuePlugin(RecordingQueue* q) {
        // Must equal the id RecordingQueue passes to its base class, since the MIDI interface is
        // offered under it.
        int id = 4;
        addComponentAs(q, &id);
    }
    void idle() override {}
    void forwardToEditor() override {}
    bool setChunk(uint32_t, const char*, int) override { return false; }
    char* getChunk(uint32_t, int*) override { return nullptr; }
    uint8_t isStateIncompatible() override { return 0; }
};

const PageRegistration keyboardPage("KeyboardTestPage", [](QWidget* parent) -> Page* {
    auto* page = new Page(parent, "KeyboardTestPage");
    page->resize(600, 200);
    // The page is the keyboard's parent and deletes it, so a page change destroys the old keyboard
    // together with its page.
    lumora::test::productKeyboard(page).release();
    return page;
});

} // namespace

TEST(EditorKeyboard, MadeOnAttachDroppedOnDetachAndRebuiltOnReattach) {
    lumora::test::GuiAppFirst app;
    lumora::test::addKeyImages();
    // Declared before the plug-in and the editor, so it is destroyed after both of them.
    RecordingQueue queue;
    QueuePlugin plugin(&queue);
    orb::Node root;
    CTesseraGUI editor(&plugin, &root);
    editor.resize(600, 200);
    editor.controller()->addAction("Keys", new CreatePageAction(editor.controller(), "KeyboardTestPage"));
    editor.controller()->triggerAction("Keys");
    // The page with its keyboard is already open, yet there is no controller: opening a page does
    // not make one, attaching does.
    EXPECT_EQ(editor.keyboardController(), nullptr);

    // The second round shows that a controller made after a detach works like the first, with one
    // message per gesture.
    for (int cycle = 0; cycle < 2; ++cycle) {
        editor.attachToWindow(nullptr, 0, 0);
        ASSERT_NE(editor.keyboardController(), nullptr) << cycle;
        auto* keyboard = editor.findChild<kxKeyboardDisplay*>();
        ASSERT_TRUE(keyboard);
        mouse(keyboard, QEvent::MouseButtonPress, kKey60);
        mouse(keyboard, QEvent::MouseButtonRelease, kKey60);
        EXPECT_EQ(queue.take(), (std::vector<Message>{{0x90, 0x3C, 101}, {0x80, 0x3C, 0x40}})) << cycle;
        // A page change hands the new page's keyboard over, once.
        editor.controller()->triggerAction("Keys");
        // Looked up again because the action built a new page and the earlier pointer belongs to
        // the old one. The controller must list the new keyboard alone.
        keyboard = editor.findChild<kxKeyboardDisplay*>();
        ASSERT_TRUE(keyboard);
        EXPECT_EQ(editor.keyboardController()->keyboards(), QList<QObject*>{keyboard});
        editor.detachFromWindow();
        EXPECT_EQ(editor.keyboardController(), nullptr) << cycle;
    }
}

#include "CTesseraKeyboardControllerTest.moc"
