#pragma once
// The product's DSP: an engine instance whose patch is the product chain (arpeggiator with the
// synthesizer LumoraMax as its child, chorus, phaser, delay, limiter). To the host and the editor
// it is one node with 235 parameters, of which the host sees the first 218: nine globals of its
// own (host 0-8), the delay's seven (9-15) and LumoraMax's 219 (16-234). setParameter routes each
// to its module, maps the modulation controls onto the chorus and phaser, keeps the envelope
// links of the two synth parts and tells the observers about side effects. It also answers the
// editor's commands, loads saved states with section locks and holds, runs the idle step that
// reports the true values back to the host, takes MIDI (with the on-screen keyboard's queue) and
// installs the default controller assignments.
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "shell/CTesseraDSP.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

class InstanceAssignments;
class kxParameterType;

namespace LumoraDSPParam {
enum Own : int {
    kLevel = 0,
    kBendRange,
    kArpOn,
    kArpMode,
    kArpRate,
    kModType,
    kModRate,
    kModMix,
    kModDepth,
    kOwnCount
};
inline constexpr int kDelayFirst = kOwnCount; // host 9-15: the delay's 0-6
inline constexpr int kDelayCount = 7;
inline constexpr int kSynthFirst = kDelayFirst + kDelayCount; // host 16-234: LumoraMax's 0-218
inline constexpr int kPublicCount = kSynthFirst + LumoraMaxParam::kProgramCount;
inline constexpr int kTotalCount = kSynthFirst + LumoraMaxParam::kParamCount;
static_assert(kOwnCount == 9 && kSynthFirst == 16 && kPublicCount == 218 && kTotalCount == 235);

inline constexpr int kModwheel = kSynthFirst + LumoraMaxParam::kModWheel;                             // 206
inline constexpr int kEcoMode = kSynthFirst + LumoraMaxParam::kEco;                                   // 217
inline constexpr int kEnvSelectA = kSynthFirst + LumoraMaxParam::kEnvSelect;                          // 91
inline constexpr int kEnvSelectB = kSynthFirst + LumoraMaxParam::kPartB + LumoraMaxParam::kEnvSelect; // 185
inline constexpr int kEnv1A = kSynthFirst + LumoraMaxParam::kEnv1Attack;                              // 57
inline constexpr int kEnv1B = kSynthFirst + LumoraMaxParam::kPartB + LumoraMaxParam::kEnv1Attack;     // 151
inline constexpr int kEnvLinkDistance = LumoraMaxParam::kEnv2Attack - LumoraMaxParam::kEnv1Attack;    // 40
} // namespace LumoraDSPParam

class LumoraDSP : public CTesseraDSP {
public:
    // Command codes of setData (answered from the editor).
    enum Code : uint32_t {
        kRandomizeA = 236,
        kRandomizeB = 237,
        kRandomizeBoth = 238,
        kCopyAToB = 239,
        kCopyBToA = 240,
        kImportCurrent = 241,
        kImportNext = 242,
        kPartAName = 243,
        kPartBName = 244,
        kPatchName = 245,
        kPartAPath = 246,
        kPartBPath = 247,
        kPatchPath = 248,
        kApplySmart = 249,
        kPresetRoot = 250,
        kSaving = 251, // notified before the state is read
    };
    static constexpr uint32_t kCodeState = orb::fourCC("chnk");
    static constexpr uint32_t kCodeStateAlt = orb::fourCC("chna");
    static constexpr uint32_t kCodeSession = orb::fourCC("sess");
    static constexpr uint32_t kCodePitchWheel = orb::fourCC("ptwl");
    static constexpr int kRingSize = 32;
    // Idle steps of the holds after a state load.
    static constexpr int kGlobalsHoldSteps = 4, kLockHoldSteps = 2, kRelinkHoldSteps = 4;

    // [main thread] Builds the patch from the configuration document and gives every target its
    // default. Without a usable patch (missing or broken configuration) the DSP is not valid:
    // its parameters are stored but reach no module, and it renders silence.
    LumoraDSP(orbPlugin::IDSPParentInterface* hostParent, orbPlugin::IStreamInfoInterface* streamInfo,
              const QString& configurationPath = kConfigurationPath);
    ~LumoraDSP() override;

    // Whether the product chain was built (the creator refuses an invalid DSP).
    bool isValid() const { return synth_ != nullptr; }

    // [any thread] Routes the value to its module, then stores it and tells the observers.
    void setParameter(int index, float value) override;
    // [any thread] The own records, the delay's, LumoraMax's.
    const kxParameterInfo* getParameterInfo(int index) override;
    // [main thread] For LumoraMax's public parameters: effective minus stored value, as the DSP side
    // last published it (after each block and each value it applied).
    float getParameterModulation(int index, int* valid) override;
    // [audio thread] Renders the block, then publishes the modulation offsets.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    // [main thread] Commands, names and paths, state loads, session restore.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Paths, the state blob, the pitch wheel.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Keyboard controller 1 sets "Modwheel"; the rest goes to the patch.
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    // [audio thread] The host's MIDI: the engine instance's path to the patch (the keyboard's
    // handling of controller 1 does not apply).
    bool handleMidi(const uint8_t* message) override;
    // [main thread] Countdowns of the holds, notifications, the patch's and observers' idle.
    void idle() override;
    // [main thread] Empties the keyboard queue, then prepares the instance.
    bool prepare(kxStreamInfo* streamInfo) override;

    // ---- the on-screen keyboard's queue (single producer, single consumer) ----
    // [main thread] Queues a three-byte message; false when 31 are waiting.
    bool postMidi(const uint8_t* message) override;
    // [audio thread] Hands every queued message to receiveMidi.
    void flushMidi() override;

    // [main thread] Installs the default controller assignments; nothing for null.
    void setAssignments(InstanceAssignments* assignments);

    kxDSP* arp() const { return arp_; }
    kxDSP* synth() const { return synth_; }
    kxDSP* chorus() const { return chorus_; }
    kxDSP* phaser() const { return phaser_; }
    kxDSP* delay() const { return delay_; }
    bool effectsLocked() const { return effectsLocked_.load(std::memory_order_relaxed) != 0; }
    int globalsHold() const { return globalsHold_; }
    int lockHold() const { return lockHold_; }
    int relinkHold() const { return relinkHold_; }
    float modTypeValue() const { return modTypeValue_; }

    // The display types of the own table.
    static const kxParameterType& arpModeType();
    static const kxParameterType& modTypeType();

private:
    orbPlugin::IDSPInterface* self() { return this; }
    void report(int hostIndex, float value);
    void reportIfChanged(int hostIndex, float value);
    void syncSynth();
    void notifyCode(uint32_t code) { notifyObservers(kxEventNotify, int(code), 0.0f); }
    void synthCommand(uint32_t code, const void* data = nullptr, int size = 0);
    void applySmart();
    bool loadState(const void* data, int size);
    void releaseLocks();
    // [DSP side] Takes what the state loads handed over (the lock switch, a session's settings)
    // before the next value or block; nothing allocates or waits.
    void takeLoadPacket();
    bool loadPacketWaits() const {
        return (lockRequest_.load(std::memory_order_relaxed) |
                handedSettingCount_.load(std::memory_order_relaxed)) != 0;
    }
    // ---- the editor's commands while the host renders on another thread ----
    // [main thread] Queues LumoraMax commands for the DSP side, all of them or none; false where
    // nothing renders on another thread (the commands then run here) or the queue has no room.
    bool handCommands(std::initializer_list<uint32_t> synthCodes);
    // [main thread] Queues one LumoraMax command, or runs it here with the DSP side held (a full
    // queue) and reports what it changed.
    void handOrRunHeld(uint32_t synthCode);
    // [main thread] Runs a command in place: held from the audio thread where it renders.
    void runCommandInPlace(uint32_t code);
    // [DSP side] Runs the queued commands before the block and publishes the values they changed;
    // nothing allocates.
    void takeCommands();
    bool commandsWait() const {
        return commandRead_.load(std::memory_order_relaxed) != commandWrite_.load(std::memory_order_relaxed);
    }
    // [main thread] Reports what the taken commands changed to the host (whose answer reaches the
    // DSP side as a hand-over).
    void reportTakenCommands();
    // [any thread] LumoraMax's values to the easy settings' effective ones, the easy settings
    // centred; without reporting.
    void applySmartValues();
    void applyModType(float value);
    void linkEnvelopes(int index, float value);
    void notifySmart(int index);
    float synthValue(int l) const;
    float arpModeValue(float arpMode) const;
    // LumoraMax's effective values, all of them, or null.
    const float* effectiveValues() const;
    // [DSP side] Effective minus stored value for LumoraMax's parameters first..end-1.
    void publishModulation(int first, int end);

    kxDSP* arp_ = nullptr;
    kxDSP* synth_ = nullptr;
    kxDSP* chorus_ = nullptr;
    kxDSP* phaser_ = nullptr;
    kxDSP* delay_ = nullptr;
    bool loadingTable_ = false;

    // The editor's commands handed to the DSP side (single producer, single consumer; the codes
    // are LumoraMax's, kApplySmartValues the easy settings), and what they changed: the values
    // and a flag for each, written by the DSP side and taken by the idle step.
    static constexpr int kCommandRingSize = 16;
    static constexpr uint32_t kApplySmartValues = 0xFFFF0001u;
    std::atomic<uint32_t> commandRing_[kCommandRingSize] = {};
    std::atomic<int32_t> commandWrite_{0};
    std::atomic<int32_t> commandRead_{0};
    std::atomic<float> commandValues_[LumoraMaxParam::kProgramCount] = {};
    std::atomic<uint8_t> commandChanged_[LumoraMaxParam::kProgramCount] = {};
    std::atomic<int32_t> commandsTaken_{0};
    int32_t commandsReported_ = 0; // [main thread] the taken commands the host has been told of

    // Written by the DSP side (taking a lock request), read by it and by the tests.
    std::atomic<int32_t> effectsLocked_{0};
    // A state load's changes for the DSP side, prepared on the main thread: the section locks
    // switched on for the load (or off again after it), and a session's settings. The audio
    // thread takes them before the values handed over after them.
    enum LockRequest : int32_t { kNoLockRequest = 0, kLockForLoad = 1, kReleaseLocks = 2 };
    std::atomic<int32_t> lockRequest_{kNoLockRequest};
    std::atomic<float> handedSettings_[LumoraMaxParam::kSettingsCount] = {};
    std::atomic<int32_t> handedSettingCount_{0};
    std::atomic<int32_t> globalsHold_{0}; // counted down by the idle, read by the DSP side
    // Written by the DSP side, read by the idle step that reports them back after a load.
    std::atomic<float> modTypeValue_{0.0f};
    std::atomic<float> modMix_{0.0f};
    std::atomic<float> modDepth_{0.5f};
    std::atomic<float> modRate_{0.5f};
    int32_t envSelectA_ = 2;
    int32_t envSelectB_ = 2;

    float pitchWheel_ = 0.5f;
    std::atomic<int32_t> pitchWheelMoved_{0};
    uint8_t keyboardRing_[kRingSize][4] = {};
    std::atomic<int32_t> writeIndex_{0};
    std::atomic<int32_t> readIndex_{0};
    int32_t lockHold_ = 0;
    int32_t sessionRestore_ = 0;
    bool linkNotifyPending_ = true;
    int32_t relinkHold_ = 0;
    // Written by whichever thread holds the DSP side, read by the editor's idle.
    std::atomic<float> shownModulation_[LumoraMaxParam::kProgramCount] = {};
};
