#pragma once
// Default implementations of the host's program interfaces on top of a PresetBrowser. A class
// that derives from all three implements the browser getter once (it is a virtual base).
#include "shell/ProgramInterfaces.h"

class PresetBrowser;

namespace orbPresetBrowser {

class IPresetBrowserGetter {
public:
    virtual ~IPresetBrowserGetter() = default;
    // [any thread] The browser to work on (may be null).
    virtual PresetBrowser* presetBrowser() = 0;
};

class ProgramChangeDefaultImpl : public orbPlugin::IProgramChangeInterface,
                                 public virtual IPresetBrowserGetter {
public:
    // [any thread] From the GUI thread the preset loads at once; from another thread the call is
    // handed to the GUI thread and waited for (the answer is whether that hand-over was made).
    bool setProgram(int index) override;
    // [any thread] The item last selected or reported.
    int getProgram() override;
};

class ProgramListDefaultImpl : public orbPlugin::IProgramListInterface, public virtual IPresetBrowserGetter {
public:
    int getProgramCount() override;
    // [any thread] The name in UTF-8. A text shorter than *size is copied with its NUL and *size
    // becomes its length; a longer one is cut to *size - 1 bytes plus NUL. Empty text, a null
    // buffer or a size of 0: false.
    bool getProgramName(int index, char* buffer, unsigned* size) override;
    bool getProgramPath(int index, char* buffer, unsigned* size) override;
};

class LoadDefaultPresetImpl : public virtual IPresetBrowserGetter {
public:
    virtual ~LoadDefaultPresetImpl() = default;
    // [main thread] Loads the first preset named "Default" (case ignored), else the first preset.
    virtual void loadDefaultPreset();
};

} // namespace orbPresetBrowser
