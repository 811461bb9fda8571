#pragma once
// The object the host creates for every instance of the instrument: the only place where host
// calls turn into calls on the plug-in shell. It creates the init object and the plug-in object,
// sets up the stream description, renders host blocks with sample-accurate MIDI and the host
// transport, exposes the engine's parameters as host parameters, saves and restores the state
// chunks, and runs the 50 ms idle timer.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/ZxModule.h"
#include "framework/DSPInterfaces.h"
#include "framework/InterfaceComponent.h"
#include "framework/kxDSP.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_PluginAccess.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_RenderGate.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "shell/PluginInterfaces.h"

class ORBAAX_GUI;

class ORBAAX_Parameters : public AAX_CInstrumentParameters,
                          public kxDSP_Parent,
                          public orb::CInterfaceComponent,
                          public orbPlugin::IAutomationInterface {
public:
    static constexpr int kMonoBufferFrames = 2048;
    static constexpr int kWholeBlockFrames = 1536; // pieces up to this reach the DSP whole
    static constexpr int kSplitFrames = 1024;      // longer ones go in pieces of this size
    static constexpr int kTimerPeriodMs = 50;
    static constexpr int kRestoreTicks = 15;
    static constexpr int kFixedChunkCount = 5;
    static constexpr int kMaxMidiStreams = 1 + AAX_kMaxAdditionalMIDINodes;
    static constexpr float kInstrumentMonoGain = 0.7017f;
    static constexpr float kEffectMonoGain = 0.5f;
    static constexpr int kKeptMidiCapacity = 1024; // MIDI of blocks the held DSP side skipped

    ORBAAX_Parameters();
    ~ORBAAX_Parameters() override;

    // [main thread] The create procedure registered in the description.
    static AAX_IEffectParameters* Create();

    // ---- host class slots ----
    AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override;
    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override;
    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) const override;
    // [main thread] Hands the file to the plug-in object, which loads it as its preset menu does.
    AAX_Result LoadPresetFile(const char* path, AAX_CString* message) override;
    // [main thread] The command holds the DSP side itself where it rewrites it.
    AAX_Result RunEditorCommand(const char* name) override;
    // Does nothing: the instance's own 50 ms timer does the idle work.
    AAX_Result TimerWakeup() override;
    // [main thread] Start-up. Answers an error when the plug-in object could not be created;
    // every later call of the instance is then a safe no-op (rendering writes silence).
    AAX_Result EffectInit() override;
    // [audio thread] One host block.
    void RenderAudio(AAX_SInstrumentRenderInfo* info) override;

    // ---- automation interface (interface 2) ----
    // [main thread] Editor gestures become host automation; indices without an id are ignored.
    void beginEdit(int index) override;
    void setParameterAutomated(int index, float value) override;
    void endEdit(int index) override;
    // [main thread] Shows the host's automation menu for the index when the editor is open and
    // control-like modifiers are held; always true.
    bool requestAutomation(int index) override;
    // [main thread] Does nothing.
    void presetLoaded(const char* name, const void* data, int size) override;
    // Does nothing.
    void reserved() override {}

    // ---- host-side parent of the engine's top node (interface 1003) ----
    // 'hold' and 'rels' (orbPlugin::kHostHoldDspSide, kHostReleaseDspSide) take the DSP side
    // from the audio thread and give it back; 'hval' (kHostHandValue) hands a Router value over;
    // getData 'rend' (kHostRendersElsewhere) tells whether changes are handed over.
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    uint32_t getPresetDataCode(bool flag) override;
    void setChildParameter(orbPlugin::IDSPInterface* node, int index, float value) override;
    void refreshChildParameter(orbPlugin::IDSPInterface* node, int index) override;

    // ---- parameters ----
    // The engine index whose host id equals the text, -1 when none.
    int indexOfParameterId(AAX_CParamID id) const;
    // The Router's value for an index with an id, else 0.
    float engineValueOf(int index) const;
    // [main thread] The host parameter object's value for an index with an id, in the engine's
    // scale, else 0: what the host last set or was told, readable without the DSP side.
    float hostSideValueOf(int index) const;
    bool hostToEngineValue(AAX_CParamID id, double hostValue, float* engineValue) const;
    bool engineToHostValue(AAX_CParamID id, float engineValue, double* hostValue) const;
    const char* parameterIdOf(int index) const;

    // ---- idle timer ----
    // [main thread] The timer procedure of every instance.
    static void idleTimerProc(void* window, uint32_t message, uintptr_t timerId, uint32_t time);

    // ---- state the tests and the editor companion look at ----
    bool isInitialized() const { return plugin_ != nullptr; }
    bool isBypassed() const { return bypassed_.load(std::memory_order_relaxed); }
    int restoreCountdown() const { return restoreCountdown_; }
    uint32_t changeCounter() const { return changeCounter_; }
    float shadowValue(int index) const;
    int stemChannels() const { return stemChannels_; }
    bool isMono() const { return mono_; }
    orbPlugin::IDSPInterface* router() const { return router_; }
    orbPlugin::IStreamInfoInterface* streamInfo() const { return streamInfo_; }
    ORBAAX_PluginObject* plugin() const { return plugin_; }
    ORBAAX_Editor* editor() const { return editor_; }
    static int liveInstanceCount();

private:
    friend class ORBAAX_GUI;

    struct MidiStream {
        int node;
        uint32_t count;
        uint32_t read;
        const AAX_CMidiPacket* packets;
    };

    void setUpStream();
    uint32_t engineChunkId(int index) const;
    void registerParameters();
    AAX_Result onHostParameterChange(AAX_CParamID id);

    // ---- the hand-over of the DSP side between the main thread and the audio thread ----
    // Host values reach the Router on the audio thread: set elsewhere they are handed over and
    // taken at the start of the next render call (a value set twice before is taken once, at
    // its last value). The work that rewrites the DSP side as a whole runs under a DspHold.
    class DspHold {
    public:
        // [main thread] Waits for the block in progress, then applies what waits for it.
        explicit DspHold(ORBAAX_Parameters& owner);
        ~DspHold();
        DspHold(const DspHold&) = delete;
        DspHold& operator=(const DspHold&) = delete;

    private:
        ORBAAX_Parameters& owner_;
    };
    // [main thread] The DSP side held for a state save, restore, chunk compare or preset load,
    // unless the plug-in hands its state over while another thread renders: the values are then
    // atomics the hand-over and the Router keep, the rest the plug-in reads or hands over safely.
    class StateHold {
    public:
        explicit StateHold(ORBAAX_Parameters& owner);

    private:
        std::optional<DspHold> hold_;
    };
    // [main thread] Takes the DSP side (DspHold and the 'hold' code of setData).
    void holdDspSide();
    // [any thread] The value reaches the Router at once where this thread owns the DSP side
    // (inside a render call, under a DspHold), else at the start of the next render call.
    // Indices are the Router's; bypassSlot() is "Master Bypass".
    void deliverValue(int index, float value);
    int bypassSlot() const { return handedCount_ - 1; }
    // [the DSP side's owner] Applies every value handed over.
    void takeHandedValues();
    void applyValue(int index, float value);
    bool ownsDspSide() const;
    // [any thread] Whether the last render call ran on another thread and this one does not own
    // the DSP side: a change made in place would then cost that thread a block.
    bool rendersElsewhere() const;
    // [audio thread] Marks this thread as the one rendering the instance, and clears the mark.
    void enterRender();
    void leaveRender();
    // The channel lists of one render call: main, then the aux stems' pairs.
    static constexpr int kMaxRenderChannels = 2 + 8 + 2 * AAX_kMaxAuxOutputStems;
    struct RenderChannels {
        const float* inputs[kMaxRenderChannels] = {};
        float* outputs[kMaxRenderChannels] = {};
    };

    // The steps of RenderAudio, in their order.
    int gatherMidiStreams(AAX_SInstrumentRenderInfo* info, MidiStream* streams) const;
    void updateOutputConnections(AAX_SInstrumentRenderInfo* info, RenderChannels& host, int stems);
    void renderBypassed(AAX_SInstrumentRenderInfo* info, const RenderChannels& host, int stems, int frames);
    void fillDspChannels(AAX_SInstrumentRenderInfo* info, const RenderChannels& host, int stems,
                         RenderChannels& dsp) const;
    void renderPieces(const RenderChannels& host, RenderChannels& dsp, MidiStream* streams, int streamCount,
                      int frames);
    void updateTransport(AAX_IMIDINode* transportNode);
    void renderSegment(const float** inputs, float** outputs, int frames);
    void deliverMidi(const AAX_CMidiPacket& packet, int node);
    void applyPendingValues();
    void timerTick();
    void silenceOutputs(AAX_SInstrumentRenderInfo* info, int frames);
    void keepMidi(AAX_SInstrumentRenderInfo* info);
    void deliverKeptMidi();

    // plug-in side
    ORBAAX_PluginObject* plugin_ = nullptr;
    orbPlugin::IDSPInterface* router_ = nullptr;
    ORBAAX_Editor* editor_ = nullptr;
    orbPlugin::IStreamInfoInterface* streamInfo_ = nullptr;
    orbPlugin::IMIDIInterface* midiInput_ = nullptr;
    orbPlugin::IRTASPluginInfoInterface* pluginInfo_ = nullptr;

    // stream and rendering
    int outputStemCount_ = 1;
    int extraMidiNodeCount_ = 0;
    double lastTempo_ = 0.0;
    double lastQuartersPerBar_ = 0.0;
    bool wasPlaying_ = false;
    bool mono_ = false;
    bool isInstrument_ = true;
    std::atomic<bool> bypassed_{false}; // written by the DSP side's owner
    int stemChannels_ = 0;
    int renderChannels_ = 2;
    uint8_t midiMessage_[4] = {};
    bool mainOutputsConnected_ = false;
    bool auxStemConnected_[AAX_kMaxAuxOutputStems] = {};
    std::vector<float> monoLeft_, monoRight_;

    // parameters
    std::map<int, std::string> parameterIds_;
    std::unordered_map<std::string, int> indexOfId_; // the reverse of parameterIds_ (the first index of an id)
    int hostParameterCount_ = 0;
    std::vector<float> shadowValues_;
    uint32_t changeCounter_ = 0;
    bool suppressPrivateTouch_ = false;
    ORBAAX_RenderGate gate_;
    std::atomic<std::thread::id> renderThread_{};         // of the last render call
    std::unique_ptr<Orb::Zx::ZxParameterHandoff> handed_; // the Router's indices, then the bypass
    int handedCount_ = 0; // every Router index and the bypass
    // [audio thread] What blocks skipped while the DSP side was held left for the next one.
    struct KeptMidi {
        AAX_CMidiPacket packet;
        int node;
    };
    KeptMidi keptMidi_[kKeptMidiCapacity] = {};
    int keptMidiCount_ = 0;
    int64_t skippedFrames_ = 0;

    // chunks
    int engineChunkCount_ = 0;
    struct CachedChunk {
        std::unique_ptr<char[]> data;
        int32_t size = 0;
    };
    mutable std::map<uint32_t, CachedChunk> chunkCache_;
    std::vector<uint8_t> pendingValues_; // payload of the last 'elck' restored, not yet applied
    bool hasPendingValues_ = false;
    bool applyArmed_ = false;
    std::recursive_mutex editorStateMutex_;
    std::vector<uint8_t> pendingEditorState_;
    bool hasPendingEditorState_ = false;
    bool editorStateRestorable_ = true;
    int restoreCountdown_ = 0;
    bool sessionOpening_ = true;

    // idle and editor
    uintptr_t timerId_ = 0;
    ORBAAX_GUI* editorGui_ = nullptr;
    bool editorOpen_ = false;
};

// The host parameter ids of the binding's own two parameters.
inline constexpr const char* kORBAAX_BypassId = "MasterBypassID";
inline constexpr const char* kORBAAX_PrivateId = "_Orb_Private_Parameter_";

// The description routine (ORBAAXDescribe.cpp).
AAX_Result ORBAAXDescribe(AAX_ICollection* collection);
