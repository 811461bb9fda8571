// The exported entry points of a plug-in library. Built into the library itself (not into the
// static host API layer), so that every entry point is present in the shared object.
#include "platform/aax/exports/AAX_Exports.h"

#include "platform/aax/AAX_Timer.h"

extern "C" {

AAX_Result ACFStartup() { return AAX_SUCCESS; }

AAX_Result ACFShutdown() { return AAX_SUCCESS; }

AAX_Result ACFCanUnloadNow() { return GetLiveObjectCount() == 0 ? AAX_SUCCESS : 1; }

AAX_Result ACFGetSDKVersion(uint64_t* version) {
    if (!version)
        return AAX_ERROR_NULL_OBJECT;
    *version = AAX_kStandInSDKVersion;
    return AAX_SUCCESS;
}

AAX_Result AAXGetEffectDescriptions(AAX_ICollection* collection) {
    if (!collection)
        return AAX_ERROR_NULL_OBJECT;
    return GetEffectDescriptions(collection);
}

void AAXTimerTick(uint32_t elapsedMs) { AAX_Timers::Tick(elapsedMs); }
}
