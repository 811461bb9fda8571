#pragma once
// What the host binding needs of the plug-in side: the per-instance plug-in object, the
// process-wide init object with the plug-in description, and the editor. The binding talks to
// these small interfaces only; ORBAAX_ShellAccess.cpp implements them over the plug-in shell's
// objects, and tests install their own (a small DSP behind a stand-in plug-in object).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/InterfaceComponent.h"
#include "shell/PluginInfo.h"

namespace orbPlugin {
class IRTASGUIInterface;
}

// Interface ids of the plug-in object that the binding asks for.
inline constexpr int kORBAAX_StreamInfoId = 1;
inline constexpr int kORBAAX_AutomationId = 2;
inline constexpr int kORBAAX_MidiInputId = 3;
inline constexpr int kORBAAX_PluginInfoId = 1004;
inline constexpr int kORBAAX_RouterId = 1002;
inline constexpr int kORBAAX_HostParentId = 1003;
inline constexpr int kORBAAX_EditorId = 1005;

// The editor's side, as the binding drives it (the operations of the editor's GUI interface).
class ORBAAX_Editor {
public:
    virtual ~ORBAAX_Editor() = default;
    // Reads the host's modifier keys; owned by the editor from then on (null: none).
    using ModifierSource = uint32_t (*)(void* context);
    virtual void setModifierSource(ModifierSource source, void* context) = 0;
    virtual void attachToWindow(void* nativeWindow, int x, int y) = 0;
    virtual void detachFromWindow() = 0;
    virtual void getSize(int* width, int* height) = 0;
    // The editor's state blob (new[]; the caller frees it), or null.
    virtual char* saveState(int* size) = 0;
    virtual void restoreState(const char* data, int size, int flags) = 0;
    virtual void idle() = 0;
    virtual void setParameterFromHost(int index, float value) = 0;
    virtual void setAutomationLight(int index, int colour) = 0;
    // The editor rendered with a page open (PNG bytes); false with *error set when it cannot.
    virtual bool viewImage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                           std::string* error) {
        (void)page, (void)png, (void)width, (void)height;
        if (error)
            *error = "the editor renders no images";
        return false;
    }
};

// The per-instance plug-in object.
class ORBAAX_PluginObject {
public:
    virtual ~ORBAAX_PluginObject() = default;
    // The component under an interface id; builds the DSP side on the first request of 1002.
    virtual orb::CInterfaceComponent* queryInterface(int id) = 0;
    virtual bool addComponentAs(orb::CInterfaceComponent* component, int id) = 0;
    // The editor, or null (asked after the DSP side exists).
    virtual ORBAAX_Editor* editor() = 0;
    virtual bool setChunk(uint32_t id, const char* data, int size) = 0;
    // A new[] array the caller frees, or null.
    virtual char* getChunk(uint32_t id, int* size) = 0;
    // Loads a settings file as the plug-in's preset menu does; false with the reason in *message
    // (true may leave a warning there). A plug-in object without presets loads nothing.
    virtual bool loadPresetFile(const char* path, std::string* message) {
        (void)path;
        if (message)
            *message = "the plug-in loads no preset files";
        return false;
    }
    // Runs one of the editor's named commands; false for a name it does not have.
    virtual bool runEditorCommand(const char* name) {
        (void)name;
        return false;
    }
    // True when setChunk and loadPresetFile reach the DSP side only through hand-overs its audio
    // thread takes at the start of a block, and getChunk reads the state safely while another
    // thread renders; else the binding holds the DSP side around them.
    virtual bool handsStateToDspSide() const { return false; }
    virtual void idle() = 0;
    // Deletes the plug-in object and everything it owns.
    virtual void release() = 0;
};

// The process-wide init object.
class ORBAAX_InitObject {
public:
    virtual ~ORBAAX_InitObject() = default;
    // The plug-in description (interface 1004), or null.
    virtual orbPlugin::IRTASPluginInfoInterface* pluginInfo() = 0;
};

// How the binding creates the two objects by name. Null answers mean the name is not registered
// or the creation failed (exceptions are caught by the binding).
struct ORBAAX_ObjectFactory {
    ORBAAX_InitObject* (*createInitObjectByName)(const char* name) = nullptr;
    ORBAAX_PluginObject* (*createPluginByName)(const char* name, orb::CInterfaceComponent* adapter) = nullptr;
};

// [main thread] The factory in use: the shell's by default. Tests install their own; answers the
// previous one.
ORBAAX_ObjectFactory ORBAAX_SetObjectFactory(const ORBAAX_ObjectFactory& factory);
const ORBAAX_ObjectFactory& ORBAAX_GetObjectFactory();
// The shell's factory (ORBAAX_ShellAccess.cpp).
ORBAAX_ObjectFactory ORBAAX_ShellObjectFactory();
// [main thread] The binding's view of a shell editor (not owned; it must outlive the answer).
std::unique_ptr<ORBAAX_Editor> ORBAAX_CreateShellEditor(orbPlugin::IRTASGUIInterface* editor);
// [main thread] The same over an editor that `make` builds when the host first shows it, asks
// its size or restores its state (null: no editor, every call does nothing); `release` (may be
// empty) runs when the adapter goes.
std::unique_ptr<ORBAAX_Editor> ORBAAX_CreateLazyShellEditor(std::function<orbPlugin::IRTASGUIInterface*()> make,
                                                            std::function<void()> release);
