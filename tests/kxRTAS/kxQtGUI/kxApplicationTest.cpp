/*
 * Checks which events the application object lets through to widgets, where its log output goes,
 * how it sets up the common folders, and how the pixmap cache stores entries. Synthetic Qt events
 * go through QCoreApplication::sendEvent(), so they pass the application before a Probe widget
 * records what arrives; the native filter is called directly with hand-built xcb events. The
 * application object, tooltip switch, folder strings, debug sink and cache are shared by the whole
 * process, so what one test leaves there is seen by the next. Tests that make widgets call app()
 * first, as Qt requires.
 */
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxPixmap.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <xcb/xcb.h>

#include <string>

// One process-wide application object, whatever the order of the tests.
static kxApplication* app() {
    // The static runs createIfNone() once and keeps its result. If another test had already made
    // the application, that result is null and the existing object is used instead, or null if it
    // is of another class.
    static kxApplication* created = kxApplication::createIfNone();
    return created ? created : qobject_cast<kxApplication*>(QCoreApplication::instance());
}

TEST(kxApplication, WorksHeadlessAndNeverCreatesASecondObject) {
    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(QCoreApplication::instance(), app());
    // A second call answers null instead of the existing object, which is why app() remembers the
    // first result.
    EXPECT_EQ(kxApplication::createIfNone(), nullptr);
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{"Example"});
    // Widgets can be made without a display.
    QWidget w;
    w.resize(20, 10);
    EXPECT_EQ(w.width(), 20);
}

TEST(kxApplication, CommonFoldersFollowTheFolderRoot) {
    app();
    qputenv("LUMORA_FOLDERS_ROOT", "/tmp/lumora-folders");
    kxApplication::initCommonFoldersAndNativeFilter();
    // The variable is needed only during the call above: the resulting paths stay in static
    // members, so removing it keeps the override from later code without changing what is checked
    // below.
    qunsetenv("LUMORA_FOLDERS_ROOT");
    EXPECT_EQ(kxApplication::commonBinFolder, "/tmp/lumora-folders/Programs/Orbisonic/Common/bin/");
    EXPECT_EQ(kxApplication::commonContentFolder, "/tmp/lumora-folders/CommonData/Orbisonic/Common/Content/");
}

// The press log and Qt's note on embedded dialogs go to the debugger channel only: a plug-in's
// host and a pipeline that reads our output never see them.
TEST(kxApplication, ToolkitNoiseIsLoggedOnTheDebugChannelOnly) {
    app();
    std::string debug;
    // The lambda captures nothing so that it can serve as a plain function pointer; the string to
    // append to travels through the context argument.
    platform::setDebugOutputSink([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &debug);
    testing::internal::CaptureStdout();
    {
        QWidget w;
        w.setObjectName("pressed");
        w.resize(20, 10);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &press);
    }
    // Qt's note on an embedded editor's dialogs joins them; other messages go on as before.
    testing::internal::CaptureStderr();
    qWarning("QWidgetWindow(0x1) must be a top level window.");
    // The counterpart to the line above: it must still reach stderr, which shows that one message
    // is diverted and not every warning.
    qWarning("another warning");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("top level window"), std::string::npos) << err;
    EXPECT_NE(err.find("another warning"), std::string::npos) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    // The sink holds a pointer to the local string, so it is removed before the test returns. No
    // ASSERT stands between setting and clearing it, so no early return can skip this.
    platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_NE(debug.find("got MouseButtonPress event for pressed"), std::string::npos) << debug;
    EXPECT_NE(debug.find("must be a top level window."), std::string::npos) << debug;
}

TEST(kxPixmapCache, KeepsKeysSortedAndReservesWithoutChangingEntries) {
    kxPixmapCache& cache = kxPixmapCache::instance();
    // The exact size check below needs an empty cache, and other tests may have left entries in
    // the shared one.
    cache.clear();
    cache.insert("png/b.png") = kxPixmap(QImage(2, 2, QImage::Format_ARGB32_Premultiplied));
    // Inserted after b to exercise the sorting, and left unassigned, so the entry exists but holds
    // a null image.
    cache.insert("png/a.png");
    cache.reserve(1024);
    EXPECT_GE(cache.capacity(), 1024);
    EXPECT_EQ(cache.size(), 2);
    ASSERT_NE(cache.find("png/b.png"), nullptr);
    EXPECT_EQ(cache.find("png/b.png")->width(), 2);
    EXPECT_TRUE(cache.find("png/a.png")->isNull());
    EXPECT_EQ(cache.find("png/B.png"), nullptr);
    // A missing resource gives a null image.
    EXPECT_TRUE(kxPixmap("png/none.png").isNull());
    cache.clear();
}

namespace {
// Records what reaches it.
struct Probe : QWidget {
    QStringList seen;
    // Notes the event before passing it on, so an entry in seen proves that the application let it
    // through, whatever QWidget then does with it.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip)
            seen << "tooltip";
        if (e->type() == QEvent::KeyPress)
            seen << "key";
        if (e->type() == QEvent::MouseButtonPress)
            seen << "press";
        return QWidget::event(e);
    }
};
} // namespace

TEST(kxApplication, TooltipsArriveOnlyWhenAllowed) {
    app();
    Probe w;
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    kxApplication::setTooltipsAllowed(false);
    QCoreApplication::sendEvent(&w, &tip);
    EXPECT_TRUE(w.seen.isEmpty());
    kxApplication::setTooltipsAllowed(true);
    QCoreApplication::sendEvent(&w, &tip);
    EXPECT_EQ(w.seen, QStringList{"tooltip"});
}

TEST(kxApplication, RepeatedArrowKeysAreDroppedAndStrayKeysReachNoWidget) {
    app();
    Probe w;
    w.setFocusPolicy(Qt::StrongFocus);
    w.show();
    w.activateWindow();
    w.setFocus();
    QCoreApplication::processEvents();
    // Key delivery depends on focus, which some platforms never grant; without it the counts below
    // would say nothing about the filter.
    if (QApplication::focusWidget() != &w)
        GTEST_SKIP() << "the platform gives no focus";
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &up);
    QCoreApplication::sendEvent(&w, &up); // within 10 ms: a duplicate
    EXPECT_EQ(w.seen.count("key"), 1);
    w.hide();
    w.clearFocus();
    QApplication::setActiveWindow(nullptr);
    // A different key, so it cannot pass for a repeat of Up; it is refused because no widget has
    // the focus any more.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(QCoreApplication::sendEvent(&w, &other));
    EXPECT_EQ(w.seen.count("key"), 1);
}

TEST(kxApplication, ControlClickAsksForAutomationAtTheRelease) {
    kxApplication* a = app();
    Probe w;
    w.resize(50, 50);
    QList<QPoint> requests;
    // Scoped to w: later tests' clicks must not reach this test's locals.
    QObject::connect(a, &kxApplication::requestAutomationAt, &w, [&](QWidget* target, QPoint pos) {
        EXPECT_EQ(target, &w);
        requests << pos;
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), Qt::LeftButton, Qt::LeftButton,
                      Qt::ControlModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(7, 8), Qt::LeftButton, Qt::NoButton,
                        Qt::ControlModifier);
    QCoreApplication::sendEvent(&w, &press);
    EXPECT_EQ(w.seen, QStringList{"press"}); // delivered: the host did not claim the click
    QCoreApplication::sendEvent(&w, &release);
    // Exactly one request, carrying the release position (7, 8) and not the press position (5, 6).
    EXPECT_EQ(requests, QList<QPoint>{QPoint(7, 8)});

    // With Alt held as well the control never sees the press.
    w.seen.clear();
    QMouseEvent altPress(QEvent::MouseButtonPress, QPointF(5, 6), Qt::LeftButton, Qt::LeftButton,
                         Qt::ControlModifier | Qt::AltModifier);
    QCoreApplication::sendEvent(&w, &altPress);
    EXPECT_TRUE(w.seen.isEmpty());
}

TEST(kxApplication, WhileADialogIsModalOnlyButtonEventsOfForeignWindowsAreSwallowed) {
    app();
    QWidget editor;
    editor.resize(100, 60);
    editor.show();
    QDialog dialog(&editor);
    dialog.setModal(true);
    auto& filter = kxAppNativeEventFilter::instance();
    const uint32_t foreign = 0x00E00001; // no window of this process
    // Apart from its description, each row differs from the first in a single field, so a failure
    // points at the condition that broke.
    struct Case {
        const char* what;
        QByteArray eventType;
        uint8_t response;
        bool ownWindow, modal, swallowed;
    } cases[] = {
        {"press on a host window", "xcb_generic_event_t", XCB_BUTTON_PRESS, false, true, true},
        {"release on a host window", "xcb_generic_event_t", XCB_BUTTON_RELEASE, false, true, true},
        {"sent press (high bit)", "xcb_generic_event_t", XCB_BUTTON_PRESS | 0x80, false, true, true},
        {"motion on a host window", "xcb_generic_event_t", XCB_MOTION_NOTIFY, false, true, false},
        {"key on a host window", "xcb_generic_event_t", XCB_KEY_PRESS, false, true, false},
        {"press on the dialog", "xcb_generic_event_t", XCB_BUTTON_PRESS, true, true, false},
        {"press without a modal dialog", "xcb_generic_event_t", XCB_BUTTON_PRESS, false, false, false},
        {"another window system", "windows_generic_MSG", XCB_BUTTON_PRESS, false, true, false},
    };
    for (const Case& c : cases) {
        c.modal ? dialog.show() : dialog.hide();
        ASSERT_EQ(QApplication::activeModalWidget() == &dialog, c.modal) << c.what;
        // One struct serves the motion and key rows too, because xcb places the response type and
        // the event window at the same offsets in all three.
        xcb_button_press_event_t event{};
        event.response_type = c.response;
        event.event = c.ownWindow ? xcb_window_t(dialog.winId()) : foreign;
        // Starts at 0 for each row, so the 1 from a swallowed event cannot leak into the next
        // check.
        long result = 0;
        EXPECT_EQ(filter.nativeEventFilter(c.eventType, &event, &result), c.swallowed) << c.what;
        EXPECT_EQ(result, c.swallowed ? 1 : 0) << c.what;
    }
    dialog.hide();
}
