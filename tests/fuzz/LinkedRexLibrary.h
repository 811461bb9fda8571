#pragma once
// The stand-in REX library linked into the program, as the entry points SampleREX calls: loops
// are built in-process, without loading the shared library.
#include "engine/content/SampleREX.h"
#include "platform/rex/RexExports.h"

inline Orb::Zx::RexEntryPoints linkedRexLibrary() {
    Orb::Zx::RexEntryPoints calls;
    calls.initializeDLL = REXInitializeDLL;
    calls.uninitializeDLL = REXUninitializeDLL;
    calls.create = REXCreate;
    calls.destroy = REXDelete;
    calls.getInfo = REXGetInfo;
    calls.getInfoFromBuffer = REXGetInfoFromBuffer;
    calls.getCreatorInfo = REXGetCreatorInfo;
    calls.getSliceInfo = REXGetSliceInfo;
    calls.setOutputSampleRate = REXSetOutputSampleRate;
    calls.renderSlice = REXRenderSlice;
    calls.startPreview = REXStartPreview;
    calls.stopPreview = REXStopPreview;
    calls.renderPreviewBatch = REXRenderPreviewBatch;
    calls.setPreviewTempo = REXSetPreviewTempo;
    return calls;
}
