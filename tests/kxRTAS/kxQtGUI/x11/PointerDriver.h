#pragma once
// Driving the toolkit's widgets with the X pointer on a real X11 server: xdotool moves and
// presses it while the program's event loop runs, another client of the server tells whether
// some window holds the pointer, and every wait is for a condition. Without a display or xdotool
// the fixture skips its test.
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/PixelTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::test {

// The bound of every wait: it only ends a test that would otherwise hang, so it is generous for
// a loaded machine.
constexpr int kPointerWaitMs = 20000;

// Lets the program's event loop run until done() holds or ms have passed; answers done().
inline bool waitUntil(const std::function<bool()>& done, int ms = kPointerWaitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs xdotool with the words of commands while the event loop goes on; answers its exit code
// (-1 when it crashed or had to be stopped).
inline int xdotool(const QString& commands) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), commands.split(u' ', Qt::SkipEmptyParts));
    if (!waitUntil([&] { return tool.state() == QProcess::NotRunning; })) {
        tool.kill();
        tool.waitForFinished();
        return -1;
    }
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The xdotool command that moves the pointer to a point of the screen.
inline QString moveTo(QPoint global) {
    return QStringLiteral("mousemove %1 %2 ").arg(global.x()).arg(global.y());
}

// Another client of the X server, which asks whether some window holds the pointer (the grab
// of a press, a popup's grab) without ever taking it: the server refuses a grab to a client while
// another holds the pointer before it looks at the window, and the window this client asks for is
// never mapped, so a free pointer is refused for that instead.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        unmapped_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, unmapped_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_flush(connection_);
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool ok() const { return unmapped_ != 0; }

    // Whether another client holds the pointer.
    bool pointerHeldElsewhere() {
        auto* reply = xcb_grab_pointer_reply(connection_,
                                             xcb_grab_pointer(connection_, 0, unmapped_, 0, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                              XCB_CURRENT_TIME),
                                             nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) // not expected: let it go at once
            xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
        std::free(reply);
        return held;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t unmapped_ = 0;
};

// A top-level window of the program with a fake parameter host published on it, the pointer
// parked in the screen's corner and the other client.
class PointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "no X11 display or no xdotool (both are needed to drive the pointer)";
        // The widgets paint without OpenGL: the GL driver would keep allocations until it unloads.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        qputenv("QT_QPA_PLATFORM", "xcb");
        guiApp();
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
        // Every widget a native window of its own, as in the editor.
        kxApplication::initCommonFoldersAndNativeFilter();
        other_ = std::make_unique<OtherClient>();
        ASSERT_TRUE(other_->ok());
        ASSERT_EQ(xdotool(QStringLiteral("mousemove 2 2")), 0);
        top_ = std::make_unique<QWidget>();
        host.publishOn(top_.get());
    }
    void TearDown() override {
        if (top_)
            xdotool(QStringLiteral("mouseup 1 mousemove 2 2"));
        top_.reset();
    }

    // Shows the window at (x, y) of the screen, w x h, and waits until the server shows it.
    void showWindow(int x, int y, int w, int h) {
        top_->setGeometry(x, y, w, h);
        top_->show();
        ASSERT_TRUE(waitUntil([&] { return top_->windowHandle() && top_->windowHandle()->isExposed(); }))
            << "the window was never shown";
    }
    // Moves the pointer onto widget point at and waits until the widget has seen it arrive.
    void hover(QWidget* w, QPoint at) {
        ASSERT_EQ(xdotool(moveTo(w->mapToGlobal(at))), 0);
        ASSERT_TRUE(waitUntil([&] { return w->underMouse(); })) << "the pointer never reached the widget";
    }
    bool logEndsWith(const std::string& entry) const { return !host.log.empty() && host.log.back() == entry; }

    FakeHost host;
    std::unique_ptr<QWidget> top_;
    std::unique_ptr<OtherClient> other_;
};

} // namespace lumora::test
