#pragma once
// The plug-in object: the root of one plug-in instance. The host binding reaches everything of
// the instance by asking it for interface ids; it owns the objects it built, exchanges the
// instance's state blobs and runs the periodic idle step.
#include "framework/InterfaceComponent.h"

#include <cstdint>
#include <string>

namespace orbPlugin {

class IPostInitInterface {
public:
    virtual ~IPostInitInterface() = default;
    // [main thread] Runs after set-up; true.
    virtual bool postInit() = 0;
};

class CPlugin : public orb::CMappedInterfaceCompound {
public:
    CPlugin() = default;
    ~CPlugin() override = default;

    // [main thread] Deletes the object.
    virtual void release() { delete this; }
    // [main thread] The periodic step (every 50 ms).
    virtual void idle() = 0;
    // [main thread] The editor's idle, when an editor exists.
    virtual void forwardToEditor() = 0;
    // [main thread] Restores a state chunk; true when it was accepted.
    virtual bool setChunk(uint32_t id, const char* data, int size) = 0;
    // [main thread] A state chunk allocated with new[] (the caller frees it with delete[]), or
    // null.
    virtual char* getChunk(uint32_t id, int* size) = 0;
    // [main thread] Set while the last tagged blob was too new.
    virtual uint8_t isStateIncompatible() = 0;
    // [main thread] Loads a settings file as the product's preset menu does. True when it was
    // loaded (*message: a warning about what was skipped, or empty); false with the reason in
    // *message. A plug-in without presets loads nothing.
    virtual bool loadPresetFile(const char* path, std::string* message) {
        (void)path;
        if (message)
            *message = "the plug-in loads no preset files";
        return false;
    }
    // [main thread] Runs one of the editor's named commands as a click on its control does;
    // false for a name the plug-in does not have.
    virtual bool runEditorCommand(const char* name) {
        (void)name;
        return false;
    }
    // [any thread] True when setChunk and loadPresetFile change the DSP side only through hand-overs
    // the audio thread takes at the start of a block (the parent's value hand-over, the DSP's own
    // packets), and getChunk reads only what the main thread owns or what is stored atomically
    // (parameter values), waiting itself where it must (a MIDI learn in flight): the host need not
    // keep its audio thread out of the DSP side for a state save, restore or preset load.
    virtual bool handsStateToDspSide() const { return false; }
};

} // namespace orbPlugin
