#pragma once
// `lumora edit`: the editor in a plain X11 top-level window of the host's own (made through
// xcb, as a host without Qt makes it), idled every 50 ms on the main thread, with audio rendered
// at real-time pace on an audio thread of its own (discarded, or written to a WAV file by a
// writer thread) until the window is closed; a modal dialog of the editor never stops the take.
#include <string>

#include "tools/host/PluginHost.h"

namespace lumora::host {

struct EditOptions {
    double sampleRate = 48000.0;
    int blockFrames = 512;
    std::string outputPath; // empty: the audio is discarded
    int bits = 32;
    uint32_t seed = 1;
};

// [main thread] Runs until the window is closed. False with *error set when there is no
// display, no editor or the output cannot be written.
bool runEditWindow(PluginInstance& instance, const EditOptions& options, std::string* error);

} // namespace lumora::host
