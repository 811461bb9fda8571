// The editor embedded into a host window on a real X11 server (run under a virtual frame
// buffer): the test makes a plain X11 window as the host's, loads the test plug-in library
// through the host program's code, opens the editor in that window and grabs what the window
// shows. Without an X11 display every test is skipped.
#include <gtest/gtest.h>

#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "tests/kxRTAS/orbAAXWrapper/fixtures/TestEditorPage.h"
#include "tools/host/PluginHost.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QThread>
#include <QWindow>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using lumora::host::PluginInstance;
using lumora::host::PluginLibrary;

namespace {

// Checks an embedded editor from the outside, by reading back the pixels and stacking order of
// plain X11 windows. X11Host plays the host on its own connection to the server, while the fixture
// loads the plug-in library, creates an instance and opens the editor in one of those windows. The
// editor's events run as the instance is ticked, so a test ticks or calls waitForColour before it
// looks. Widgets are found through QApplication, as plug-in and test share one process and one Qt.
const std::string kTestPlugin = std::string(LUMORA_BINARY_DIR) + "/lumora_test_plugin.so";
constexpr int kEditorWidth = lumora::test::kTestEditorWidth, kEditorHeight = lumora::test::kTestEditorHeight;
// The top byte is masked off because grab() leaves it 0 in its pixels; with it set, no comparison
// could succeed.
constexpr uint32_t kPageColour = lumora::test::kTestPageColour & 0xFFFFFF;
constexpr uint32_t kHostColour = 0x000000;
constexpr int kHostWidth = 400, kHostHeight = 300;

// A connection to the X server and the plain windows the test makes as the host's.
class X11Host {
public:
    // xcb_connect does not return null on failure, so the error has to be asked for. screen_ then
    // stays null, which is what ok() reports.
    X11Host() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    // The windows go while the connection is still open. A failed connection has an empty list,
    // but it still needs the disconnect to free its memory.
    ~X11Host() {
        for (xcb_window_t w : windows_)
            xcb_destroy_window(connection_, w);
        xcb_disconnect(connection_);
    }
    bool ok() const { return screen_ != nullptr; }

    xcb_window_t makeWindow(int x, int y, int width, int height, uint32_t colour) {
        const xcb_window_t w = xcb_generate_id(connection_);
        const uint32_t values[] = {colour};
        // The background pixel makes the server itself paint every area no child window covers.
        // The probes outside the editor and the check after closing it rely on that. A new window
        // is also placed on top of its siblings.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(x), int16_t(y),
                          uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(connection_, w);
        // xcb only queues requests. Without the flush the id could reach Qt, which has its own
        // connection, before the server knows the window.
        xcb_flush(connection_);
        windows_.push_back(w);
        return w;
    }

    // The window's pixels as 0xRRGGBB, row by row; empty when the grab fails.
    std::vector<uint32_t> grab(xcb_window_t w, int width, int height) {
        xcb_flush(connection_);
        // An image taken from a window includes its visible child windows, so the embedded editor
        // appears in it. If the server refuses the request, the reply is null and the result stays
        // empty.
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        std::vector<uint32_t> pixels;
        // The loop below reads four bytes per pixel, so other depths and short replies are turned
        // away. A full grab of 400 by 300 needs 480000 bytes.
        if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= width * height * 4) {
            const uint8_t* data = xcb_get_image_data(reply);
            pixels.resize(size_t(width) * size_t(height));
            // Each pixel is stored as blue, green, red and one unused byte: 10 20 30 00 in hex
            // becomes 0x302010.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16;
        }
        free(reply);
        return pixels;
    }

    // The root's children from the bottom of the stack to the top.
    std::vector<xcb_window_t> stack() {
        std::vector<xcb_window_t> order;
        auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
        if (reply) {
            const xcb_window_t* children = xcb_query_tree_children(reply);
            // The children lie inside the reply's own memory, so they are copied out before it is
            // freed.
            order.assign(children, children + xcb_query_tree_children_length(reply));
        }
        free(reply);
        return order;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> windows_;
};

// Counts hidden widgets and children as well, so an editor tree left behind is noticed even when
// nothing of it shows.
int widgetsNamed(const char* name) {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        n += w->objectName() == QLatin1String(name);
    return n;
}

// An embedded frame has an X11 parent but no parent widget, so Qt still lists it as top-level.
// Null when no editor is open.
QWidget* editorWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("MainFrame"))
            return w;
    return nullptr;
}

class Embedding : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X11 display";
        // Qt picks its platform when the application object is created, so this has to come before
        // the plug-in is loaded and started.
        qputenv("QT_QPA_PLATFORM", "xcb");
        host_ = std::make_unique<X11Host>();
        if (!host_->ok())
            GTEST_SKIP() << "no connection to the X11 display";
        std::string error;
        library_ = PluginLibrary::load(kTestPlugin, &error);
        ASSERT_TRUE(library_) << error;
        instance_ = PluginInstance::create(*library_, AAX_eStemFormat_Stereo, 48000.0, &error);
        ASSERT_TRUE(instance_) << error;
    }
    void TearDown() override {
        // The instance runs code from the library, so it has to be gone before the library is.
        // After a skipped set-up both pointers are null and the resets do nothing.
        instance_.reset();
        library_.reset();
    }

    // Ticks until the window shows the page colour at (x, y), at most two seconds.
    bool waitForColour(xcb_window_t w, int x, int y, uint32_t colour) {
        // Stands for a failed grab. It can never equal a real pixel, whose top byte is 0.
        uint32_t seen = 0xFFFFFFFF;
        for (int i = 0; i < 40; ++i) {
            // Each round runs the editor's timers and events, then lets the same span of real time
            // pass before looking, so the wait ends as soon as the colour shows.
            instance_->tick(PluginInstance::kIdleTickMs);
            QThread::msleep(PluginInstance::kIdleTickMs);
            const std::vector<uint32_t> p = host_->grab(w, kHostWidth, kHostHeight);
            // Rows are kHostWidth pixels long, so (100, 100) is at 100 * 400 + 100 = 40100. The
            // window passed in must therefore have the host size.
            seen = p.empty() ? 0xFFFFFFFF : p[size_t(y) * kHostWidth + size_t(x)];
            if (seen == colour)
                return true;
        }
        std::printf("pixel (%d, %d) is %06x, not %06x\n", x, y, seen, colour);
        return false;
    }

    std::unique_ptr<X11Host> host_;
    std::unique_ptr<PluginLibrary> library_;
    std::unique_ptr<PluginInstance> instance_;
};

TEST_F(Embedding, TheEditorAppearsInsideTheHostWindowAtItsSize) {
    const xcb_window_t window = host_->makeWindow(0, 0, kHostWidth, kHostHeight, kHostColour);
    std::string error;
    ASSERT_TRUE(instance_->openEditor(window, &error)) << error;
    int width = 0, height = 0;
    ASSERT_TRUE(instance_->editorSize(&width, &height));
    EXPECT_EQ(width, kEditorWidth);
    EXPECT_EQ(height, kEditorHeight);
    EXPECT_EQ(int(instance_->viewContainer().size.horz), kEditorWidth);
    // The pixels are grabbed only once the page has been painted; an earlier image could still
    // show the bare host window.
    ASSERT_TRUE(waitForColour(window, 100, 100, kPageColour));

    const std::vector<uint32_t> p = host_->grab(window, kHostWidth, kHostHeight);
    ASSERT_FALSE(p.empty());
    auto at = [&](int x, int y) { return p[size_t(y) * kHostWidth + size_t(x)]; };
    struct Probe {
        int x, y;
        uint32_t colour;
    } probes[] = {
        {0, 0, kPageColour},                                  // the editor's origin is the window's
        {lumora::test::kTestPageMark.x() + 5, lumora::test::kTestPageMark.y() + 5, 0xFFFFFF}, // the mark
        {kEditorWidth - 1, kEditorHeight - 1, kPageColour},   // its last pixel
        {kEditorWidth, 10, kHostColour},                      // right of the editor: the host's
        {10, kEditorHeight, kHostColour},                     // below it
        {kHostWidth - 1, kHostHeight - 1, kHostColour},
    };
    // The probes lie on both sides of each edge: column kEditorWidth - 1 must be the page and
    // column kEditorWidth the host, so an editor one pixel too wide or too narrow fails.
    for (const Probe& probe : probes)
        EXPECT_EQ(at(probe.x, probe.y), probe.colour) << probe.x << "," << probe.y;

    instance_->closeEditor();
    // With the editor's window gone, the server fills the area with the host window's background
    // again.
    ASSERT_TRUE(waitForColour(window, 100, 100, kHostColour));
}

TEST_F(Embedding, HundredDetachAttachCyclesLeaveOneEditorTreeThatStillShows) {
    const xcb_window_t window = host_->makeWindow(0, 0, kHostWidth, kHostHeight, kHostColour);
    std::string error;
    ASSERT_TRUE(instance_->openEditor(window, &error)) << error;
    // The counts are taken after a tick, the same state in which each cycle ends, so that
    // first-time set-up does not distort the comparison.
    instance_->tick(PluginInstance::kIdleTickMs);
    const int widgets = QApplication::allWidgets().size();
    const int windows = QGuiApplication::allWindows().size();
    for (int i = 0; i < 100; ++i) {
        instance_->closeEditor();
        instance_->tick(PluginInstance::kIdleTickMs);
        ASSERT_TRUE(instance_->openEditor(window, &error)) << error;
        instance_->tick(PluginInstance::kIdleTickMs);
    }
    EXPECT_EQ(widgetsNamed("MainFrame"), 1);
    EXPECT_EQ(widgetsNamed("TestPage"), 1);
    // A single widget left behind per cycle would raise this count by 100.
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(QGuiApplication::allWindows().size(), windows);
    EXPECT_TRUE(waitForColour(window, 100, 100, kPageColour));
}

TEST_F(Embedding, APressInTheEditorBringsTheHostWindowForward) {
    const xcb_window_t window = host_->makeWindow(0, 0, kHostWidth, kHostHeight, kHostColour);
    std::string error;
    ASSERT_TRUE(instance_->openEditor(window, &error)) << error;
    ASSERT_TRUE(waitForColour(window, 100, 100, kPageColour));
    // Made later, so it starts above the first window, and it is offset by 50 pixels so that the
    // two overlap.
    const xcb_window_t other = host_->makeWindow(50, 50, kHostWidth, kHostHeight, 0x808080);
    instance_->tick(PluginInstance::kIdleTickMs);
    auto above = [&](xcb_window_t a, xcb_window_t b) {
        const std::vector<xcb_window_t> s = host_->stack();
        const auto ia = std::find(s.begin(), s.end(), a), ib = std::find(s.begin(), s.end(), b);
        // Later in the list means higher in the stack. Both windows must be found, since two
        // missing ones would otherwise compare as equal ends. The list is fetched anew on each
        // call, so the same check works before and after the press.
        return ia != s.end() && ib != s.end() && ia > ib;
    };
    ASSERT_TRUE(above(other, window));

    QWidget* editor = editorWidget();
    ASSERT_TRUE(editor);
    QWidget* target = editor->childAt(100, 100);
    ASSERT_TRUE(target);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Delivered straight to the widget without passing through the X server, so raising the host
    // window has to come from the editor's own handling of the press.
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    instance_->tick(PluginInstance::kIdleTickMs);
    EXPECT_TRUE(above(window, other));
}

TEST_F(Embedding, WhileAModalDialogIsOpenPressesOnHostWindowsAreSwallowed) {
    const xcb_window_t window = host_->makeWindow(0, 0, kHostWidth, kHostHeight, kHostColour);
    std::string error;
    ASSERT_TRUE(instance_->openEditor(window, &error)) << error;
    instance_->tick(PluginInstance::kIdleTickMs);
    QWidget* editor = editorWidget();
    ASSERT_TRUE(editor);

    // The filter is called directly with a hand-made event in which only the type and the window
    // are filled in; the rest stays zero.
    xcb_button_press_event_t press{};
    press.response_type = XCB_BUTTON_PRESS;
    press.event = window;
    long result = 0;
    auto& filter = kxAppNativeEventFilter::instance();
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &press, &result)); // no dialog open

    // Lives on the stack although the editor is its parent. It is destroyed at the end of the
    // test, before TearDown removes the editor, which would otherwise try to delete it.
    QDialog dialog(editor);
    dialog.setModal(true);
    dialog.show();
    instance_->tick(PluginInstance::kIdleTickMs);
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_TRUE(filter.nativeEventFilter("xcb_generic_event_t", &press, &result));
    EXPECT_EQ(result, 1);
    // Same event, different window: the swallowing depends on where the press lands and not merely
    // on a dialog being open.
    press.event = xcb_window_t(dialog.winId()); // the dialog's own window takes its clicks
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &press, &result));
    dialog.hide();
}

} // namespace
