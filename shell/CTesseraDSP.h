#pragma once
// The engine instance of a product of the family. It builds its patch from the configuration
// document compiled into the plug-in ("PluginConfig.xml"), keeps the name and path of the loaded
// preset (string properties 3000 and 3001), carries the asynchronous MIDI queue of the editor's
// on-screen keyboard (interface 4 of the plug-in object) and renders blocks through the engine
// instance with its CPU governor.
#include "engine/core/ZxInstance.h"
#include "framework/FourCC.h"
#include "framework/InterfaceComponent.h"
#include "shell/PluginInterfaces.h"

#include <QString>

class CTesseraDSP : public Orb::Zx::ZxInstance,
                    public orb::CInterfaceComponent,
                    public orbPlugin::IDSPAsyncMidiInterface {
public:
    static constexpr int kInterfaceId = 1002;
    static constexpr uint32_t kPresetName = 3000;
    static constexpr uint32_t kPresetPath = 3001;
    static constexpr uint32_t kCodePreset = orb::fourCC("prst");
    static constexpr uint32_t kCodePresetLoaded = orb::fourCC("plfi");
    static constexpr const char* kConfigurationPath = ":/PluginConfig.xml";

    // [main thread] hostParent: the parent of the top node (the host adapter), may be null.
    // configurationPath: the configuration document (the compiled-in one by default).
    CTesseraDSP(orbPlugin::IDSPParentInterface* hostParent, orbPlugin::IStreamInfoInterface* streamInfo,
                const QString& configurationPath = kConfigurationPath);
    // [main thread] Frees the preset properties; the instance releases its patches.
    ~CTesseraDSP() override;

    // [main thread] 3000 preset name, 3001 preset path (the name follows it), 'prst' (path, then
    // 'plfi'), 'plfi' (tells the automation interface); anything else goes to the instance.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 3000 name, 3001 and 'prst' path; the instance answers when a string is unset.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] 'prst' first (false), nothing after.
    uint32_t getPresetDataCode(bool flag) override;
    // [audio thread] Hands queued keyboard messages to the engine, then renders the block.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    // ---- orbPlugin::IDSPAsyncMidiInterface: nothing is queued here ----
    // [main thread] True.
    bool postMidi(const uint8_t* message) override;
    // [audio thread] Nothing.
    void flushMidi() override;

    // [main thread] The host automation interface (may be null).
    void setAutomation(orbPlugin::IAutomationInterface* automation) { automation_ = automation; }
    orbPlugin::IAutomationInterface* automation() const { return automation_; }
    // The patch built from the configuration document; null when it could not be built.
    Orb::Zx::ZxPatch* configuredPatch() const { return patch_; }
    // The parent given at construction (reports to the host go there).
    orbPlugin::IDSPParentInterface* hostParent() const { return hostParent_; }

    // [main thread] The patch text of the configuration document at `path` (the child nodes of
    // its "ConfigureZxInstance" element, serialised without indentation); empty when the file
    // cannot be read or parsed or holds no such element.
    static QByteArray readConfiguredPatch(const QString& path);

protected:
    Orb::Zx::ZxPatch* patch_ = nullptr;
    orbPlugin::IDSPParentInterface* hostParent_;
    orbPlugin::IAutomationInterface* automation_ = nullptr;

private:
    void setPresetName(const void* data, int size);
    void setPresetPath(const void* data, int size);
    void tellObservers(uint32_t code);

    char* presetName_ = nullptr;
    char* presetPath_ = nullptr;
};
