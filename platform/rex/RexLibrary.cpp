// The stand-in REX library's entry points: loops of the RexLoop format behind the calls and
// result codes of REX.h. Built into the shared library the content store loads at run time, and
// into a static library for tests and fuzzing that call the entry points directly.
#include "platform/rex/RexExports.h"
#include "platform/rex/RexLoop.h"

#include <new>

using namespace platform::rex;

namespace {

// REX.h gives the loader's rule as minor * 1000 + revision above 6999 with major 1; 1.8.0 yields
// 8000 and passes. A minor below 7 with revision 0 would be turned away.
constexpr int32_t kVersionMajor = 1;
constexpr int32_t kVersionMinor = 8;
constexpr int32_t kVersionRevision = 0;

int initializeCount = 0; // calls of REXInitializeDLL not yet matched by REXUninitializeDLL

// The handle is the RexLoop pointer itself, so this cast checks nothing: callers test for null
// first, and a deleted handle must not come here.
RexLoop* loopOf(RexHandle handle) {
    return static_cast<RexLoop*>(handle);
}

} // namespace

bool REXInitializeDLL() {
    ++initializeCount;
    return true;
}

void REXUninitializeDLL() {
    // A surplus call leaves the count at 0 instead of driving it negative.
    if (initializeCount > 0)
        --initializeCount;
}

void REXGetLibraryVersion(int32_t* major, int32_t* minor,
                                                                  int32_t* revision) {
    if (major)
        *major = kVersionMajor;
    if (minor)
        *minor = kVersionMinor;
    if (revision)
        *revision = kVersionRevision;
}

// On success the caller owns the loop behind *handle and releases it with REXDelete. Once handle
// itself is known to be valid it is cleared, so every later failure leaves null there rather than
// a stale value.
int32_t REXCreate(RexHandle* handle, const char* bytes, int32_t count,
                                                         void*, void*) {
    if (!handle)
        return kRexInvalidArgument;
    *handle = nullptr;
    if (!bytes || count < 0)
        return kRexInvalidArgument;
    // The nothrow form turns a failed allocation into a result code, since an exception should not
    // leave a C entry point. RexLoop::decode does the same for its own buffers.
    auto* loop = new (std::nothrow) RexLoop;
    if (!loop)
        return kRexOutOfMemory;
    // The loop copies what it needs, so the caller may free bytes after this returns.
    const int32_t result = loop->decode(reinterpret_cast<const uint8_t*>(bytes), count);
    if (result != kRexOk) {
        delete loop;
        return result;
    }
    *handle = loop;
    return kRexOk;
}

void REXDelete(RexHandle* handle) {
    if (!handle)
        return;
    // Deleting null does nothing, so a second call on the same variable is harmless. Other copies
    // of the handle are not cleared and dangle.
    delete loopOf(*handle);
    *handle = nullptr;
}

int32_t REXGetInfo(RexHandle handle, int32_t infoSize, RexLoopInfo* info) {
    // The size must match exactly, 36 bytes, so a caller built with a different record layout is
    // refused before anything is written.
    if (!handle || !info || infoSize != int32_t(sizeof(RexLoopInfo)))
        return kRexInvalidArgument;
    *info = loopOf(handle)->info();
    return kRexOk;
}

int32_t REXGetInfoFromBuffer(int32_t count, const char* bytes,
                                                                    int32_t infoSize, RexLoopInfo* info) {
    if (!bytes || count < 0 || !info || infoSize != int32_t(sizeof(RexLoopInfo)))
        return kRexInvalidArgument;
    // Checks the header and the room for the slice table, not the audio. A file cut off within its
    // audio passes here, yet REXCreate refuses it.
    return RexLoop::readInfo(reinterpret_cast<const uint8_t*>(bytes), count, info);
}

int32_t REXGetCreatorInfo(RexHandle, int32_t, void*) {
    return kRexNotSupported;
}

int32_t REXGetSliceInfo(RexHandle handle, int32_t slice, int32_t infoSize,
                                                               RexSliceInfo* info) {
    if (!handle || infoSize != int32_t(sizeof(RexSliceInfo)))
        return kRexInvalidArgument;
    // A null info is caught inside slice(), together with an index out of range.
    return loopOf(handle)->slice(slice, info) ? kRexOk : kRexInvalidArgument;
}

int32_t REXSetOutputSampleRate(RexHandle, int32_t) {
    return kRexNotSupported;
}

int32_t REXRenderSlice(RexHandle handle, int32_t slice, int32_t frames,
                                                              float* outputs[]) {
    if (!handle)
        return kRexInvalidArgument;
    return loopOf(handle)->render(slice, frames, outputs) ? kRexOk : kRexInvalidArgument;
}

int32_t REXStartPreview(RexHandle) {
    return kRexNotSupported;
}

int32_t REXStopPreview(RexHandle) {
    return kRexNotSupported;
}

int32_t REXRenderPreviewBatch(RexHandle, int32_t, float*[]) {
    return kRexNotSupported;
}

int32_t REXSetPreviewTempo(RexHandle, int32_t) {
    return kRexNotSupported;
}
