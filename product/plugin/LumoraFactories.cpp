#include "product/plugin/LumoraFactories.h"

#include "product/plugin/LumoraInitObject.h"
#include "product/plugin/LumoraPlugin.h"

namespace {

orbPlugin::CInitObject* createInitObject() {
    return new LumoraInitObject();
}
orbPlugin::CPlugin* createPlugin(orb::CInterfaceComponent* hostAdapter) {
    return new LumoraPlugin(hostAdapter);
}

// At library load, when this object is part of the library.
struct LoadTimeRegistration {
    LoadTimeRegistration() { ensureLumoraFactoriesRegistered(); }
} g_loadTimeRegistration;

} // namespace

void ensureLumoraFactoriesRegistered() {
    // The records erase their names at unload.
    static FactoryRegistration<LumoraInitFactory> init("ORBInitObject", &createInitObject);
    static FactoryRegistration<LumoraPluginFactory> plugin("ORBPluginInstance", &createPlugin);
}
