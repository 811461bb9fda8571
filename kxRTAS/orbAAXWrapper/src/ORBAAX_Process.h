#pragma once
// Process-wide state of the host binding: the shared init object, the count of live instances,
// the map from timer id to instance, and the object factory. Touched on the main thread only.
#include <cstdint>
#include <map>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_PluginAccess.h"

class ORBAAX_Parameters;

namespace ORBAAX_Process {

// [main thread] The init object, created by name on first use (null when that failed).
ORBAAX_InitObject* initObject();
// [main thread] Counts an instance; the last one to go deletes the init object.
void instanceCreated();
void instanceDestroyed();
int instanceCount();
// [main thread] Timer id -> instance.
std::map<uintptr_t, ORBAAX_Parameters*>& timerMap();

} // namespace ORBAAX_Process
