/*
 * Loads the REX library with dlopen and turns a loop's bytes into one interleaved float buffer
 * with a slice table. readRexFile constructs a SampleREX, whose constructor makes sure the library
 * is loaded and hands its entry points to build; a failing code goes to fail, which sets the text
 * that failed tests. The module, its use count and its entry points live in one shared state that
 * loadRexLibrary fills and releaseRexLibrary empties. build sets the sample's data fields only
 * after its last failing exit, so a loop is either complete or empty.
 */
#include "engine/content/SampleREX.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/content/SampleFile.h"

namespace Orb::Zx {

using namespace platform::rex;

namespace {

constexpr int kLogLoad = 32;
// Slice positions arrive in ticks; multiplied by this they are in quarter notes.
constexpr double kBeatsPerTick = 1.0 / kRexTicksPerQuarter;
constexpr int32_t kMaxSlices = 1 << 16; // far more than any loop has; bounds the slice table

// The process-wide library: one per process, touched on the main thread only.
struct RexLibraryState {
    void* module = nullptr;
    bool loaded = false; // a loop has loaded the library since the last release
    // Set to 1 by the load that opens the module and raised by each loadRexLibrary call after it;
    // the module is closed when a release brings it to 0.
    int32_t useCount = 0;
    RexEntryPoints calls;
    std::string folder; // empty: beside this module, then the system's search
};

RexLibraryState& library() {
    static RexLibraryState state;
    return state;
}

// The entry points are cleared along with the module, so that none is left pointing into unmapped
// code; build refuses null ones.
void unloadModule(RexLibraryState& state) {
    state.calls = RexEntryPoints();
    if (state.module)
        dlclose(state.module);
    state.module = nullptr;
}

// The folder (with its '/') of the module holding this code, or "".
std::string ownFolder() {
    Dl_info info{};
    // dladdr finds the module that contains the given address, so a function of this very file
    // serves as the probe.
    if (!dladdr(reinterpret_cast<void*>(&loadRexLibrary), &info) || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/opt/app/plug.so" gives "/opt/app/"; a path without a slash gives "", which makes
    // openLibraryModule skip the search beside the module.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool fileExists(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0;
}

// Tries the library's names: in the chosen folder, or beside this module and then by name
// through the system's search. *found tells whether a file of a tried name was there at all.
void* openLibraryModule(const std::string& folder, bool* found) {
    *found = false;
    const std::string beside = folder.empty() ? ownFolder() : folder + (folder.back() == '/' ? "" : "/");
    for (const char* name : kRexLibraryNames) {
        const std::string path = beside + name;
        // Testing for the file first separates one that is there but will not load, reported as
        // corrupt, from one that is missing.
        if (!beside.empty() && fileExists(path)) {
            *found = true;
            // RTLD_NOW makes an unresolved function fail here and not in the middle of a later
            // call; RTLD_LOCAL keeps the library's symbols out of other modules' lookups.
            if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return module;
        }
        if (folder.empty()) {
            if (void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL))
                return module;
            const char* error = dlerror();
            if (error && !std::strstr(error, "No such file"))
                *found = true;
        }
    }
    return nullptr;
}

// kRexOk for a version the loader accepts, else the failure code.
int32_t checkVersion(void* module) {
    auto version = reinterpret_cast<REXGetLibraryVersionProc>(dlsym(module, "REXGetLibraryVersion"));
    if (!version)
        return kRexLibraryTooOld;
    // Zeros first: a version call that writes nothing reads as 0.0.0 and is refused as too old.
    int32_t major = 0, minor = 0, revision = 0;
    version(&major, &minor, &revision);
    if (major >= 2)
        return kRexLibraryTooNew;
    // 1.7.0 gives 7 * 1000 + 0 = 7000 and passes, 1.6.999 gives 6999 and does not. The product is
    // 64-bit, so a huge minor number cannot overflow it.
    if (major < 1 || int64_t(minor) * 1000 + revision <= 6999)
        return kRexLibraryTooOld;
    return kRexOk;
}

template <class Proc> bool resolve(void* module, Proc* proc, const char* name, const char* fallback = nullptr) {
    void* symbol = dlsym(module, name);
    if (!symbol && fallback)
        symbol = dlsym(module, fallback);
    *proc = reinterpret_cast<Proc>(symbol);
    return symbol != nullptr;
}

// &= does not short-circuit, so every name is looked up even after a miss; one miss makes the
// answer false, and loadRexLibrary then unloads the module.
bool resolveAll(void* module, RexEntryPoints& c) {
    bool all = true;
    all &= resolve(module, &c.initializeDLL, "REXInitializeDLL", "Open");
    all &= resolve(module, &c.uninitializeDLL, "REXUninitializeDLL", "Close");
    all &= resolve(module, &c.create, "REXCreate");
    all &= resolve(module, &c.destroy, "REXDelete");
    all &= resolve(module, &c.getInfo, "REXGetInfo");
    all &= resolve(module, &c.getInfoFromBuffer, "REXGetInfoFromBuffer");
    all &= resolve(module, &c.getCreatorInfo, "REXGetCreatorInfo");
    all &= resolve(module, &c.getSliceInfo, "REXGetSliceInfo");
    all &= resolve(module, &c.setOutputSampleRate, "REXSetOutputSampleRate");
    all &= resolve(module, &c.renderSlice, "REXRenderSlice");
    all &= resolve(module, &c.startPreview, "REXStartPreview");
    all &= resolve(module, &c.stopPreview, "REXStopPreview");
    all &= resolve(module, &c.renderPreviewBatch, "REXRenderPreviewBatch");
    all &= resolve(module, &c.setPreviewTempo, "REXSetPreviewTempo");
    return all;
}

// Deletes a library handle on every way out.
struct RexHandleGuard {
    // A reference, so the entry points must outlive the guard; build's caller holds them for the
    // whole call.
    const RexEntryPoints& library;
    RexHandle handle = nullptr;
    ~RexHandleGuard() {
        if (handle && library.destroy)
            library.destroy(&handle);
    }
};

} // namespace

// ---- the library

int32_t loadRexLibrary() {
    RexLibraryState& state = library();
    if (state.module) {
        ++state.useCount;
        return kRexAlreadyLoaded;
    }
    // The operating-system check of the library's own platform has no counterpart here.
    bool found = false;
    void* module = openLibraryModule(state.folder, &found);
    if (!module)
        return found ? kRexLibraryCorrupt : kRexLibraryNotFound;
    // Stored before the checks, because unloadModule closes the module it finds in the state.
    state.module = module;
    if (const int32_t version = checkVersion(module); version != kRexOk) {
        unloadModule(state);
        return version;
    }
    state.useCount = 1;
    // The order matters: initializeDLL is called only when resolveAll found every entry point, so
    // the pointer is not null here.
    if (!resolveAll(module, state.calls) || !state.calls.initializeDLL()) {
        state.useCount = 0;
        unloadModule(state);
        return kRexLibraryCorrupt;
    }
    return kRexOk;
}

// All loops share one use, marked by the loaded flag. If other code also called loadRexLibrary,
// the count is 2: this call lowers it to 1, the module stays open, and clearing the flag makes the
// next loop take a new use.
void releaseRexLibrary(const ZxContent* store) {
    RexLibraryState& state = library();
    if (!state.loaded)
        return;
    if (state.useCount > 0)
        --state.useCount;
    if (state.useCount == 0) {
        // Uninitialising must come before unloadModule, which clears this pointer and unmaps its
        // code.
        if (state.calls.uninitializeDLL)
            state.calls.uninitializeDLL();
        unloadModule(state);
    }
    if (store)
        store->log(kLogLoad, "Unloaded REX dll");
    state.loaded = false;
}

// The reference is to the live table, not a copy: its entries turn null once the library is
// unloaded.
const RexEntryPoints& rexLibrary() {
    return library().calls;
}

void setRexLibraryFolder(const char* folder) {
    // Read only when a module is opened, so a library already loaded stays the one in use.
    library().folder = folder ? folder : "";
}

void rexErrorText(int32_t code, char* text, int capacity) {
    if (!text || capacity < 1)
        return;
    // Indexed by code - 100, so the order is fixed by the codes: 103 picks the fourth text, "REX
    // DLL not found". A new text needs the range test below widened too.
    static const char* const kTexts[] = {
        "Not enough memory to load REX DLL",    "REX DLL corrupt. Please re-install",
        "REX DLL is too old. Please update it", "REX DLL not found. Please re-install",
        "REX DLL too new for this application", "REX DLL is out of memory",
        "REX file is corrupt, or unknown format", "REX file is too new for this REX DLL",
        "REX file bars/beats undefined",        "REX DLL does not support this OS",
    };
    if (code >= 100 && code <= 109)
        std::snprintf(text, size_t(capacity), "%s", kTexts[code - 100]);
    else if (code == kRexNoSlices)
        std::snprintf(text, size_t(capacity), "REX file has no unmuted slices to play");
    else
        std::snprintf(text, size_t(capacity), "REX DLL used incorrectly (error %d)", int(code));
}

// ---- the loop

SampleREX::SampleREX(const char* path, uint8_t* bytes, uint32_t count, ZxContent* owner, bool slicesBackToBack)
    : Sample(path, nullptr, 0, owner) {
    // Frees the bytes on every way out, exceptions included, so they must come from new[]. build
    // only reads them.
    std::unique_ptr<uint8_t[]> owned(bytes);
    RexLibraryState& state = library();
    // Only the first loop takes a use of the library; later ones find the flag set. After a failed
    // load the flag stays false, so the next loop tries again.
    if (!state.loaded) {
        const int32_t result = loadRexLibrary();
        if (result == kRexOk || result == kRexAlreadyLoaded) {
            if (owner)
                owner->log(kLogLoad, "Loaded REX dll");
            state.loaded = true;
        }
    }
    const int32_t code = state.loaded && state.module ? build(state.calls, bytes, count, slicesBackToBack)
                                                       : int32_t(kRexNoLibrary);
    if (code != kRexOk)
        fail(code);
}

SampleREX::SampleREX(const RexEntryPoints& entryPoints, const char* path, uint8_t* bytes, uint32_t count,
                     ZxContent* owner, bool slicesBackToBack)
    : Sample(path, nullptr, 0, owner) {
    std::unique_ptr<uint8_t[]> owned(bytes);
    const int32_t code = build(entryPoints, bytes, count, slicesBackToBack);
    if (code != kRexOk)
        fail(code);
}

// The text is never empty, whatever the code, and that is what failed relies on. The slice table
// may be partly filled when build gives up, so it is cleared here.
void SampleREX::fail(int32_t code) {
    rexErrorText(code, errorText, kErrorTextSize);
    delete[] data;
    data = nullptr;
    size = 0;
    frames = 0;
    slices.clear();
}

int32_t SampleREX::build(const RexEntryPoints& lib, const uint8_t* bytes, uint32_t count, bool slicesBackToBack) {
    // Only the six calls used below are required; a caller's table may leave the others null.
    if (!lib.create || !lib.destroy || !lib.getInfo || !lib.getInfoFromBuffer || !lib.getSliceInfo ||
        !lib.renderSlice)
        return kRexNoLibrary;
    // The library takes the length as a signed 32-bit number; a larger count would turn negative.
    if (!bytes || count > uint32_t(INT32_MAX))
        return kRexFileCorrupt;
    const auto* text = reinterpret_cast<const char*>(bytes);
    const auto byteCount = int32_t(count);

    // The loop's facts: from the decoded loop, or (when that fails) from the file's bytes alone,
    // whose answer then gives the reason.
    RexHandleGuard guard{lib};
    RexLoopInfo info{};
    const int32_t created = lib.create(&guard.handle, text, byteCount, nullptr, nullptr);
    const bool haveHandle = created == kRexOk && guard.handle;
    int32_t code = haveHandle ? lib.getInfo(guard.handle, int32_t(sizeof info), &info) : created;
    if (code != kRexOk) {
        // If the handle exists and only getInfo failed, a good answer from the bytes lets the
        // build go on with that handle.
        code = lib.getInfoFromBuffer(byteCount, text, int32_t(sizeof info), &info);
        // Facts alone render nothing: without a handle the loop fails all the same.
        if (code == kRexOk && !haveHandle)
            code = created != kRexOk ? created : int32_t(kRexInvalidArgument);
    }
    if (code != kRexOk)
        return code;
    if (info.sliceCount < 1)
        return kRexNoSlices;
    if (info.channels < 1 || info.channels > 2 || !(info.sampleRate > 0) ||
        double(info.sampleRate) > double(SampleFile::kMaxRate))
        return kRexFileCorrupt;
    // Later steps depend on this: the frames per beat divide by sourceTempo, the bar length
    // divides by the denominator, and doubling a bar of 0 beats would never end.
    if (info.tempo <= 0 || info.sourceTempo <= 0 || info.timeSignatureNumerator <= 0 ||
        info.timeSignatureDenominator <= 0)
        return kRexBarsBeatsUndefined;

    if (info.sliceCount > kMaxSlices)
        return kRexFileCorrupt;
    const int32_t sliceCount = info.sliceCount;
    std::vector<RexSliceInfo> parts;
    try {
        parts.resize(size_t(sliceCount));
        // One entry more than there are slices: the last marks the end of the loop.
        slices.resize(size_t(sliceCount) + 1);
    } catch (const std::bad_alloc&) {
        return kRexOutOfMemory;
    }
    int64_t total = 0, longest = 0;
    for (int32_t j = 0; j < sliceCount; ++j) {
        RexSliceInfo& part = parts[size_t(j)];
        // Filled with -1 so that a call which reports success but writes nothing is caught by the
        // test below.
        part = {-1, -1};
        const int32_t result = lib.getSliceInfo(guard.handle, j, int32_t(sizeof part), &part);
        if (result != kRexOk)
            return result;
        if (part.position < 0 || part.length < 0)
            return kRexFileCorrupt;
        // These are the back-to-back starts: lengths 100 and 50 give starts 0 and 100 and a total
        // of 150. The sum is 64-bit, and a total too large for the 32-bit start is refused after
        // the loop.
        slices[size_t(j)] = {int32_t(total), float(part.position * kBeatsPerTick)};
        total += part.length;
        longest = std::max<int64_t>(longest, part.length);
    }
    // At 44100 Hz this is 26460000 frames; the second bound keeps frame numbers within int32_t at
    // very high rates.
    const double maxFrames = std::min(double(info.sampleRate) * kMaxLoopSeconds, double(INT32_MAX));
    if (double(total) > maxFrames)
        return kRexFileCorrupt;
    if (total == 0)
        return kRexNoSlices;

    // One bar in quarter notes, doubled until it ends after the last slice starts.
    const double lastBeat = parts.back().position * kBeatsPerTick;
    // 4/4 gives 4 quarter notes and 6/8 gives 3. With 4/4 and a last slice at beat 9.5 the end
    // goes 4, 8, 16.
    double endBeat = double(info.timeSignatureNumerator) * 4.0 / double(info.timeSignatureDenominator);
    while (endBeat <= lastBeat)
        endBeat *= 2.0;
    // Tempos are in thousandths of a beat per minute: 44100 Hz at 120000 gives 22050 frames per
    // beat.
    const double framesPerBeat = double(info.sampleRate) * 60000.0 / double(info.sourceTempo);
    if (!slicesBackToBack && !(framesPerBeat * endBeat + 0.5 <= maxFrames))
        return kRexFileCorrupt;
    const int64_t loopFrames = slicesBackToBack ? total : int64_t(framesPerBeat * endBeat + 0.5);
    const int64_t values = loopFrames * info.channels;
    // size counts bytes in 32 bits, so a stereo loop may have at most 536870911 frames.
    if (loopFrames < 1 || values * int64_t(sizeof(float)) > int64_t(UINT32_MAX))
        return kRexFileCorrupt;

    // The trailing () zeroes the buffer, so gaps between placed slices are silent.
    std::unique_ptr<float[]> out(new (std::nothrow) float[size_t(values)]());
    std::vector<float> left, right;
    try {
        // Scratch buffers as long as the longest slice, reused for each one. If they cannot be
        // had, out is dropped as well, so a single test covers both failures.
        left.resize(size_t(longest));
        right.resize(info.channels == 2 ? size_t(longest) : 0);
    } catch (const std::bad_alloc&) {
        out.reset();
    }
    if (!out)
        return kRexOutOfMemory;
    float* outputs[2] = {left.data(), right.data()};
    const int width = info.channels;
    const int32_t fade = int32_t(double(info.sampleRate) * kFadeSeconds);

    for (int32_t j = 0; j < sliceCount; ++j) {
        const int32_t length = parts[size_t(j)].length;
        int64_t at = slices[size_t(j)].frame;
        int64_t n = length;
        if (!slicesBackToBack) {
            const double beat = parts[size_t(j)].position * kBeatsPerTick;
            const double nextBeat = j + 1 < sliceCount ? parts[size_t(j) + 1].position * kBeatsPerTick : endBeat;
            // With 22050 frames per beat, a slice at beat 1 starts at frame 22050. If the next is
            // at beat 1.5 there is room for 11025 frames, so a slice of 15000 is cut to that. The
            // start is stored even when nothing of the slice is heard.
            at = std::min<int64_t>(int64_t(framesPerBeat * beat), loopFrames);
            slices[size_t(j)].frame = int32_t(at);
            const double room = (nextBeat - beat) * framesPerBeat;
            // A next slice at the same or an earlier beat leaves no room, giving 0; the last bound
            // keeps the copy inside out.
            n = std::min<int64_t>({n, room > 0.0 ? int64_t(room) : 0, loopFrames - at});
        }
        if (n <= 0)
            continue; // nothing of this slice is heard
        // The whole slice is rendered even when only its first n frames are copied.
        const int32_t result = lib.renderSlice(guard.handle, j, length, outputs);
        if (result != kRexOk)
            return result;
        float* dest = out.get() + at * width;
        for (int64_t k = 0; k < n; ++k)
            for (int c = 0; c < width; ++c)
                dest[k * width + c] = std::isfinite(outputs[c][k]) ? outputs[c][k] : 0.0f;
        // With 30 fade frames the last frame is scaled by 1/30 and the 30th from the end by 1.
        // Slices no longer than the fade keep their full level.
        if (!slicesBackToBack && fade > 0 && fade < n) {
            // The last fade frames fall to 1/fade at the slice's last frame.
            for (int32_t i = 0; i < fade; ++i) {
                const float gain = float(i + 1) / float(fade);
                for (int c = 0; c < width; ++c)
                    dest[(n - 1 - i) * width + c] *= gain;
            }
        }
    }
    slices.back() = {int32_t(loopFrames), float(endBeat)};

    // Ownership passes to the sample here, after the last return that can fail.
    data = reinterpret_cast<uint8_t*>(out.release());
    size = uint32_t(values * int64_t(sizeof(float)));
    channels = info.channels;
    rate = float(info.sampleRate);
    frames = int32_t(loopFrames);
    depth = kDepthFloat;
    // Depths outside 1 to 64 are recorded as 0.
    fileDepth = int8_t(info.bitDepth >= 1 && info.bitDepth <= 64 ? info.bitDepth : 0);
    tempo = float(info.tempo * 0.001);
    // The whole loop repeats, which also meets the bounds SampleVoiceReader::start puts on a loop.
    loopEnd = frames;
    loopLength = frames;
    return kRexOk;
}

ZxContentItem* readRexFile(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store, bool slicesBackToBack,
                           char* message, int messageCapacity) {
    // The constructor takes over bytes, so the caller must not free them. A failed loop is deleted
    // on return, hence its text is copied out first.
    auto loop = std::make_unique<SampleREX>(path, bytes, size, store, slicesBackToBack);
    if (loop->failed()) {
        if (message && messageCapacity > 0)
            std::snprintf(message, size_t(messageCapacity), "%s", loop->errorText);
        return nullptr;
    }
    return loop.release();
}

} // namespace Orb::Zx
