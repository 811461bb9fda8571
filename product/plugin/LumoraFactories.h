#pragma once
// The product's entries in the object-factory registry: "ORBInitObject" (LumoraInitObject) and
// "ORBPluginInstance" (LumoraPlugin). They are registered at library load and erased at unload.
// A static library drops unreferenced objects and their static initialisers with them, so the
// host binding calls this before it creates objects by name.
#include "shell/CInitObject.h"
#include "shell/CPlugin.h"
#include "shell/ObjectFactoryRegistry.h"

using LumoraInitFactory = orb::CFactory<orbPlugin::CInitObject>;
using LumoraPluginFactory = orb::CFactory1<orbPlugin::CPlugin, orb::CInterfaceComponent*>;

// [main thread] Registers both entries once; later calls do nothing.
void ensureLumoraFactoriesRegistered();
