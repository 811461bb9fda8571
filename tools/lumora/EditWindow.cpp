#include "tools/lumora/EditWindow.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/RenderDriver.h"

namespace lumora::host {

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
};

// The take's blocks from the audio thread to the writer thread: one producer, one consumer,
// planar channels of a fixed number of frames, allocated before the threads start.
class AudioRing {
public:
    AudioRing(int channels, int frames, int blockFrames)
        : channels_(channels), capacity_(std::max(frames, 2 * blockFrames) + 1), block_(blockFrames),
          data_(size_t(channels) * size_t(capacity_)) {}
    // [audio thread] False (nothing taken) when the writer has left too little room.
    bool push(const float* const* channels, int frames) {
        const int head = head_.load(std::memory_order_relaxed);
        const int tail = tail_.load(std::memory_order_acquire);
        const int room = (tail - head - 1 + capacity_) % capacity_;
        if (frames > room)
            return false;
        for (int c = 0; c < channels_; ++c)
            for (int i = 0; i < frames; ++i)
                data_[size_t(c) * size_t(capacity_) + size_t((head + i) % capacity_)] = channels[c][i];
        head_.store((head + frames) % capacity_, std::memory_order_release);
        return true;
    }
    // [writer thread] Points outputs at up to one block of contiguous frames and takes them;
    // the pointers stay valid until the next call. 0 when the ring is empty.
    int pop(float** outputs) {
        const int tail = tail_.load(std::memory_order_relaxed);
        const int head = head_.load(std::memory_order_acquire);
        const int ready = (head - tail + capacity_) % capacity_;
        const int frames = std::min({ready, block_, capacity_ - tail});
        if (frames == 0)
            return 0;
        scratch_.resize(size_t(channels_) * size_t(block_));
        for (int c = 0; c < channels_; ++c) {
            float* out = scratch_.data() + size_t(c) * size_t(block_);
            std::copy_n(data_.data() + size_t(c) * size_t(capacity_) + size_t(tail), frames, out);
            outputs[c] = out;
        }
        tail_.store((tail + frames) % capacity_, std::memory_order_release);
        return frames;
    }

private:
    const int channels_, capacity_, block_;
    std::vector<float> data_;
    std::vector<float> scratch_;
    std::atomic<int> head_{0}, tail_{0};
};

// The host window's events, read on a thread of their own: the main thread stays inside the
// editor's idle for as long as a modal dialog of the editor runs its event loop there, and a
// close request must not wait for the dialog. A close request (or the window's end) that comes
// while the main thread is inside the idle asks the editor's open top-level windows to close, as
// a window manager does, again every kDialogCloseRetryMs until the idle returns; the first time
// it says so on standard error, so that a dialog which will not close is seen to hold the window.
class WindowEvents {
public:
    WindowEvents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t deleteWindow)
        : c_(c), window_(window), protocols_(protocols), deleteWindow_(deleteWindow), thread_([this] { run(); }) {}
    ~WindowEvents() {
        stop_.store(true);
        thread_.join();
    }
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    // [any thread] The window was asked to close, destroyed, or the connection broke.
    bool closeRequested() const { return closeRequested_.load(); }
    // [main thread] Brackets an idle tick of the editor; answers false (the tick is not to run)
    // once a close was requested.
    bool enterIdle() {
        inIdle_.store(true);
        return !closeRequested_.load();
    }
    void leaveIdle() { inIdle_.store(false); }

private:
    static constexpr int kPollMs = 50;
    static constexpr int kDialogCloseRetryMs = 500;

    void run() {
        const int fd = xcb_get_file_descriptor(c_);
        auto lastAsked = Clock::now() - std::chrono::hours(1);
        bool told = false;
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, kPollMs);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (m->window == window_ && m->type == protocols_ && m->data.data32[0] == deleteWindow_)
                        closeRequested_.store(true);
                } else if (type == XCB_DESTROY_NOTIFY &&
                           reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window_) {
                    closeRequested_.store(true);
                }
                std::free(e);
            }
            if (xcb_connection_has_error(c_)) {
                closeRequested_.store(true);
                return;
            }
            // Seen in this order against enterIdle's: either the idle does not start, or the
            // editor's windows are asked here.
            const bool due = Clock::now() - lastAsked >= std::chrono::milliseconds(kDialogCloseRetryMs);
            if (closeRequested_.load() && inIdle_.load() && due) {
                lastAsked = Clock::now();
                if (askEditorWindowsToClose() && !told) {
                    std::fprintf(stderr, "edit: the window was closed while a dialog of the editor was open: "
                                         "closing the dialog, then the window\n");
                    told = true;
                }
            }
        }
    }

    // Sends WM_DELETE_WINDOW to every mapped top-level window (not a menu or tooltip) of the X
    // client that made the editor's window inside ours; answers whether there was one.
    bool askEditorWindowsToClose() {
        const uint32_t clientBits = ~xcb_get_setup(c_)->resource_id_mask;
        using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
        Tree inside(xcb_query_tree_reply(c_, xcb_query_tree(c_, window_), nullptr), &std::free);
        if (!inside || xcb_query_tree_children_length(inside.get()) == 0)
            return false;
        const uint32_t editorClient = xcb_query_tree_children(inside.get())[0] & clientBits;
        Tree top(xcb_query_tree_reply(c_, xcb_query_tree(c_, inside->root), nullptr), &std::free);
        if (!top)
            return false;
        bool asked = false;
        const xcb_window_t* children = xcb_query_tree_children(top.get());
        for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
            const xcb_window_t w = children[i];
            if ((w & clientBits) != editorClient)
                continue;
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr), &std::free);
            if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->override_redirect)
                continue;
            xcb_client_message_event_t m{};
            m.response_type = XCB_CLIENT_MESSAGE;
            m.format = 32;
            m.window = w;
            m.type = protocols_;
            m.data.data32[0] = deleteWindow_;
            m.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
            asked = true;
        }
        xcb_flush(c_);
        return asked;
    }

    xcb_connection_t* const c_;
    const xcb_window_t window_;
    const xcb_atom_t protocols_, deleteWindow_;
    std::atomic<bool> stop_{false}, closeRequested_{false}, inIdle_{false};
    std::thread thread_;
};

// The take's ring holds this many seconds: a disk that stalls longer loses frames, reported.
constexpr double kRingSeconds = 8.0;
constexpr int kWriterSleepMs = 20;
// Lateness below this is scheduling noise, not worth a line.
constexpr double kReportedLateMs = 100.0;

} // namespace

bool runEditWindow(PluginInstance& instance, const EditOptions& o, std::string* error) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        *error = "edit needs an X11 display, and DISPLAY is not set";
        return false;
    }
    Connection x;
    x.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x.c)) {
        *error = std::string("cannot open the X11 display \"") + display + "\"";
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    const xcb_window_t window = xcb_generate_id(x.c);
    int width = 1024, height = 645;
    const uint32_t values[2] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const xcb_atom_t protocols = atom(x.c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(x.c, "WM_DELETE_WINDOW");
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    const char title[] = "LumoraMax";
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(title)), title);
    xcb_map_window(x.c, window);
    xcb_flush(x.c);

    if (!instance.openEditor(uintptr_t(window), error)) {
        xcb_destroy_window(x.c, window);
        return false;
    }

    const int channels = instance.outputChannels();
    std::unique_ptr<WavStream> take;
    if (!o.outputPath.empty()) {
        take = std::make_unique<WavStream>(o.bits, o.seed);
        if (!take->open(o.outputPath, int(o.sampleRate), channels, error)) {
            instance.closeEditor();
            return false;
        }
    }

    // Audio runs on a thread of its own at real-time pace, as a host's audio callback does, so
    // that a modal dialog on the main thread (which then runs the dialog's own event loop) never
    // stops it; the take reaches the disk through a ring and a writer thread of its own, so the
    // audio thread touches no file. A render that falls behind catches up instead of skipping.
    AudioRing ring(channels, int(o.sampleRate * kRingSeconds), o.blockFrames);
    std::atomic<bool> running{true};
    std::atomic<int64_t> latest{0};   // the most the render ran behind real time, in frames
    std::atomic<int64_t> lost{0};     // frames the writer did not take in time
    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(size_t(channels), std::vector<float>(size_t(o.blockFrames)));
        std::vector<float*> outputs;
        for (auto& b : buffers)
            outputs.push_back(b.data());
        const auto start = Clock::now();
        int64_t rendered = 0;
        while (running.load(std::memory_order_acquire)) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const int64_t due = int64_t(seconds * o.sampleRate);
            if (due - rendered > latest.load(std::memory_order_relaxed))
                latest.store(due - rendered, std::memory_order_relaxed);
            while (rendered + o.blockFrames <= due && running.load(std::memory_order_acquire)) {
                instance.render(outputs.data(), o.blockFrames);
                if (take && !ring.push(outputs.data(), o.blockFrames))
                    lost.fetch_add(o.blockFrames, std::memory_order_relaxed);
                rendered += o.blockFrames;
            }
            const auto next = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                          double(rendered + o.blockFrames) / o.sampleRate));
            std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::milliseconds(5)));
        }
    });
    std::atomic<bool> written{true};
    std::thread writer([&] {
        if (!take)
            return;
        std::vector<float*> outputs(static_cast<size_t>(channels));
        for (bool more = true; more;) {
            more = running.load(std::memory_order_acquire);
            while (const int frames = ring.pop(outputs.data()))
                if (written.load(std::memory_order_relaxed) && !take->write(outputs.data(), frames))
                    written.store(false, std::memory_order_relaxed);
            if (more)
                std::this_thread::sleep_for(std::chrono::milliseconds(kWriterSleepMs));
        }
    });

    WindowEvents events(x.c, window, protocols, deleteWindow);
    auto nextTick = Clock::now();
    bool open = true;
    while (open) {
        if (events.closeRequested())
            open = false;
        if (open && Clock::now() >= nextTick) {
            if (events.enterIdle())
                instance.tick(PluginInstance::kIdleTickMs);
            events.leaveIdle();
            nextTick += std::chrono::milliseconds(PluginInstance::kIdleTickMs);
            // After a tick that ran long (a modal dialog), the next one comes a tick later, not
            // in a burst of the ticks missed.
            nextTick = std::max(nextTick, Clock::now());
            // The window follows the editor's size requests.
            const AAX_Point size = instance.viewContainer().size;
            if (open && size.horz > 0 && size.vert > 0 && (int(size.horz) != width || int(size.vert) != height)) {
                width = int(size.horz);
                height = int(size.vert);
                const uint32_t wh[2] = {uint32_t(width), uint32_t(height)};
                xcb_configure_window(x.c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
                xcb_flush(x.c);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    running.store(false, std::memory_order_release);
    audio.join();
    writer.join();
    const double lateMs = 1000.0 * double(latest.load()) / o.sampleRate;
    if (lateMs > kReportedLateMs)
        std::fprintf(stderr, "edit: the render fell behind real time by up to %.0f ms and caught up\n", lateMs);
    instance.closeEditor();
    if (!xcb_connection_has_error(x.c)) {
        xcb_destroy_window(x.c, window);
        xcb_flush(x.c);
    }
    if (take && lost.load() > 0) {
        *error = "the take lost " + std::to_string(lost.load()) + " frames: the output file " + o.outputPath +
                 " was not written fast enough";
        return false;
    }
    if (take && (!written.load() || !take->finish(error))) {
        if (written.load())
            return false;
        *error = "writing the output file " + o.outputPath + " failed";
        return false;
    }
    return true;
}

} // namespace lumora::host
