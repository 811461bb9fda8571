/*
 * Sets up what the process needs before the first instance: resources, the plug-in description,
 * the application names and the logger registry. The order matters, since the description is read
 * from a resource.
 */
#include "shell/CInitObject.h"

#include "kxRTAS/kxQtGUI/DialogResources.h"
#include "shell/LoggerRegistry.h"
#include "shell/Resources.h"

#include <QCoreApplication>

namespace orbPlugin {

// As a base constructor this finishes before CTesseraInitObject's body starts, so the collections
// are registered when that body reads ":/PluginConfig.xml".
CInitObject::CInitObject() {
    registerShellResources();
    registerToolkitDialogResources();
}

} // namespace orbPlugin

CTesseraInitObject::CTesseraInitObject() {
    setInterfaceId(kInterfaceId);
    productID = int32_t(0x5453706c); // 'TSpl'
    vendorID = int32_t(0x4b71726f);  // 'Kqro'
    productVersion = 1;
    productCategory = 2048;
    inputStemFormat = 1;
    outputStemFormat = 1;
    sidechainStemFormat = kNoStemFormat;
    numMidiChannels = 0;
    orbPlugin::copyToField(productNames, kProductNamesBytes, "TS unknown\nUnkn");
    orbPlugin::copyToField(vendorNames, kVendorNamesBytes, "Orbisonic\nORB");
    features = 0;
    // The configuration is read after the defaults above are assigned; the other way round they
    // would overwrite it.
    readConfiguration(kConfigurationPath);
    auto* registry = new CTesseraLoggerRegistry();
    registry->refreshStreams();
}

CTesseraInitObject::~CTesseraInitObject() {
    // The constructor keeps no pointer to its registry, so it is reached through the global one.
    delete orb::LoggerRegistry::global();
    removeAllComponents();
}

bool CTesseraInitObject::readConfiguration(const QString& path) {
    QString settingsName;
    if (!orbPlugin::readPluginDescription(path, *this, &settingsName))
        return false;
    QCoreApplication::setOrganizationName(kOrganizationName);
    QCoreApplication::setApplicationName(settingsName);
    return true;
}
