#pragma once
// One playable program of the engine: a tree of parts (MIDI processors, players, instruments,
// effects) created by type name, a matrix of controller assignments, 129 patch parameters and an
// output stage that mixes the patch's signal into the engine's buses. The engine instance adds
// patches to its lock-free list and calls process, receiveMidi, hostInfoChanged and idle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/ZxAssignment.h"
#include "engine/core/ZxListRecord.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModulator.h"
#include "engine/core/ZxOutputStage.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatchDisplayTypes.h"
#include "engine/core/ZxPatchSlots.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/sequencers/shared/MasterGrooveHandOver.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class ZxContent;
class ZxInstance;
class ZxStreamManager;
class ZxXmlNode;

// Patch parameter indices (0..72 public).
enum ZxPatchParameter : int {
    kPatchMute = 0,
    kPatchSolo = 1,
    kPatchLevelTrim = 2,
    kPatchLevel = 3,
    kPatchPan = 4,
    kPatchOutputBus = 5,
    kPatchSend1On = 6,
    kPatchSend4Level = 17,
    kPatchPartSends = 18,
    kPatchPartOutputs = 19,
    kPatchMidiChannel = 20,
    kPatchMidiBus = 21,
    kPatchOctave = 22,
    kPatchTranspose = 23,
    kPatchLiveTranspose = 24,
    kPatchFineTune = 25,
    kPatchBendRangeUp = 26,
    kPatchBendRangeDown = 27,
    kPatchKeyLow = 28,
    kPatchKeyLowFade = 29,
    kPatchKeyHigh = 30,
    kPatchKeyHighFade = 31,
    kPatchVelLow = 32,
    kPatchVelLowFade = 33,
    kPatchVelHigh = 34,
    kPatchVelHighFade = 35,
    kPatchMonoMode = 36,
    kPatchGlideMode = 37,
    kPatchGlideTime = 38,
    kPatchMaxPoly = 39,
    kPatchPriority = 40,
    kPatchEdit1 = 41,
    kPatchEdit6 = 46,
    kPatchMod1On = 47,
    kPatchMod1Sync = 49,
    kPatchMod1Rate = 50,
    kPatchMod1Source = 57,
    kPatchMod1Dest = 58,
    kPatchMod1Depth = 59,
    kPatchMod2On = 60,
    kPatchMod2Sync = 62,
    kPatchMod2Rate = 63,
    kPatchMod2Source = 70,
    kPatchMod2Dest = 71,
    kPatchMod2Depth = 72,
    kPatchPublicCount = 73,
    kPatchMasterVolume = 73,
    kPatchMasterTranspose = 74,
    kPatchMasterFineTune = 75,
    kPatchAutomationChannel = 76,
    kPatchSendAllCCsToParts = 77,
    kPatchKeyswitchStartNote = 78,
    kPatchKeyswitchMidiEnable = 79,
    kPatchCurrentKeyswitch = 80,
    kPatchSoloSafe = 81,
    kPatchAuxEffectPatch = 82,
    kPatchAuxMasterSend = 83,
    kPatchBypassAllFX = 84,
    kPatchDisabled = 85,
    kPatchSoloActive = 86,
    kPatchEdit1Display = 87,
    kPatchMuteGroup1Poly = 93,
    kPatchMuteGroup8Poly = 100,
    kPatchMod1Data = 102,
    kPatchMod2Data = 104,
    kPatchUiGroup = 112,
    kPatchParameterCount = 129,
};

// The 116-byte settings block the patch hands its parts ('Zxps'); parts keep the pointer.
struct ZxPatchSettings {
    float knobs[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    int32_t knobCounter = 0;
    int32_t currentKeyswitch = -1;
    float partSends = 1.0f;
    float partOutputs = 1.0f;
    uint8_t oneShot = 0;
    uint8_t reserved[3] = {};
    float levelGain = 1.0f;
    float masterVolumeGain = 1.0f;
    float glideTime = 1.0f;
    int32_t monoMode = 0;
    int32_t glideMode = 0;
    int32_t lfo1Source1 = 0, lfo1Source2 = 0, lfo1Dest = 0, lfo1AmpCode = 0;
    int32_t lfo2Source1 = 0, lfo2Source2 = 0, lfo2Dest = 0, lfo2AmpCode = 0;
    float lfo1Amount = 0.0f, lfo1Depth = 0.0f, lfo2Amount = 0.0f, lfo2Depth = 0.0f;
    float panOffset = 0.0f;
};
static_assert(sizeof(ZxPatchSettings) == 116);

// The float fields the parts' control ticks read while the patch's setters write them (glide time,
// modulator amounts and depths, pan offset) change through this store: each field is handed over
// alone, no other data rides on it, so a relaxed atomic store pairs with the part's relaxed load.
inline void zxStoreSetting(float& field, float value) {
    std::atomic_ref<float>(field).store(value, std::memory_order_relaxed);
}

class ZxPatch : public kxDSP {
public:
    static constexpr int kControllerSources = 132; // 0-127, 128 wheel, 129 up, 130 down, 131 pressure
    static constexpr int kSourceWheel = 128, kSourceWheelUp = 129, kSourceWheelDown = 130,
                         kSourcePressure = 131;
    static constexpr int kKnobs = 6, kKeyswitches = 32, kDrumPads = 16, kLanes = 12;
    static constexpr int kRingEntries = 32;
    static constexpr int kMeters = 3;
    static constexpr int kMaxChannels = 8;
    static constexpr uint32_t kMuteId = orb::fourCC("mute");
    static constexpr uint32_t kSoloId = orb::fourCC("solo");
    static constexpr uint32_t kCodePatch = orb::fourCC("Zxpp");
    static constexpr uint32_t kCodeSlots = orb::fourCC("Zxpc");
    static constexpr uint32_t kCodeSettings = orb::fourCC("Zxps");
    static constexpr uint32_t kCodeSolo = orb::fourCC("Zxso");
    static constexpr uint32_t kCodeDisable = orb::fourCC("Zxzz");
    static constexpr int kDataSoloSeen = 136;
    // The master groove: sequencers ask their patch for it ('mgrv'); a master groove part tells
    // its patch of a change ('nwgr'), which passes the news on to every part.
    static constexpr uint32_t kCodeMasterGroove = orb::fourCC("mgrv");
    static constexpr uint32_t kCodeNewGroove = orb::fourCC("nwgr");
    static constexpr const char* kMasterGrooveType = "MapleMasterGroove";
    static constexpr uint32_t kCodeScaledGroove = 10; // the master groove part's groove after depth

    enum Table { kTableControllers, kTableKnobs, kTableKeyswitches, kTableDrumPads, kTableLanes, kTables };

    // [main thread] The instance may be null (a patch used on its own, in tests and tools); the
    // managers must outlive the patch.
    ZxPatch(ZxInstance* instance, kxStreamInfo* streamInfo, ZxContent* content, ZxVoiceManager* voiceManager,
            ZxStreamManager* streamManager);
    // [main thread]
    ~ZxPatch() override;

    // ---- kxDSP ----
    // [main thread] Re-applies the parameters, prepares every part, sets the fade rate and the
    // output stage. A null stream info keeps the stored one.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One block in place on the buffers (see the instance's block).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Forwards to every part; retunes tempo-synced LFOs.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] Frees what was retired, re-prepares bypassed parts, idles the parts.
    void idle() override;
    // [any thread] The parameter effects (see the patch parameter table).
    void setParameter(int index, float value) override;
    // [any thread] 0-72: the base value without assignment offsets; 73-128 the stored value.
    float getParameter(int index) override;
    // [audio thread] Only when port equals the patch's MIDI bus.
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    // [audio thread] The patch's MIDI path: channel filter, held notes, keyswitches, RPN,
    // channel mode messages, controller matrix, then the parts.
    bool handleMidi(const uint8_t* message) override;
    // 'Zxpp' answers the patch itself, 136 the solo byte.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Routes a part's parameter through its entry.
    void setPartParameter(kxDSP* part, int index, float value) override;

    // ---- parts ----
    // [main thread] Parts of the newest slot array.
    int partCount() const;
    const char* partType(int slot) const;
    const char* partName(int slot) const;
    kxDSP* part(int slot) const;
    ZxPartEntry* partEntry(int slot) const;
    int indexOfPart(const kxDSP* node) const;
    int partChildCount(int slot) const;
    // [main thread] Creates a module by type name at position (0..partCount), prepares it, hands
    // it the settings block and publishes the new slot array. False for a bad position or an
    // unknown type. The part fades in from its reset state once the audio thread adopts it.
    bool insertModule(int position, const char* typeName);
    // [main thread] Sets a slot's descendants when the subtree stays inside the array.
    void setPartChildCount(int slot, int count);
    float partEntryParameter(int slot, uint32_t id) const;
    void setPartEntryParameter(ZxPartEntry* entry, uint32_t id, float value);
    void setPartParameterAt(int slot, uint32_t id, float value);
    ZxPartEntry* ownEntry() { return &ownEntry_; }

    // ---- block processing, shared with the MIDI part base ----
    // [audio thread]
    void adoptPartSlots();
    void processPartSlot(float** buffers, int frames, unsigned* status, int offset, ZxPartSlot* slot);
    int saveDry(float** dry, float** buffers, int offset, int frames, unsigned status);
    float crossfade(float** dry, float** buffers, int offset, int frames, unsigned status, int dryChannels,
                    float start, float step);
    void flushPendingSettings();
    void broadcastTuning();

    // ---- MIDI and assignments ----
    // [audio thread] Notes for one part (posted messages addressed to a part).
    void sendMidiToPart(const uint8_t* message, int slot);
    // [audio thread] Delivers a message to the children of a slot of the current array.
    void sendToChildren(ZxPartSlot* slot, const uint8_t* message);
    // [audio thread] Applies an assignment chain with a source value.
    void applyKeyswitch(ZxAssignment* chain, float value);
    bool keyswitchNote(int note, int velocity);
    bool applyControllerSource(int source, float value);
    // [main thread] Adds an assignment to a source table slot (a default head is replaced).
    // False for a table or slot out of range (the assignment is then not taken).
    bool addAssignment(int table, int slot, ZxAssignment* assignment);
    void linkRelative(ZxAssignment* assignment);
    void updateKeyswitchStates();
    ZxAssignment* assignmentChain(int table, int slot) const;
    // [audio thread] Through the parent so the host can follow, unless the value is unchanged.
    void setParameterFromMidi(int index, float value);
    // [any thread] Posts a three-byte message (first byte below partCount: a part index) for
    // the next block. Single producer. False when the ring is full: nothing is overwritten.
    bool postMessage(const uint8_t* message);

    // ---- state read by parts, the instance and tests ----
    const ZxPatchSettings& settings() const { return settings_; }
    const HeldNotes& heldNotes() const { return heldNotes_; }
    ZxSendAndOutput& outputStage() { return output_; }
    ZxVoiceAccounts& voiceAccounts() { return voiceAccounts_; }
    ZxVoiceManager* voiceManager() const { return voiceManager_; }
    ZxStreamManager* streamManager() const { return streamManager_; }
    ZxContent* content() const { return content_; }
    ZxInstance* instance() const { return instance_; }
    float fadeRate() const { return fadeRate_; }
    bool silenced() const { return silenced_; }
    bool disabled() const { return disabled_; }
    int soundingParts() const { return soundingParts_; }
    float peak(int meter) const { return meter >= 0 && meter < kMeters ? peaks_[meter] : 0.0f; }
    float wheel() const { return wheel_; }
    int keyswitchState(int k) const { return k >= 0 && k < kKeyswitches ? keyswitchStates_[k] : 0; }
    int currentKeyswitch() const { return settings_.currentKeyswitch; }
    int midiChannel() const { return midiChannel_; }
    int midiBus() const { return midiBus_; }
    int32_t totalTranspose() const { return totalTranspose_; }
    float tuningOffset() const { return tuningOffset_; }
    int bendRangeUp() const { return bendUp_; }
    int bendRangeDown() const { return bendDown_; }
    int lastSource() const { return lastSource_; }
    // The patch's LFO 1 (0) and LFO 2 (1); synth parts of the patch read them while they live.
    ModulatorParams& modulator(int i) { return modulators_[i & 1]; }
    bool setKeyName(int key, const char* name);

    // ---- patch XML, part operations, data messages (ZxPatchXml.cpp, ZxPatchOperations.cpp,
    // ZxPatchData.cpp) ----
    // [main thread] Builds the patch from patch XML (parametersOnly: only the patch's own
    // parameters, keeping its mix and MIDI settings). False for no text, a text that does not
    // parse or has another root, or parts that already exist (unless parametersOnly).
    bool setState(const char* xml, int length, bool parametersOnly, bool skipAssignments);
    // [main thread] The patch as patch XML; the text stays the patch's until the next call.
    const char* getState(int* length);
    // [main thread] One part as a part document (new[]'d, the caller frees it with delete[]);
    // null for a slot out of range. `all` writes every parameter.
    char* getPartState(int slot, int* length, bool all);
    // [main thread] Resets the part in the slot and applies a part document of the same type.
    bool mergePartState(int slot, const char* xml, int length, bool rename, bool applyId, bool readAssignments);
    // [main thread] Applies a part document's parameters on top of the part's present values.
    bool setPartState(int slot, const char* xml, int length, bool rename);
    // [main thread] One parameter element or attribute (named by parameter ID) for a part or
    // the patch's own entry; *hint is where the search starts and receives the index found.
    bool setParameterByName(ZxPartEntry* entry, const ZxXmlNode* node, int* hint, kxDSP* part);
    // [main thread] One ZxAssign element with `entry` as destination entry.
    void readAssignment(const ZxXmlNode* node, ZxPartEntry* entry, bool markInactive);
    // [main thread] Creates a part from a part document and inserts it at position
    // (0..partCount); keepActive false leaves its assignments from sources in use inactive.
    bool insertPart(int position, const char* xml, int length, bool keepActive);
    // [main thread] Replaces the part in the slot by one made from a part document.
    bool replacePart(int slot, const char* xml, int length, bool keepActive, bool applyId);
    // [main thread] Removes the part in the slot (its children stay, as top-level parts).
    bool removePart(int slot);
    // [main thread] A copy of the text becomes the slot's display name (null does nothing).
    void setPartName(int slot, const char* name);
    // [main thread] Parameter 78 from a note number (0..127).
    void setKeyswitchStartNote(int note);
    // Text and data parameters, messages, 'chna'/'chnk'/'para' (see ZxPatchData.cpp).
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The record; the smart knobs, LFO rates and depths show this patch's types.
    const kxParameterInfo* getParameterInfo(int index) override;
    // Level display values (data codes 131 and 132) from the meter peaks.
    static float levelDisplay(float peak);

    uint8_t soloSeen = 0;
    uint8_t soloSeenNow = 0;
    bool bypassEffectsNow = false;

    // Channel count of a status word's layout bits, and the bits of a channel count.
    static int channelsOfStatus(unsigned status);
    static unsigned layoutBits(int channels);

private:
    friend class ZxPatchTestAccess;
    static void deleteEntry(ZxPartEntry* entry);
    ZxPartEntry* newEntry(const char* typeName);
    void fixDescendants(ZxPartSlot* array, int parts);
    void publishSlots(ZxPartSlot* array);
    void applyParameterEffect(int index, float value, int step);
    // The steps of applyParameterEffect by section, each true when the index is its own.
    bool applyMixEffect(int index, float value, int step);
    bool applyRoutingEffect(int index, float value, int step);
    bool applyTuningEffect(int index, float value, int step);
    bool applyZoneEffect(int index, float value, int step);
    bool applyPlayEffect(int index, float value, int step);
    void applyRangeEffect(int index, float value, int step);
    void applyDepth(int modulator);
    void settingsChanged();
    void tuningChanged();
    void makeDefaultAssignments();
    bool applyRpn(int number, int value);
    void deliver(const uint8_t* message);
    void deliverToTopLevel(const uint8_t* message, bool soloRule);
    void deliverNote(const uint8_t* event);
    bool filtersChannel(const uint8_t* message) const;
    float rangeGain(int x, int low, int high, float fadeLow, float fadeHigh) const;
    void buildNoteEvent(uint8_t* event, int note, int velocity, float gain) const;
    float relativeSum(const ZxPartEntry::Value& value) const;
    void updateSilenced();
    void updateLevel();
    void meter(float** buffers, int frames, int offset, int channels);
    static ZxAssignment* newDefault(ZxPartEntry* destination, uint32_t id, int mode, float min);
    // [main thread] Takes the groove of the first master groove part (none without one) and,
    // when it changed, tells every part 'nwgr'.
    void refreshMasterGroove();

    ZxInstance* instance_;
    ZxContent* content_;
    ZxVoiceManager* voiceManager_;
    ZxStreamManager* streamManager_;

    ZxPartSlotHolder slots_;
    int32_t partCount_ = 0; // parts of the newest array (main thread)

    ZxPatchSettings settings_;
    int32_t midiChannel_ = 0; // 0 omni
    int32_t midiBus_ = 0;

    int32_t eventCounter_ = 0;
    int32_t rpnNumber_ = 0x3FFF;
    int32_t dataEntry_ = 0;
    int32_t lastSource_ = -1;
    float lastSourceValue_ = 0.0f;
    int32_t sourceEventCounter_ = 0;

    uint8_t ring_[kRingEntries][4] = {};
    std::atomic<int32_t> ringWrite_{0};
    std::atomic<int32_t> ringRead_{0};
    std::atomic<bool> settingsPending_{false};

    std::atomic<int32_t> tuningChanged_{0};
    int32_t tuningSeen_ = 0;
    std::atomic<int32_t> settingsChanged_{0};
    int32_t settingsSeen_ = 0;
    std::atomic<bool> routingChanged_{false};

    HeldNotes heldNotes_;

    // Heads of the source chains, walked by the audio thread: changed through zxPublishLink.
    ZxAssignment* controllers_[kControllerSources] = {};
    ZxAssignment* knobs_[kKnobs] = {};
    ZxAssignment* keyswitches_[kKeyswitches] = {};
    ZxAssignment* drumPads_[kDrumPads] = {};
    ZxAssignment* lanes_[kLanes] = {};
    ZxOwnedString controllerNames_[kControllerSources];
    ZxOwnedString knobNames_[kKnobs];
    ZxOwnedString keyNames_[kKeyswitches];

    int32_t knobDisplayModes_[kKnobs] = {1, 1, 1, 1, 1, 1};
    bool sendAllCCsToParts_ = false;
    int32_t keyswitchStates_[kKeyswitches] = {};
    int32_t keyswitchStartNote_ = 36;
    bool keyswitchMidiEnable_ = true;
    bool smartKnobsLive_ = false;
    bool silenced_ = false;
    bool disabled_ = false;

    ZxSendAndOutput output_;
    float peaks_[kMeters] = {};
    float tuningOffset_ = 0.0f;
    float wheel_ = 0.0f;
    int32_t bendUp_ = 2, bendDown_ = 2;
    int32_t keyLow_ = 0, keyHigh_ = 127;
    float keyFadeLow_ = 1.0f, keyFadeHigh_ = 1.0f;
    int32_t velLow_ = 0, velHigh_ = 127;
    float velFadeLow_ = 1.0f, velFadeHigh_ = 1.0f;
    int32_t totalTranspose_ = 0;

    // LFO 1 and LFO 2: fed by parameters 47-56 / 60-69 and the shape data 102 / 104. Every synth
    // part of the patch is bound to them while it is in the patch (see newEntry / deleteEntry).
    ModulatorParams modulators_[2];
    uint8_t shapeOut_[2][ModulatorParams::kHeaderBytes + ModulatorParams::kMaxPoints * ModulatorParams::kPointBytes] = {};

    ZxVoiceAccounts voiceAccounts_;
    int32_t auxEffectPatch_ = 0;
    float auxTarget_ = 1.0f;
    float auxCurrent_ = 1.0f;
    bool soloSafe_ = false;
    bool bypassAllEffects_ = false;
    std::atomic<bool> reprepareNeeded_{false};
    int32_t soundingParts_ = 0;
    float fadeRate_ = 1.0f / 32.0f;
    ZxPartEntry ownEntry_;
    MasterGrooveHandOver masterGroove_;

    // ---- patch XML, part operations, data messages ----
    bool insertEntry(int position, ZxPartEntry* entry);
    // Frees the retired array, then takes the pending array (or, when none, the current one).
    ZxPartSlot* takeNewest(bool* wasPending);
    ZxPartSlot* matchPartDocument(int slot, const char* xml, int length, bool rename,
                                  std::unique_ptr<ZxXmlNode>& root);
    ZxPartEntry* createPartFromXml(const ZxXmlNode* root, bool keepActive, bool applyId);
    void applyPartXml(ZxPartEntry* entry, const ZxXmlNode* root, bool applyId, bool readAssignments,
                      bool markInactive);
    void resetPartEntry(ZxPartEntry* entry);
    void detachPartAssignments(ZxPartEntry* entry);
    ZxXmlNode* buildPartElement(ZxXmlNode* parent, int slot, const ZxPartSlot& s, bool all);
    void writeParameters(ZxXmlNode* element, ZxPartEntry* entry, bool all);
    void writeAssignments(ZxXmlNode* element, const ZxPartEntry* entry);
    const void* dataMessage(uint32_t code, int* size);
    void clearKeyswitchWithoutName();
    ZxOwnedString* textParameter(int index);

    static constexpr int kTextFirst = 101, kTextLast = 111;
    ZxOwnedString textParameters_[kTextLast - kTextFirst + 1];
    std::unique_ptr<char[]> stateText_;
    std::mutex replaceMutex_;
    // This patch's copies of the records whose display type follows its state.
    kxParameterInfo infoCopies_[kKnobs + 4];
    std::unique_ptr<kxParameterTypeMacroKnobDisplay> knobDisplays_[kKnobs];
    int32_t keyswitchStateCopy_[kKeyswitches] = {};
    ZxListAnswer listAnswers_[2]; // the joined answers of 'Zxls' and 'Zxms'
    float levelDisplays_[2] = {};
    int32_t voiceCounts_[2] = {};
    struct LastSource {
        int32_t source;
        float value;
        int32_t counter;
    } lastSourceCopy_ = {};
    ZxPartSlot* slotFor(int slot) const;

    // Assignments taken out of the source tables, and slot arrays the holder is done with (with
    // the parts they own), may still be reached by an audio-thread call that started before they
    // were unlinked: a chain walk standing on an assignment, an assignment pointing to a removed
    // part, a walk of the array it had loaded. They are freed only once no such call can still
    // run: when no audio-thread call is running, or one has ended since they were retired.
    // [main thread]
    void retireAssignment(ZxAssignment* assignment);
    void retireChain(ZxAssignment* head);
    static void retireSlotArray(void* patch, ZxPartSlot* array);
    void freeRetired(bool now);
    uint32_t audioCallsNow();
    // Marks one audio-thread call (process, MIDI) for the retirement above. [audio thread]
    struct AudioCall {
        explicit AudioCall(ZxPatch& patch) : patch(patch) { patch.audioDepth_.fetch_add(1, std::memory_order_acq_rel); }
        ~AudioCall() {
            if (patch.audioDepth_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                patch.audioCalls_.fetch_add(1, std::memory_order_acq_rel);
        }
        AudioCall(const AudioCall&) = delete;
        AudioCall& operator=(const AudioCall&) = delete;
        ZxPatch& patch;
    };
    template <typename T>
    struct Retired {
        T* object;
        uint32_t atCall; // audioCalls_ when it was retired
    };
    std::vector<Retired<ZxAssignment>> retiredAssignments_;
    std::vector<Retired<ZxPartSlot>> retiredArrays_;
    std::atomic<int32_t> audioDepth_{0};
    std::atomic<uint32_t> audioCalls_{0};
};

// The patch's parameter table (129 records, the first 73 public).
const kxParameterInfo* zxPatchParameterTable();

// [any thread] Range gain of a value against low..high with fade factors (0 outside).
float zxRangeGain(int x, int low, int high, float fadeLow, float fadeHigh);

} // namespace Orb::Zx
