#pragma once
// The entry points a plug-in library exports, as the host looks them up by name.
#include <cstdint>

#include "platform/aax/AAX.h"

class AAX_ICollection;

extern "C" {
// Library start-up and shut-down; answer 0 on success.
AAX_Result ACFStartup();
AAX_Result ACFShutdown();
// 0 when no instance of the library's objects is alive.
AAX_Result ACFCanUnloadNow();
AAX_Result ACFGetSDKVersion(uint64_t* version);
// Fills the host's collection with the library's effects.
AAX_Result AAXGetEffectDescriptions(AAX_ICollection* collection);
// Advances the library's timers (see AAX_Timers::Tick); the host calls it from its main thread.
void AAXTimerTick(uint32_t elapsedMs);
}

using ACFStartupProc = AAX_Result (*)();
using ACFShutdownProc = AAX_Result (*)();
using ACFCanUnloadNowProc = AAX_Result (*)();
using ACFGetSDKVersionProc = AAX_Result (*)(uint64_t*);
using AAXGetEffectDescriptionsProc = AAX_Result (*)(AAX_ICollection*);
using AAXTimerTickProc = void (*)(uint32_t);

// The plug-in's own description routine and its live-object count, defined by the plug-in.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);
int32_t GetLiveObjectCount();

inline constexpr uint64_t AAX_kStandInSDKVersion = 0x0002000600000000ull;
