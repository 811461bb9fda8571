#pragma once
// Loading a plug-in library through its entry points, creating an instance of its instrument
// component as a host does (create, initialise, render, chunks, timer ticks), and the host's
// view of the instance's parameters and state.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Realtime.h"
#include "platform/aax/AAX_CEffectGUI.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "platform/aax/AAX_Description.h"
#include "platform/aax/exports/AAX_Exports.h"
#include "tools/host/HostObjects.h"

namespace lumora::host {

// A loaded plug-in library and its description.
class PluginLibrary {
public:
    ~PluginLibrary();
    // [main thread] dlopen and resolve the entry points; null with *error set on failure.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string* error);
    // [main thread] A library that is already linked into the process (tests).
    static std::unique_ptr<PluginLibrary> fromEntryPoints(AAXGetEffectDescriptionsProc describe,
                                                          AAXTimerTickProc tick, AAXHostSeedRandomProc seed);

    const AAX_CCollection& collection() const { return collection_; }
    // The first effect's descriptor, or null.
    const AAX_CEffectDescriptor* effect() const;
    const std::string& effectId() const;
    // The component for a stem format, or null.
    const AAX_CComponentDescription* component(AAX_EStemFormat format) const;
    // [main thread] Advances the library's timers.
    void tick(uint32_t ms) const;
    // [main thread] Reseeds the library's pseudo-random stream.
    void seedRandom(uint32_t seed) const;
    AAX_Result describeResult() const { return describeResult_; }

private:
    PluginLibrary() = default;
    bool describe(std::string* error);

    void* handle_ = nullptr;
    AAXGetEffectDescriptionsProc describe_ = nullptr;
    AAXTimerTickProc tick_ = nullptr;
    AAXHostSeedRandomProc seed_ = nullptr;
    ACFShutdownProc shutdown_ = nullptr;
    AAX_CCollection collection_;
    AAX_Result describeResult_ = AAX_SUCCESS;
};

struct ParameterView {
    int index = 0; // in the host's order of registration
    std::string id, name, text;
    double value = 0.0, defaultValue = 0.0;
    int steps = 0;
    bool automatable = false;
};

// One instance of the instrument, driven like a host drives it.
class PluginInstance {
public:
    // Blocks up to this many frames render without allocating on the host side.
    static constexpr int kPreparedFrames = 8192;
    // The period of the host's idle timer (the plug-in's timers and the editor's idle).
    static constexpr uint32_t kIdleTickMs = 50;
    ~PluginInstance();
    // [main thread] Creates and initialises an instance of the component for the stem format.
    // Null with *error set when the library has no such component or the instance fails to
    // start.
    static std::unique_ptr<PluginInstance> create(const PluginLibrary& library, AAX_EStemFormat format,
                                                  double sampleRate, std::string* error);

    AAX_IEffectParameters& parameters() const { return *params_; }
    AAX_IEffectGUI* gui() const { return gui_; }
    const AAX_CComponentDescription& component() const { return *component_; }
    HostController& controller() { return controller_; }
    HostTransport& transport() { return transport_; }
    HostMidiNode& midi() { return midi_; }
    HostAutomation& automation() { return automation_; }
    int outputChannels() const;

    std::vector<ParameterView> listParameters() const;
    // [main thread] Sets a parameter by the name `params` shows, from the text its display
    // type parses. False with *error set for an unknown name or a text it cannot take (empty,
    // not a finite number where one is due, not one of a list's texts: the message names them).
    // A text is read whole: one with anything after its number but a unit is refused.
    // *warning, when asked, says when the value set is not the text's: a number beyond the
    // parameter's range (clamped) or one that is not decimal ("0x10"); empty otherwise.
    bool setParameterText(const std::string& name, const std::string& text, std::string* error,
                          std::string* warning = nullptr);
    // [main thread] The texts a list parameter takes, one per step; empty for a numeric one.
    std::vector<std::string> listTexts(const ParameterView& v) const;
    // [main thread] Loads a settings file as the plug-in's own preset menu does. False with
    // *error set when nothing was loaded; *warning says what was skipped (empty when nothing).
    bool loadPresetFile(const std::string& path, std::string* warning, std::string* error);

    // [main thread] Whether a settings file holds a values chunk ('elck') of this plug-in's
    // manufacturer and product, which a preset load applies; the plug-in itself skips the chunks of
    // other products without a word. False with *error (one line) when it holds none or cannot be
    // read.
    bool presetCarriesValues(const std::string& path, std::string* error) const;

    // [main thread] Every chunk the host stores, in the instance's order.
    struct Chunk {
        AAX_CTypeID id = 0;
        AAX_SPlugInChunkHeader header;
        std::vector<uint8_t> payload;
    };
    bool saveChunks(std::vector<Chunk>* chunks, std::string* error) const;
    // [main thread] Restores chunks in order; false with *error naming the first refused one
    // (the others are still restored).
    bool restoreChunks(const std::vector<Chunk>& chunks, std::string* error);

    // [audio thread] Renders one block of frames into outputs (channel pointers for every
    // output channel), delivering the midi node's packets.
    void render(float* const* outputs, int frames) LUMORA_NONBLOCKING;
    // [main thread] One idle tick of ms milliseconds (the library's timers and the editor's).
    void tick(uint32_t ms);
    // [main thread] Idle ticks of kIdleTickMs for ms milliseconds (at least one tick).
    void idleFor(uint32_t ms);

    // [main thread] Opens the editor in a native window of the host (on Linux an X11 window id;
    // null makes the editor a top-level window of its own): the view container is of the window
    // handle type and carries the id. False with *error set when the plug-in has no editor.
    bool openEditor(uintptr_t nativeWindow, std::string* error);
    // [main thread] Takes the editor out of the window again; nothing when it is not open.
    void closeEditor();
    bool editorOpen() const { return editorOpen_; }
    // [main thread] The size the editor reports in device pixels; false when it reports none.
    bool editorSize(int* width, int* height) const;
    HostViewContainer& viewContainer() { return view_; }
    // [main thread] The open editor with a page of the plug-in shown, as PNG bytes at the
    // editor's device pixel ratio. False with *error set (an unknown page: the plug-in's names).
    bool editorImage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                     std::string* error);

private:
    PluginInstance() = default;
    // Whether the display type reads the text whole: a text the parameter shows (a list's entry,
    // "Off"), or a number with nothing after it but a unit, never a number with other text after it.
    bool takesWholeText(const ParameterView& v, const std::string& text) const;
    // The text each step of a stepped parameter shows, trailing spaces dropped (none for a
    // continuous one); *complete is false when a step showed none.
    std::vector<std::string> stepTexts(const ParameterView& v, bool* complete) const;
    // What setParameterText's warning says for a text that was set (empty when nothing).
    std::string numberNotTaken(const ParameterView& v, const std::string& text) const;
    const PluginLibrary* library_ = nullptr;
    const AAX_CComponentDescription* component_ = nullptr;
    AAX_IEffectParameters* params_ = nullptr;
    AAX_IEffectGUI* gui_ = nullptr;
    HostController controller_;
    HostTransport transport_;
    HostMidiNode midi_{nullptr};
    HostMidiNode transportNode_{&transport_};
    HostAutomation automation_;
    HostViewContainer view_;
    bool editorOpen_ = false;
    std::vector<float> silentInput_;
    std::vector<const float*> inputs_;
};

// Whether saved chunks hold the values chunk ('elck') with a payload.
bool chunksCarryValues(const std::vector<PluginInstance::Chunk>& chunks);

// The state file of `--save-state` / `--load-state`: every chunk with its header.
bool writeStateFile(const std::string& path, const std::vector<PluginInstance::Chunk>& chunks,
                    std::string* error);
bool readStateFile(const std::string& path, std::vector<PluginInstance::Chunk>* chunks, std::string* error);

} // namespace lumora::host
