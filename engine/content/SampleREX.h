#pragma once
// REX loops: sliced loops decoded by the REX library (platform/rex/REX.h), loaded at run time on
// first use, and rendered into one float sample with a slice table, so that slice players treat
// them like any sliced sample.
//
// Every value the library answers is checked before use: 1 or 2 channels, a rate above 0 (and
// at most SampleFile::kMaxRate), 1 to 65536 slices, tempos and time signature above 0, slice
// positions and lengths of 0 or more, and a rendered loop of at most kMaxLoopSeconds whose data
// fit the item's 32-bit size. A loop that fails any check, or any loop without the library,
// fails with a text of the message table and leaves no data.
#include <cstdint>

#include "engine/content/Sample.h"
#include "platform/rex/REX.h"

namespace Orb::Zx {

// The library's entry points (all null while no library is loaded).
struct RexEntryPoints {
    platform::rex::REXInitializeDLLProc initializeDLL = nullptr;
    platform::rex::REXUninitializeDLLProc uninitializeDLL = nullptr;
    platform::rex::REXCreateProc create = nullptr;
    platform::rex::REXDeleteProc destroy = nullptr;
    platform::rex::REXGetInfoProc getInfo = nullptr;
    platform::rex::REXGetInfoFromBufferProc getInfoFromBuffer = nullptr;
    platform::rex::REXGetCreatorInfoProc getCreatorInfo = nullptr;
    platform::rex::REXGetSliceInfoProc getSliceInfo = nullptr;
    platform::rex::REXSetOutputSampleRateProc setOutputSampleRate = nullptr;
    platform::rex::REXRenderSliceProc renderSlice = nullptr;
    platform::rex::REXStartPreviewProc startPreview = nullptr;
    platform::rex::REXStopPreviewProc stopPreview = nullptr;
    platform::rex::REXRenderPreviewBatchProc renderPreviewBatch = nullptr;
    platform::rex::REXSetPreviewTempoProc setPreviewTempo = nullptr;
};

// Loader results besides kRexOk and kRexAlreadyLoaded (the message table's codes).
enum RexLoadFailure : int32_t {
    kRexLibraryOutOfMemory = 100,
    kRexLibraryCorrupt = 101, // unloadable file, missing entry point, or initialisation refused
    kRexLibraryTooOld = 102,  // version below 1.7.0, or none readable
    kRexLibraryNotFound = 103,
    kRexLibraryTooNew = 104,
};

// [main thread] Loads the library by file name (platform::rex::kRexLibraryNames, the first that
// loads), checks its version (1.x.y with x * 1000 + y above 6999), resolves the fourteen entry
// points ("Open" and "Close" stand for the initialise and uninitialise calls when those are
// missing) and initialises it. 1 loaded now, 201 already loaded (one more use), or a failure of
// RexLoadFailure, after which no library is held.
int32_t loadRexLibrary();
// [main thread] Drops one use of the library, and when none is left uninitialises and unloads
// it; logs "Unloaded REX dll" through store (when given). Nothing when no loop marked the
// library loaded. The next loop load calls loadRexLibrary again.
void releaseRexLibrary(const ZxContent* store = nullptr);
// [main thread] The loaded library's entry points.
const RexEntryPoints& rexLibrary();
// [main thread] Where loadRexLibrary looks: in folder only, or (null or empty, the default)
// beside the module that holds this code and then through the system's library search.
void setRexLibraryFolder(const char* folder);

// [any thread] The message for a result code: the table's text, or "REX DLL used incorrectly
// (error %d)" for a code without one.
void rexErrorText(int32_t code, char* text, int capacity);

class SampleREX : public Sample {
public:
    static constexpr int kErrorTextSize = 64;
    static constexpr double kMaxLoopSeconds = 600.0;
    static constexpr double kFadeSeconds = 0.0007; // the fade at the end of a cut slice

    // [main thread] Builds the loop from the file's bytes through the process-wide library,
    // loading it when no loop has yet. Adopts and frees bytes in every case. slicesBackToBack
    // puts the slices one after the other; otherwise each goes to its place at the loop's source
    // tempo, cut short at the next slice with a fade. On failure errorText holds the reason.
    SampleREX(const char* path, uint8_t* bytes, uint32_t count, ZxContent* store, bool slicesBackToBack);
    // [main thread] The same through the given entry points (a library the caller holds).
    SampleREX(const RexEntryPoints& library, const char* path, uint8_t* bytes, uint32_t count, ZxContent* store,
              bool slicesBackToBack);

    bool failed() const { return errorText[0] != 0; }

    char errorText[kErrorTextSize] = {}; // empty on success

private:
    // Answers kRexOk or the code the loop fails with.
    int32_t build(const RexEntryPoints& library, const uint8_t* bytes, uint32_t count, bool slicesBackToBack);
    void fail(int32_t code);
};

// [main thread] The store's REX reader (ZxContentFormats::readRex): the loop, or null with its
// message.
ZxContentItem* readRexFile(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store, bool slicesBackToBack,
                           char* message, int messageCapacity);

} // namespace Orb::Zx
