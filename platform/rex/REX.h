#pragma once
// The REX loop library as the content store sees it: the records it exchanges, its result codes,
// its entry points and the file names under which it is looked for.
//
// The library decodes sliced loops (".rex", ".rcy", ".rx2") and renders their slices. On this
// system it is our own stand-in (platform/rex/), a shared library loaded at run time by file name
// and reading the loop format of RexLoop.h; the content store never links it. All records are
// int32 fields in host order; every call reports one of the result codes below.
#include <cstdint>

namespace platform::rex {

// Result codes. 100..109 also name the loader's failures (the loader's own message table).
enum RexResult : int32_t {
    kRexOk = 1,
    kRexNoSlices = -1,           // no slice to play
    kRexOutOfMemory = 105,       // the library ran out of memory
    kRexFileCorrupt = 106,       // not a loop, or a damaged one
    kRexFileTooNew = 107,        // a later version of the loop format
    kRexBarsBeatsUndefined = 108, // no usable tempo or time signature
    kRexInvalidArgument = 110,   // a null handle or pointer, a record size or slice index that does not fit
    kRexNotSupported = 111,      // an entry point the stand-in exports but does not implement
    kRexNoLibrary = 200,         // no library (the content store's own code)
    kRexAlreadyLoaded = 201,     // the loader found the library loaded already
};

// Loop facts (36 bytes). Tempos are in thousandths of a beat per minute.
struct RexLoopInfo {
    int32_t channels;
    int32_t sampleRate;
    int32_t sliceCount;
    int32_t tempo;       // the tempo the loop plays at
    int32_t sourceTempo; // the tempo the audio was recorded at
    int32_t length;      // the loop's length in ticks
    int32_t timeSignatureNumerator;
    int32_t timeSignatureDenominator;
    int32_t bitDepth;    // of the audio the loop was made from
};
static_assert(sizeof(RexLoopInfo) == 36);

// One slice (8 bytes): its position in ticks of 1/15360 quarter note and its length in frames.
struct RexSliceInfo {
    int32_t position;
    int32_t length;
};
static_assert(sizeof(RexSliceInfo) == 8);

inline constexpr int32_t kRexTicksPerQuarter = 15360;

using RexHandle = void*;

// Entry points, by the names the library exports them under.
using REXInitializeDLLProc = bool (*)();                       // "REXInitializeDLL", or "Open"
using REXUninitializeDLLProc = void (*)();                     // "REXUninitializeDLL", or "Close"
using REXCreateProc = int32_t (*)(RexHandle* handle, const char* bytes, int32_t count, void* reserved1,
                                  void* reserved2);            // "REXCreate": 1 = handle valid
using REXDeleteProc = void (*)(RexHandle* handle);             // "REXDelete": frees, clears *handle
using REXGetInfoProc = int32_t (*)(RexHandle handle, int32_t infoSize, RexLoopInfo* info);
using REXGetInfoFromBufferProc = int32_t (*)(int32_t count, const char* bytes, int32_t infoSize,
                                             RexLoopInfo* info);
using REXGetCreatorInfoProc = int32_t (*)(RexHandle handle, int32_t infoSize, void* info);
using REXGetSliceInfoProc = int32_t (*)(RexHandle handle, int32_t slice, int32_t infoSize, RexSliceInfo* info);
using REXSetOutputSampleRateProc = int32_t (*)(RexHandle handle, int32_t rate);
// Writes frames floats into each of the loop's channels (outputs holds one pointer per channel);
// frames past the slice's own length are silent.
using REXRenderSliceProc = int32_t (*)(RexHandle handle, int32_t slice, int32_t frames, float* outputs[]);
using REXStartPreviewProc = int32_t (*)(RexHandle handle);
using REXStopPreviewProc = int32_t (*)(RexHandle handle);
using REXRenderPreviewBatchProc = int32_t (*)(RexHandle handle, int32_t frames, float* outputs[]);
using REXSetPreviewTempoProc = int32_t (*)(RexHandle handle, int32_t tempo);
// The library's version (major, minor, revision): the loader accepts 1.x.y with x * 1000 + y
// above 6999.
using REXGetLibraryVersionProc = void (*)(int32_t* major, int32_t* minor, int32_t* revision);

// The file names the loader tries, in order; the stand-in is built as the last one.
inline constexpr const char* kRexLibraryNames[] = {
    "REX Shared Library Debugging.so",
    "REX Shared Library Testing.so",
    "REX Shared ORB Library.so",
};

} // namespace platform::rex
