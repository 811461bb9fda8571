#pragma once
// The product's plug-in object. The first request of 1002 builds the DSP side: the DSP facade
// with the product DSP behind it (made by the DSP factory the product installs), the MIDI
// assignments in front of it, and the product controller with its preset browser. The first
// request of 1005 builds the editor through the create function its layer registers (1005
// answers null in a program without that layer).
#include "shell/CTesseraPlugin.h"

#include <functional>

class ILumoraEditor;
class LumoraController;

class LumoraPlugin : public CTesseraPlugin {
public:
    static constexpr const char* kProductName = "LumoraMax";
    static constexpr const char* kControllerName = "LumoraController";
    static constexpr int kProgramListId = 5;
    static constexpr int kProgramChangeId = 6;

    // What the product supplies to build its DSP side.
    struct DSPFactory {
        // [main thread] The facade and the DSP behind it (its parent: hostParent; its stream
        // description: streamInfo; automation: the host's automation component, may be null).
        // A side without facade or DSP means the DSP could not be built: 1002 then answers null.
        std::function<DSPSide(orbPlugin::IDSPParentInterface* hostParent, kxStreamInfo* streamInfo,
                              orb::CInterfaceComponent* automation)>
            create;
        // [main thread] Hands the assignments to the DSP (it installs its default assignments).
        std::function<void(kxDSP* dsp, InstanceAssignments* assignments)> attachAssignments;
    };

    // [main thread] The factory every later instance uses.
    static void setDSPFactory(DSPFactory factory);

    // [main thread]
    explicit LumoraPlugin(orb::CInterfaceComponent* hostAdapter);
    // [main thread] Deletes the controller before the DSP side it refers to goes.
    ~LumoraPlugin() override;

    // [main thread] Loads the preset "Default" (or the first preset) when the list is not empty.
    bool postInit() override;
    // [main thread] Hands the file to the controller's whole-preset load.
    bool loadPresetFile(const char* path, std::string* message) override;
    bool runEditorCommand(const char* name) override;
    // The product DSP and the controller hand a restore's and a preset's changes to the audio
    // thread, and the state blob is built from the synth's atomic values and its main-thread
    // texts (the assignments wait out a MIDI learn the audio thread may be completing): a host
    // keeps rendering through them.
    bool handsStateToDspSide() const override { return true; }

    LumoraController* controller() const { return controller_; }
    ILumoraEditor* productEditor() const { return gui_; }

protected:
    void buildDSPSide() override;
    void buildEditor() override;

private:
    LumoraController* controller_ = nullptr;
    ILumoraEditor* gui_ = nullptr;
};
