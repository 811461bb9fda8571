// The object factory over the plug-in shell: the init object and the plug-in object created by
// name through the process-wide object-factory registry.
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_PluginAccess.h"

ORBAAX_ObjectFactory ORBAAX_ShellObjectFactory() {
    // The shell's plug-in object is connected here once it exists; until then no plug-in object
    // can be created and EffectInit reports the failure.
    return ORBAAX_ObjectFactory{};
}
