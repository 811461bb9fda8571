#include "tools/lumora/EditWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    std::vector<std::vector<float>> buffers(size_t(channels), std::vector<float>(size_t(o.blockFrames)));
    std::vector<float*> outputs;
    for (auto& b : buffers)
        outputs.push_back(b.data());

    const auto start = Clock::now();
    auto nextTick = start;
    int64_t rendered = 0;
    bool open = true, written = true;
    while (open) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->window == window && m->type == protocols && m->data.data32[0] == deleteWindow)
                    open = false;
            } else if (type == XCB_DESTROY_NOTIFY &&
                       reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window) {
                open = false;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(x.c))
            open = false;
        const auto now = Clock::now();
        // Audio at real-time pace: the blocks that are due, a tick's worth at most per pass so the
        // window keeps answering; a machine that cannot keep up drops what it is over half a
        // second late by, as a sound card would, instead of never catching up.
        const double seconds = std::chrono::duration<double>(now - start).count();
        const int64_t due = int64_t(seconds * o.sampleRate);
        const int64_t mostLate = int64_t(0.5 * o.sampleRate);
        if (due - rendered > mostLate)
            rendered = due - mostLate;
        const int blocksPerPass =
            std::max(1, int(o.sampleRate * PluginInstance::kIdleTickMs / 1000.0 / o.blockFrames));
        for (int n = 0; n < blocksPerPass && rendered + o.blockFrames <= due; ++n) {
            instance.render(outputs.data(), o.blockFrames);
            if (take && written)
                written = take->write(outputs.data(), o.blockFrames);
            rendered += o.blockFrames;
        }
        if (now >= nextTick) {
            instance.tick(PluginInstance::kIdleTickMs);
            nextTick += std::chrono::milliseconds(PluginInstance::kIdleTickMs);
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
    instance.closeEditor();
    if (!xcb_connection_has_error(x.c)) {
        xcb_destroy_window(x.c, window);
        xcb_flush(x.c);
    }
    if (take && (!written || !take->finish(error))) {
        if (written)
            return false;
        *error = "writing the output file " + o.outputPath + " failed";
        return false;
    }
    return true;
}

} // namespace lumora::host
