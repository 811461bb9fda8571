// The editor shell: its frame and binding, the editor state as the host stores it (including a
// restore from another thread), attach and detach with the floating widgets, the incompatible-
// settings page, the tooltip setting and the plug-in object's last step.
#include "shell/gui/CTesseraGUI.h"

#include "kxRTAS/kxQtGUI/TargetBinder.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/CTesseraPlugin.h"
#include "shell/ShowAlertAction.h"
#include "shell/gui/CTesseraController.h"
#include "shell/gui/Dispatcher.h"

#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeLine>
#include <QVBoxLayout>
#include <QWindow>
#include <QtEndian>

#include <atomic>
#include <thread>

namespace {

using lumora::test::waitFor;

// A page with a caption and a one-number state.
class CaptionPage : public Page {
public:
    // The caption colour matters to the rendering test: its green of 223 and red of 155 pass that
    // test's limits of 150 and 100, while the black background passes neither.
    explicit CaptionPage(QWidget* parent, const QString& caption) : Page(parent) {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet("color: rgb(155,223,17); background: black; font-size: 18px;");
        layout->addWidget(label);
        setMinimumSize(200, 90);
    }
    // Writes exactly four bytes. The qint32 cast fixes the width, so restoreState() must read the
    // same type.
    bool saveState(QDataStream& s) override {
        s << qint32(number);
        return true;
    }
    // On a short stream QDataStream sets n to 0, so number becomes 0 as well. The caller learns of
    // the failure only from the status returned here.
    bool restoreState(QDataStream& s) override {
        qint32 n = 0;
        s >> n;
        number = n;
        return s.status() == QDataStream::Ok;
    }
    int number = 0;
};

// These registrations are namespace-scope objects, so the page factories are known before the
// first test body runs. Actions refer to a page by the string given here, which differs from the
// action's own name: action "PlayPage" creates page "GuiPlayPage".
const PageRegistration kPlay("GuiPlayPage", [](QWidget* p) -> Page* { return new CaptionPage(p, "Play"); });
const PageRegistration kSetup("GuiSetupPage",
                              [](QWidget* p) -> Page* { return new CaptionPage(p, "Setup"); });
// Registered under the editor's own constant because the editor already has an action for this
// page. The fixture therefore adds none.
const PageRegistration kIncompatible(CTesseraGUI::kIncompatiblePage,
                                     [](QWidget* p) -> Page* { return new CaptionPage(p, "Incompatible"); });

// Each test gets a fresh editor without a plug-in (the null first argument) and with no page open.
// A test opens pages by triggering the two actions that SetUp() adds.
class EditorTest : public testing::Test {
protected:
    // SetupPage is a toggle, so a second trigger leaves the page. The default is given by action
    // name, not page name, and it is the page the editor goes to when it leaves the
    // incompatible-settings page.
    void SetUp() override {
        auto* c = editor.controller();
        c->addAction("PlayPage", new CreatePageAction(c, "GuiPlayPage"));
        c->addAction("SetupPage", new TogglePageAction(c, "GuiSetupPage"));
        c->setDefaultPageName("PlayPage");
    }
    // Runs even when an ASSERT ended the test early, so no test leaves an attached editor behind.
    // Tests that have already detached are fine too, since a second detach changes nothing.
    void TearDown() override { editor.detachFromWindow(); }
    // Null when no page is open or when the page is of another class, so a test that may meet
    // either case asserts on it first.
    CaptionPage* page() { return dynamic_cast<CaptionPage*>(editor.controller()->currentPage()); }
    // Copies the bytes out, so the result stays valid whatever the editor does with its own buffer
    // on a later saveState() or page change. A null answer becomes an empty array.
    QByteArray saved() {
        int size = -1;
        const void* data = editor.saveState(&size);
        return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
    }

    // The order of these members matters. The application object must exist before any widget, and
    // root must outlive the editor that was given its address; destruction runs in reverse.
    lumora::test::GuiAppFirst app;
    orb::Node root;
    CTesseraGUI editor{nullptr, &root};
};

TEST_F(EditorTest, FrameBindingAndControllerAreBuilt) {
    EXPECT_EQ(editor.objectName(), "MainFrame");
    ASSERT_NE(editor.findChild<QWidget*>("MainBg"), nullptr);
    EXPECT_EQ(editor.pluginFrame()->objectName(), "PluginFrame");
    EXPECT_EQ(editor.pluginFrame()->parentWidget()->objectName(), "MainBg");
    // The lookup starts at the plug-in frame, which is where controls on a page would start
    // theirs. The cast converts to the binder base so that both sides compare as the same pointer
    // type.
    EXPECT_EQ(findDispatcher(editor.pluginFrame()), static_cast<TargetBinder*>(editor.dispatcher()));
    EXPECT_FALSE(editor.pluginFrame()->property("router").isValid()); // no Router without a plug-in
    EXPECT_EQ(editor.controller()->getName(), "TS_Controller");
    EXPECT_NE(editor.controller()->action(CTesseraGUI::kIncompatiblePage), nullptr);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.queryInterface(&orbPlugin::IRTASGUIInterface::kInterfaceId), &editor);
    // Without a Router the host entry points do nothing.
    editor.setParameterFromHost(0, 0.5f);
    // These calls only have to return without touching a missing Router. The query after them has
    // a result to check: -1 for a point with no parameter.
    editor.setAutomationLight(0, 1);
    EXPECT_EQ(editor.hostParameterAt(1, 1), -1);
}

TEST_F(EditorTest, SizeIsReportedInDevicePixelsAndAttachShowsTopLevel) {
    editor.resize(300, 120);
    int w = 0, h = 0;
    editor.getSize(&w, &h);
    // getSize() answers in device pixels while resize() takes logical ones: at a ratio of 2, a
    // width of 300 is reported as 600.
    EXPECT_EQ(w, 300 * editor.devicePixelRatio());
    EXPECT_EQ(h, 120 * editor.devicePixelRatio());
    // With no host window to go into, the editor becomes a top-level window of its own.
    editor.attachToWindow(nullptr, 0, 0);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(editor.attached());
    editor.detachFromWindow();
    EXPECT_FALSE(editor.isVisible());
    editor.detachFromWindow(); // a second detach changes nothing
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(EditorTest, StateStartsWithOpenerAndRestoresPageUnlessPreset) {
    // Starts at -1 so that the check below proves saveState() wrote 0 itself, even though it
    // returned null.
    int size = -1;
    EXPECT_EQ(editor.saveState(&size), nullptr); // no page open: no data
    EXPECT_EQ(size, 0);

    editor.controller()->triggerAction("PlayPage");
    // The two pages get different numbers, 5 and 9, so bytes handed to the wrong page would show
    // up at the end.
    page()->number = 5;
    editor.controller()->triggerAction("SetupPage");
    page()->number = 9;
    const QByteArray state = saved();
    // Stops the test here if the length field is incomplete, because the next check reads four
    // bytes straight from the buffer.
    ASSERT_GE(state.size(), 4);
    const QString opener = "SetupPage";
    // The state opens with the name of the action that opened the page, in QDataStream's string
    // format: a big-endian byte count, then UTF-16. "SetupPage" has 9 characters, so the count is
    // 18.
    EXPECT_EQ(qFromBigEndian<quint32>(state.constData()), quint32(opener.size() * 2));
    QByteArray utf16;
    // Builds the expected text high byte first: 'S' is U+0053 and becomes 00 53.
    for (QChar ch : opener) {
        utf16 += char(ch.unicode() >> 8);
        utf16 += char(ch.unicode() & 0xFF);
    }
    EXPECT_EQ(state.mid(4, utf16.size()), utf16);

    // Moves away from the saved page so that the two restores differ visibly. The last argument
    // marks a preset: with true the page on show stays, with false the saved one opens.
    editor.controller()->triggerAction("PlayPage");
    EXPECT_TRUE(editor.restoreState(state.constData(), state.size(), true));
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiPlayPage"); // a preset keeps the page
    EXPECT_TRUE(editor.restoreState(state.constData(), state.size(), false));
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiSetupPage");
    // The page gets its bytes back when it is created again.
    editor.controller()->triggerAction("SetupPage");
    // The trigger before this one closed the page, since the action is a toggle. This one builds a
    // new CaptionPage whose number starts at 0, so a 9 can only come from the stored bytes.
    editor.controller()->triggerAction("SetupPage");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(page()->number, 9);

    // Damaged and truncated states answer false and leave the editor as it was.
    const auto before = editor.controller()->pageStates();
    // The cuts fall in different places: 1 and 3 bytes end inside the four-byte length, 7 ends
    // three bytes into the 18-byte name, and the last one lacks only the final byte.
    for (int n : {1, 3, 7, int(state.size()) - 1}) {
        EXPECT_FALSE(editor.restoreState(state.constData(), n, false)) << n;
        EXPECT_EQ(editor.controller()->pageStates(), before) << n;
    }
    // A null pointer with a positive size, then a valid pointer with a negative size: both are
    // refused like damaged data.
    EXPECT_FALSE(editor.restoreState(nullptr, 12, false));
    EXPECT_FALSE(editor.restoreState(state.constData(), -1, false));
}

TEST_F(EditorTest, RestoreFromAnotherThreadWaitsForTheIdlePump) {
    editor.controller()->triggerAction("SetupPage");
    const QByteArray state = saved();
    editor.controller()->triggerAction("PlayPage");

    // -1 means no answer yet, 0 and 1 are the two results. It is atomic because the host thread
    // writes it while this thread polls.
    std::atomic<int> answer{-1};
    std::thread host([&] { answer = editor.restoreState(state.constData(), state.size(), false) ? 1 : 0; });
    // Gives the host thread time to enter restoreState(). Nothing calls idle() meanwhile, so both
    // the answer and the page must be unchanged afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(answer, -1); // the host thread waits for the editor thread
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiPlayPage");
    // idle() on this thread is what carries out the waiting restore. The loop allows about two
    // seconds, 400 rounds of 5 ms, before it gives up.
    for (int i = 0; i < 400 && answer < 0; ++i) {
        editor.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiSetupPage");

    // From another thread the answer is true even for a state the restore refuses.
    answer = -1;
    // Three bytes is one of the lengths refused with false when called on the editor's own thread,
    // which makes the true below a property of the crossing and not of the data.
    const QByteArray broken = state.left(3);
    std::thread again(
        [&] { answer = editor.restoreState(broken.constData(), broken.size(), false) ? 1 : 0; });
    while (answer < 0) {
        editor.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    again.join();
    EXPECT_EQ(answer, 1);
}

TEST_F(EditorTest, IncompatibleSettingsPageOpensAndLeaves) {
    editor.controller()->triggerAction("SetupPage");
    // The argument says whether the settings are compatible again: true leaves the incompatible
    // page if it is on show, false opens it.
    editor.showIncompatibleSettingsPage(true); // another page on show: nothing
    // The page change arrives through the event loop, so checking at once would pass even if a
    // change were on its way.
    waitFor(30);
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiSetupPage");

    editor.showIncompatibleSettingsPage(false);
    // waitFor() returns as soon as the condition holds; 500 ms is only the limit.
    EXPECT_TRUE(waitFor(
        500, [&] { return editor.controller()->currentPageName() == CTesseraGUI::kIncompatiblePage; }));
    editor.showIncompatibleSettingsPage(true);
    EXPECT_TRUE(waitFor(500, [&] { return editor.controller()->currentPageName() == "GuiPlayPage"; }));
}

TEST_F(EditorTest, DetachHidesMenusAndTheEditorsFloatingWidgets) {
    editor.attachToWindow(nullptr, 0, 0);
    // The menu has no parent, so it is found as an open menu and not as a child of the editor.
    QMenu menu; // any top-level menu
    menu.addAction("item");
    // Qt::Tool makes this a window of its own although the editor is its parent. That parentage is
    // what separates it from the stranger below, which must stay open.
    auto* floating = new QWidget(&editor, Qt::Tool); // a floating window of the editor
    floating->show();
    QWidget stranger; // a window of someone else
    stranger.show();
    // popup() returns at once, unlike exec(), so the test can go on to detach while the menu is
    // open.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(menu.isVisible());
    ASSERT_TRUE(floating->isVisible());

    editor.detachFromWindow();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(floating->isVisible());
    EXPECT_TRUE(stranger.isVisible());
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(EditorTest, AttachDetachCyclesKeepOneWidgetTree) {
    editor.controller()->triggerAction("PlayPage");
    // Counted with the page open but before the first attach, so a widget that attaching creates
    // and detaching leaves behind would raise the later count.
    const int widgets = editor.findChildren<QWidget*>().size();
    for (int i = 0; i < 100; ++i) {
        editor.attachToWindow(nullptr, 0, 0);
        editor.idle();
        editor.detachFromWindow();
    }
    EXPECT_EQ(editor.findChildren<QWidget*>().size(), widgets);
    EXPECT_EQ(editor.controller()->currentPageName(), "GuiPlayPage");
}

TEST_F(EditorTest, RendersAttachedEditorWithItsPage) {
    editor.resize(240, 110);
    editor.controller()->triggerAction("SetupPage");
    editor.attachToWindow(nullptr, 0, 0);
    editor.idle();
    const QImage image = editor.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The picture is written to disk only when this variable names a directory; the checks run
    // either way.
    const QString out = QString::fromLocal8Bit(qgetenv("LUMORA_REVIEW_DIR"));
    if (!out.isEmpty())
        image.save(QDir(out).filePath("editor-shell.png"));
    // The page's caption colour is somewhere in the picture.
    bool green = false;
    // One matching pixel is enough, and both loops stop there. Looking for a colour instead of a
    // position keeps the test independent of font and layout.
    for (int y = 0; y < image.height() && !green; ++y)
        for (int x = 0; x < image.width() && !green; ++x)
            green = QColor(image.pixel(x, y)).green() > 150 && QColor(image.pixel(x, y)).red() > 100;
    EXPECT_TRUE(green);
}

namespace {

// A full-screen page that settles later than any fixed wait would allow: its fade takes 1.5 s
// after the blurred background arrives. It is red until then and green once settled.
class SlowFadePage : public FullScreenPage {
public:
    explicit SlowFadePage(QWidget* parent) : FullScreenPage(parent) {}
    // Both conditions are needed. The timeline is also not running before the background arrives,
    // so without blurred_ a page that has not begun its fade would count as settled.
    bool settled() const override { return blurred_ && fade_.state() == QTimeLine::NotRunning; }
    // The image itself is ignored; its arrival is what starts the fade. The timeline advances only
    // while events are processed, so whoever waits for settled() must keep the event loop running.
    void setBackground(QImage) override {
        blurred_ = true;
        fade_.start();
    }
    void setUnalteredBackground(QImage) override {}

protected:
    // The colour follows settled() at the moment of painting, so a picture taken too early comes
    // out red.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), settled() ? Qt::green : Qt::red); }

private:
    QTimeLine fade_{1500};
    bool blurred_ = false;
};

const PageRegistration kSlow("GuiSlowFadePage", [](QWidget* p) -> Page* { return new SlowFadePage(p); });

class SlowPageEditor : public CTesseraGUI {
public:
    using CTesseraGUI::CTesseraGUI;
    // Gives the action name, the same string that is passed to renderPage(), not the registered
    // page name.
    std::vector<std::string> imagePageNames() override { return {"SlowPage"}; }
};

} // namespace

TEST(EditorRender, AFullScreenPageIsTakenOnceItsBackgroundAndFadeHaveSettled) {
    lumora::test::GuiAppFirst app;
    orb::Node root;
    SlowPageEditor editor{nullptr, &root};
    editor.controller()->addAction("SlowPage", new CreatePageAction(editor.controller(), "GuiSlowFadePage"));
    editor.resize(240, 110);
    editor.attachToWindow(nullptr, 0, 0);
    std::vector<uint8_t> png;
    std::string error;
    // The page stays open after the call, which lets the test ask the live page whether it had
    // settled.
    ASSERT_TRUE(editor.renderPage("SlowPage", &png, nullptr, nullptr, &error)) << error;
    auto* page = qobject_cast<FullScreenPage*>(editor.controller()->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->settled());
    const QImage image = QImage::fromData(png.data(), int(png.size()), "PNG");
    ASSERT_FALSE(image.isNull());
    // The decoded PNG must be pure green at its centre. Red there would mean the picture was taken
    // before the 1.5 s fade ended.
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(Qt::green));
    editor.detachFromWindow();
}

TEST(EditorSettings, ShowTooltipsReadsUserThenSystemThenOn) {
    lumora::test::GuiAppFirst app;
    QTemporaryDir user, system;
    // Both scopes are pointed at temporary directories before any setting is read, so values on
    // the machine running the test do not decide the result.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, user.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system.path());
    QCoreApplication::setOrganizationName("LumoraTest");
    QCoreApplication::setApplicationName("TooltipTest");

    EXPECT_TRUE(readShowTooltipsSetting()); // no key anywhere
    EXPECT_TRUE(kxApplication::tooltipsAllowed());
    {
        // The inner scope matters: the QSettings destructor writes the value out, so the read that
        // follows can find it.
        QSettings s(QSettings::SystemScope, "LumoraTest", "TooltipTest");
        s.setValue("ShowTooltips", false);
    }
    EXPECT_FALSE(readShowTooltipsSetting());
    EXPECT_FALSE(kxApplication::tooltipsAllowed());
    writeShowTooltipsSetting(true); // the user's value wins over the system's
    // Checked before the setting is read again, so the write alone has to have switched the
    // application's flag.
    EXPECT_TRUE(kxApplication::tooltipsAllowed());
    EXPECT_TRUE(readShowTooltipsSetting());
    writeShowTooltipsSetting(false);
    EXPECT_FALSE(readShowTooltipsSetting());
    // The flag belongs to the whole process, so it goes back to on for the tests that run after
    // this one.
    kxApplication::setTooltipsAllowed(true);
}

// The plug-in object writes the last assignments through its editor when it goes away.
class CountingEditor : public CTesseraGUI {
public:
    using CTesseraGUI::CTesseraGUI;
    // Replaces the real saving, so the test only counts calls and writes no assignments.
    bool saveLastAssignments() override {
        ++saves;
        return true;
    }
    int saves = 0;
};

class PluginWithEditor : public CTesseraPlugin {
public:
    // The same object is installed for both editor arguments. The caller keeps ownership: the
    // test's editor is a local that outlives the plug-in.
    explicit PluginWithEditor(CountingEditor* editor) : CTesseraPlugin(nullptr, "LumoraMax") {
        installEditor(editor, editor);
    }
};

TEST(EditorPlugin, PluginEndWritesLastAssignments) {
    lumora::test::GuiAppFirst app;
    orb::Node root;
    CountingEditor editor(nullptr, &root);
    {
        // The plug-in lives in an inner scope so that its destructor runs while the editor still
        // exists and its counter can be read afterwards.
        PluginWithEditor plugin(&editor);
        EXPECT_EQ(editor.saves, 0);
    }
    EXPECT_EQ(editor.saves, 1);
}

} // namespace

// The shell's alert opens at a fixed place of the editor's screen, wherever the editor's window
// stands on it and whether or not a window is active.
TEST_F(EditorTest, TheAlertOpensLeftOfAndAboveTheCentreOfTheEditorsScreen) {
    editor.resize(240, 110);
    editor.attachToWindow(nullptr, 0, 0);
    // An off-centre spot, so an alert placed relative to the window instead of the screen would
    // miss the expected position.
    editor.move(17, 23);
    ASSERT_NE(editor.windowHandle(), nullptr);
    const QPoint centre = editor.windowHandle()->screen()->geometry().center();
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "an active editor" : "no active window");
        if (active)
            QApplication::setActiveWindow(&editor);
        else
            QApplication::setActiveWindow(nullptr);
        // The action is a temporary that is gone at the end of this statement, so the box has to
        // live on without it. It is then found by title among the top-level windows.
        ShowAlertAction("incompatible settings", "The settings are incompatible.").trigger();
        QWidget* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "incompatible settings" && w->isVisible())
                box = w;
        ASSERT_NE(box, nullptr);
        // On a 1920x1080 screen starting at 0,0, QRect::center() gives (959, 539), so the box
        // belongs at (809, 489).
        EXPECT_EQ(box->pos(), centre - QPoint(150, 50));
        box->close(); // deleted on close
        // Deferred deletes are not run by sending other posted events, so they are asked for by
        // type. The first round's box is then gone before the second looks for its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
