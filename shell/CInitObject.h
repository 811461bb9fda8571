#pragma once
// The process-wide set-up object of the plug-in, created by name ("ORBInitObject") through the
// object-factory registry before the first instance. The product family's init object reads the
// plug-in description from the configuration document (interface 1004) and switches the shell's
// logging on.
#include "framework/InterfaceComponent.h"
#include "shell/PluginInfo.h"

#include <QString>

namespace orbPlugin {

class CInitObject : public orb::CMappedInterfaceCompound {
public:
    // [main thread] Registers the compiled-in resource collections.
    CInitObject();
    ~CInitObject() override = default;
};

} // namespace orbPlugin

class CTesseraInitObject : public orbPlugin::CInitObject, public orbPlugin::IRTASPluginInfoInterface {
public:
    static constexpr int kInterfaceId = 1004;
    static constexpr const char* kConfigurationPath = ":/PluginConfig.xml";
    static constexpr const char* kOrganizationName = "Orbisonic";

    // [main thread] Description defaults, then the configuration document; then the product
    // family's logger registry takes over as the process-wide registry and makes the streams of
    // every channel already registered.
    CTesseraInitObject();
    // [main thread] Deletes the process-wide logger registry.
    ~CTesseraInitObject() override;

    // [main thread] Reads the description; on success also sets the application's organisation
    // name "Orbisonic" and the application name (the settings product name), which place the
    // settings. False (defaults kept) when the document cannot be read.
    bool readConfiguration(const QString& path);
};
