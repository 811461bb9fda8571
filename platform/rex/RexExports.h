/*
 * Declares the loop decoder's C interface so that the compiler checks direct calls against the
 * same signatures the definitions use. A handle from REXCreate goes to the info, slice and render
 * calls and ends with REXDelete, while REXGetInfoFromBuffer needs no handle. Results come back as
 * RexResult values, with data written through pointers the caller supplies.
 */
#pragma once
// The stand-in library's exported entry points as functions, for code that links the stand-in
// statically (tests, fuzz targets) instead of loading it. Their contracts are those of REX.h.
#include "platform/rex/REX.h"

// C linkage keeps each name unmangled, so a lookup by plain name in the loaded library finds it;
// default visibility keeps it exported even in a build that hides symbols by default.
#define LUMORA_REX_EXPORT extern "C" __attribute__((visibility("default")))

LUMORA_REX_EXPORT bool REXInitializeDLL();
LUMORA_REX_EXPORT void REXUninitializeDLL();
LUMORA_REX_EXPORT void REXGetLibraryVersion(int32_t* major, int32_t* minor, int32_t* revision);
LUMORA_REX_EXPORT int32_t REXCreate(platform::rex::RexHandle* handle, const char* bytes, int32_t count,
                                    void* reserved1, void* reserved2);
LUMORA_REX_EXPORT void REXDelete(platform::rex::RexHandle* handle);
LUMORA_REX_EXPORT int32_t REXGetInfo(platform::rex::RexHandle handle, int32_t infoSize,
                                     platform::rex::RexLoopInfo* info);
// Takes count before bytes, the reverse of REXCreate.
LUMORA_REX_EXPORT int32_t REXGetInfoFromBuffer(int32_t count, const char* bytes, int32_t infoSize,
                                               platform::rex::RexLoopInfo* info);
LUMORA_REX_EXPORT int32_t REXGetCreatorInfo(platform::rex::RexHandle handle, int32_t infoSize, void* info);
LUMORA_REX_EXPORT int32_t REXGetSliceInfo(platform::rex::RexHandle handle, int32_t slice, int32_t infoSize,
                                          platform::rex::RexSliceInfo* info);
LUMORA_REX_EXPORT int32_t REXSetOutputSampleRate(platform::rex::RexHandle handle, int32_t rate);
// The caller owns the output buffers; each must have room for frames floats, also when the slice
// is shorter.
LUMORA_REX_EXPORT int32_t REXRenderSlice(platform::rex::RexHandle handle, int32_t slice, int32_t frames,
                                         float* outputs[]);
LUMORA_REX_EXPORT int32_t REXStartPreview(platform::rex::RexHandle handle);
LUMORA_REX_EXPORT int32_t REXStopPreview(platform::rex::RexHandle handle);
LUMORA_REX_EXPORT int32_t REXRenderPreviewBatch(platform::rex::RexHandle handle, int32_t frames, float* outputs[]);
LUMORA_REX_EXPORT int32_t REXSetPreviewTempo(platform::rex::RexHandle handle, int32_t tempo);
