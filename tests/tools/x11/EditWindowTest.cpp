// `lumora edit` on a real X11 server (run under a virtual frame buffer): the program opens the
// product's editor in its own window; xdotool drags the master knob with the X pointer and opens
// the easy page (the window follows the editor's new size); the test closes the window as a
// window manager does (WM_DELETE_WINDOW), and the saved state carries the new master level; a
// take goes on while a modal dialog is open, and a close request then closes the dialog and the
// window. Without a display or xdotool the tests are skipped.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/tools/lumora";
const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";

std::string output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// What a window manager sends when the user closes a window.
void askToClose(uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = atom(c, "WM_PROTOCOLS");
    m.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    // A round trip before disconnecting: the server has then handled the request.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// Whether a window is the program's own: a child of the root with the embedded editor inside and
// without a window class. Qt's windows carry the same name and a class, and the editor's window
// can be a child of the root, with children, before it is embedded.
bool isEditorHost(uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    auto* wmClass =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    const bool host = tree && tree->parent == tree->root && xcb_query_tree_children_length(tree) > 0 && wmClass &&
                      xcb_get_property_value_length(wmClass) == 0;
    std::free(wmClass);
    std::free(tree);
    xcb_disconnect(c);
    return host;
}

// The program's window among those named LumoraMax, or 0.
uint32_t findEditorHost() {
    const std::string ids = output("xdotool search --name '^LumoraMax$' 2>/dev/null");
    size_t at = 0;
    while (at < ids.size()) {
        size_t end = ids.find('\n', at);
        if (end == std::string::npos)
            end = ids.size();
        const auto window = uint32_t(std::strtoul(ids.substr(at, end - at).c_str(), nullptr, 10));
        if (window && isEditorHost(window))
            return window;
        at = end + 1;
    }
    return 0;
}

struct Level {
    double value = -1.0, byDefault = -1.0;
};

// The master level's value and default in the state, as the host program lists them.
Level masterLevel(const std::string& folders, const std::string& state, std::string* listing_) {
    std::string& listing = *listing_;
    listing = output("LUMORA_FOLDERS_ROOT='" + folders + "' " + kLumora + " params --plugin " + kProduct +
                     " --load-state " + state + " --json 2>&1");
    const size_t at = listing.find("\"name\": \"Master Level\"");
    const size_t end = listing.find('}', at);
    if (at == std::string::npos || end == std::string::npos)
        return {};
    const std::string record = listing.substr(at, end - at);
    const auto field = [&](const char* key) {
        const size_t f = record.find(key);
        return f == std::string::npos ? -1.0 : std::atof(record.c_str() + f + std::strlen(key));
    };
    return {field("\"value\": "), field("\"default\": ")};
}

// One `lumora edit` run in a child process, with its window once the editor is inside it.
struct EditRun {
    pid_t child = -1;
    uint32_t window = 0;

    // Starts the program with the arguments after "edit" and waits up to 60 s for its window.
    bool start(const std::string& folders, const std::vector<std::string>& arguments) {
        child = fork();
        if (child < 0)
            return false;
        if (child == 0) {
            setenv("LUMORA_FOLDERS_ROOT", folders.c_str(), 1);
            // The editor paints without OpenGL. Left to itself the X11 platform plug-in sets up GLX
            // with each window, and the Mesa driver that loads keeps an allocation it unloads with
            // itself before exit: under LeakSanitizer a leak whose stack no suppression can name.
            setenv("QT_XCB_GL_INTEGRATION", "none", 1);
            std::vector<char*> argv{const_cast<char*>(kLumora.c_str()), const_cast<char*>("edit"),
                                    const_cast<char*>("--plugin"), const_cast<char*>(kProduct.c_str())};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kLumora.c_str(), argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && (window = findEditorHost()) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!window)
            stop();
        return window != 0;
    }
    // Closes the window as a window manager does; the exit status, or -1 when the program did
    // not end within 30 s (it is killed then).
    int close() {
        askToClose(window);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop();
        return -1;
    }
    void stop() {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
};

// The command's seconds of stereo float frames at 48 kHz in a take.
double takeSeconds(const std::string& take) {
    constexpr double kBytesPerSecond = 48000.0 * 2 * 4;
    return std::filesystem::exists(take) ? double(std::filesystem::file_size(take)) / kBytesPerSecond : 0.0;
}

bool canDrive() {
    const char* display = std::getenv("DISPLAY");
    return display && *display && !output("command -v xdotool").empty();
}

// Clicks the Save button in the header (679, 4, 42 x 21) and waits up to 10 s for the file dialog
// it opens; the dialog's window, or empty.
std::string openSaveDialog(uint32_t window) {
    const std::string w = std::to_string(window);
    if (std::system(("xdotool mousemove --window " + w + " 700 14 sleep 0.2 click 1").c_str()) != 0)
        return {};
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dialog = output("xdotool search --name '^Save Setting$' 2>/dev/null | head -n 1");
    }
    dialog.erase(dialog.find_last_not_of("\n") + 1);
    return dialog;
}

} // namespace

TEST(EditWindow, DraggingAKnobWithTheXPointerReachesTheSavedState) {
    if (!canDrive())
        GTEST_SKIP() << "no X11 display or no xdotool";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_editwin_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folders");
    const std::string folders = (dir / "folders").string(), state = (dir / "edited.state").string();
    const std::string take = (dir / "take.wav").string();
    EditRun run;
    ASSERT_TRUE(run.start(folders, {"--save-state", state, "-o", take, "--block", "256"}))
        << "the editor window did not appear";
    const uint32_t window = run.window;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a few idle ticks

    // The master knob: bottom strip at y 517, the knob at 969, 76 (35 x 45): drag it down.
    const std::string w = std::to_string(window);
    std::string drag = "xdotool mousemove --window " + w + " 986 615 sleep 0.2 mousedown 1";
    for (int y = 620; y <= 700; y += 10)
        drag += " sleep 0.06 mousemove --window " + w + " 986 " + std::to_string(y);
    drag += " sleep 0.2 mouseup 1";
    ASSERT_EQ(std::system(drag.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The easy page asks the host for 1024 x 421: the window follows.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + w + " 45 28 sleep 0.2 click 1").c_str()), 0);
    std::string geometry;
    for (int i = 0; i < 50 && geometry.find("1024x421") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        geometry = output("xdotool getwindowgeometry " + w);
    }
    EXPECT_NE(geometry.find("Geometry: 1024x421"), std::string::npos) << geometry;

    ASSERT_EQ(run.close(), 0) << "closing the window did not end the command";
    ASSERT_TRUE(std::filesystem::exists(state));
    // What was played went to the take at real-time pace: seconds of stereo float frames.
    EXPECT_GT(takeSeconds(take), 1.0);
    std::string listing;
    const Level level = masterLevel(folders, state, &listing);
    EXPECT_GE(level.value, 0.0) << listing;
    EXPECT_NEAR(level.byDefault, 0.7071, 1e-4) << listing;
    EXPECT_LT(level.value, level.byDefault - 0.1) << "the drag turned the knob down";
    std::filesystem::remove_all(dir);
}

// A modal dialog (the Save dialog) runs its own event loop on the editor's thread for seconds:
// the take goes on meanwhile, at real-time pace and without a hole, and closing afterwards ends
// the command.
TEST(EditWindow, ATakeGoesOnWhileAModalDialogIsOpen) {
    if (!canDrive())
        GTEST_SKIP() << "no X11 display or no xdotool";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_editdlg_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folders");
    const std::string take = (dir / "take.wav").string();
    EditRun run;
    ASSERT_TRUE(run.start((dir / "folders").string(), {"-o", take, "--block", "256"}))
        << "the editor window did not appear";
    const auto shown = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    const std::string dialog = openSaveDialog(run.window);
    ASSERT_FALSE(dialog.empty()) << "the Save dialog did not open";
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + dialog + " key --window " + dialog + " Escape").c_str()), 0);
    for (int i = 0; i < 50 && !output("xdotool search --name '^Save Setting$' 2>/dev/null").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double open = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    ASSERT_EQ(run.close(), 0) << "closing the window did not end the command";
    // The take covers the time the window was there (it began before, ended after), but for
    // what a loaded machine may leave the real-time render behind when the window closes: a
    // take that stopped for the dialog lacks its 3 s.
    EXPECT_GE(takeSeconds(take), open - 1.0) << "the take has a hole of " << open - takeSeconds(take) << " s";
    std::filesystem::remove_all(dir);
}

// A close request while a modal dialog is open closes the dialog and then the window: the
// command ends as after any close and writes its state, instead of waiting for the dialog.
TEST(EditWindow, ClosingTheWindowWhileADialogIsOpenClosesTheDialogAndTheWindow) {
    if (!canDrive())
        GTEST_SKIP() << "no X11 display or no xdotool";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_editclose_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folders");
    const std::string state = (dir / "closed.state").string();
    EditRun run;
    ASSERT_TRUE(run.start((dir / "folders").string(), {"--save-state", state}))
        << "the editor window did not appear";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_FALSE(openSaveDialog(run.window).empty()) << "the Save dialog did not open";

    ASSERT_EQ(run.close(), 0) << "the close request waited for the dialog";
    EXPECT_TRUE(std::filesystem::exists(state));
    EXPECT_EQ(output("xdotool search --name '^Save Setting$' 2>/dev/null"), "");
    std::filesystem::remove_all(dir);
}
