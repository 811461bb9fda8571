#pragma once
// The editor's interface towards the host binding and the plug-in object (the editor component's
// interface id 1005).
#include <cstdint>
#include <string>
#include <vector>

class ModifierGetter;

namespace orbPlugin {

class IRTASGUIInterface {
public:
    static constexpr int kInterfaceId = 1005;

    virtual ~IRTASGUIInterface() = default;
    // [main thread] The editor's size in device pixels.
    virtual void getSize(int* width, int* height) = 0;
    // [main thread] Re-parents the editor into the host's native window (null: top-level).
    virtual void attachToWindow(void* parentWindow, int dx, int dy) = 0;
    // [main thread]
    virtual void detachFromWindow() = 0;
    // [main thread] Delivers posted events, pending notifications and scheduled repaints.
    virtual void idle() = 0;
    // [main thread] A host value of a host parameter index.
    virtual void setParameterFromHost(int index, float value) = 0;
    // [main thread] The last getter set serves every editor of the process.
    virtual void setModifierGetter(ModifierGetter* getter) = 0;
    // [any thread] Restores the editor state from stream-format-9 bytes.
    virtual bool restoreState(const char* data, int size, bool isPreset) = 0;
    // [main thread] The editor state; the editor owns the buffer until its next call.
    virtual const void* saveState(int* size) = 0;
    // [main thread] A host automation state of a host parameter.
    virtual void setAutomationLight(int index, int state) = 0;
};

// An editor of the product family can show that loaded settings were too new.
class IIncompatibleSettingsView {
public:
    virtual ~IIncompatibleSettingsView() = default;
    // [main thread] false opens the incompatible-settings page; true leaves it again.
    virtual void showIncompatibleSettingsPage(bool compatible) = 0;
};

// An editor that renders itself with one of its pages open (the host's screenshots).
class IEditorImage {
public:
    virtual ~IEditorImage() = default;
    // [main thread] The page names it knows, in the order a user sees them.
    virtual std::vector<std::string> imagePageNames() = 0;
    // [main thread] Opens the page, delivers what is pending, renders the editor at its device
    // pixel ratio into PNG bytes. False with *error set (an unknown page: the names).
    virtual bool renderPage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                            std::string* error) = 0;
};

// An editor that keeps the user's MIDI assignments in "Last.orbMIDI".
class ILastAssignmentsKeeper {
public:
    virtual ~ILastAssignmentsKeeper() = default;
    // [main thread] Writes the current assignments; false when nothing was written.
    virtual bool saveLastAssignments() = 0;
};

} // namespace orbPlugin
