#pragma once
// The root node of one engine: owns the content store, the pool of 1024 voices and the bus
// manager, and runs a lock-free list of patches block by block with a CPU governor that sheds
// voices while blocks take longer than their budget.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxInstancePatchList.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class ZxContent;
class ZxPatch;
class ZxStreamManager;
class ZxVoiceManager;

class ZxInstance : public kxDSP {
public:
    static constexpr int kIdleFallbackCalls = 50;
    static constexpr int kMaxHostChannels = 72; // main (up to 8) plus 31 stereo auxiliary outputs
    enum MasterParameter {
        kMasterVolume = 0,
        kMasterFineTune = 1,
        kMasterTranspose = 2,
        kMaxPolyphony = 3,
        kBypassAllFX = 4,
        kKnob1DefaultCC = 5,
        kKeyswitchStart = 11,
        kKeyswitchDrums = 12,
        kOctaveDisplay = 13,
        kMaxCPUUsage = 14,
        kMasterParameters = 15,
    };

    // [main thread] Creates the content store, the voice pool and the bus manager.
    ZxInstance(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Ends every patch, then the managers, then the content store.
    ~ZxInstance() override;

    // [main thread] Builds a patch from patch XML; null when the patch refuses it. The patch
    // does not play until addPatch.
    virtual ZxPatch* createPatch(const void* xml, unsigned size);
    // [main thread] Loads patch XML through the content store.
    virtual ZxPatch* loadPatch(const char* name);
    // [main thread] Prepares the patch and pushes it onto the list; it plays from the next block.
    virtual void addPatch(ZxPatch* patch);
    // [main thread] Marks the patch leaving (at once, or with its MIDI input disabled first);
    // answers whether it was in the list. It is freed by a later idle call.
    virtual bool removePatch(ZxPatch* patch, bool now);
    // [audio thread] An empty hook run after all patches of a block.
    virtual void postProcess(int frames, int offset);
    // [main thread] Replaces the current patch, carrying its mix and MIDI settings over.
    void replacePatch(ZxPatch* patch);
    // [main thread] A patch with the instance's resources and master values, without parts.
    ZxPatch* newPatch();

    // [main thread]
    virtual void setMasterParameter(int index, float value);
    virtual float masterParameter(int index);
    virtual int masterParameterId(int index) { return (index % 256) * 8 + 15; }
    // Hooks of program changes and General MIDI messages; empty in the engine.
    virtual void programChange(int channel, int bank, int program, bool unchanged);
    virtual void setGmMode(int mode);

    // ---- kxDSP ----
    // [main thread] Configures the bus manager, prepares every patch, recomputes the CPU budget.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Renders a block. A block longer than prepared (counting its offset) is
    // rendered in pieces of at most the prepared size; before prepare nothing is rendered.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] Frees one removed patch, runs the patches' housekeeping (with a 0-frame
    // block when the host has not rendered for 50 calls), the content store and the observers.
    void idle() override;
    // [any thread] 'Zxso', 'auxM', 'auxo'.
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread] Hands channel messages to every patch of the list.
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    bool handleMidi(const uint8_t* message) override { return receiveMidi(message, 0, true); }
    void setPartParameter(kxDSP* part, int index, float value) override;

    // [main thread] The budget for a normalised MaxCPUUsage (20 % .. 90 % of real time).
    void updateCpuBudget(float maxCpuUsage);

    ZxContent* content() const { return content_; }
    ZxVoiceManager* voiceManager() const { return voiceManager_; }
    ZxStreamManager* streamManager() const { return streamManager_; }
    const ZxPatchList& patches() const { return patches_; }
    ZxPatch* currentPatch() const { return currentPatch_; }
    int knobController(int k) const { return k >= 0 && k < 6 ? knobControllers_[k] : 0; }
    bool soloActive() const { return soloActive_; }
    int64_t lastBlockTicks() const { return lastBlockTicks_; }
    int64_t softBudget() const { return softBudget_; }
    int64_t hardBudget() const { return hardBudget_; }
    int largestBlock() const { return largestBlock_; }
    int idleCounter() const { return idleCounter_; }
    int preparedBlockSize() const { return preparedBlock_; }

    static constexpr uint32_t kCodeSolo = orb::fourCC("Zxso");
    static constexpr uint32_t kCodeAuxMode = orb::fourCC("auxM");
    static constexpr uint32_t kCodeAuxOutput = orb::fourCC("auxo");
    static constexpr uint32_t kCodePatchXml = orb::fourCC("chnk");

private:
    void processBlock(const float** inputs, float** outputs, int frames, unsigned* status, int offset);
    void updatePatchList();
    void recomputeSolo();
    void applyMasterValues(ZxPatch* patch);
    template <class Fn> void forEachPatch(Fn&& fn) const {
        for (ZxPatchNode* n = patches_.first(); n; n = ZxPatchList::next(n))
            fn(n->patch);
    }

    int32_t knobControllers_[6] = {91, 93, 74, 71, 73, 72};
    int32_t keyswitchStart_ = 24;
    int32_t keyswitchDrums_ = 84;
    int32_t octaveDisplay_ = 1;

    ZxContent* content_ = nullptr;
    ZxVoiceManager* voiceManager_ = nullptr;
    ZxStreamManager* streamManager_ = nullptr;
    float** workChannels_ = nullptr;
    ZxPatchList patches_;
    ZxPatch* currentPatch_ = nullptr;
    ZxPatch* pendingPatch_ = nullptr;
    std::atomic<int32_t> idleCounter_{0};
    std::atomic<bool> busy_{false}; // a block (from process or the idle fallback) is running
    int32_t preparedBlock_ = 0;

    float masterVolume_ = 0.5f;
    float masterFineTune_ = 0.5f;
    float masterTranspose_ = 0.5f;
    float bypassAllFx_ = 0.0f;
    bool soloActive_ = false;

    int64_t softBudget_ = 0;
    int64_t hardBudget_ = 0;
    int64_t lastBlockTicks_ = 0;
    int32_t largestBlock_ = 0;
    float maxCpuUsage_ = 1.0f;
};

} // namespace Orb::Zx
