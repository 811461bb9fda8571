#pragma once
// The root node of one engine: owns the content store, the pool of 1024 voices and the bus
// manager, and runs a lock-free list of patches block by block with a CPU governor that sheds
// voices while blocks take longer than their budget.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxInstancePatchList.h"
#include "engine/core/ZxListRecord.h"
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
        kMasterParameters = 15, // the settings with a value; then the view group names
        kViewGroupName1 = 15,
        kMasterParameterRecords = 23,
    };
    static constexpr int kViewGroups = 8;
    static constexpr int kMidiChannels = 16;
    // Data codes 15..22 carry the view group names 1..8.
    static constexpr uint32_t kCodeViewGroupName1 = 15;
    // The settings text is small; a longer one is refused unread.
    static constexpr int kMaxSettingsText = 1 << 20;

    // [main thread] Creates the content store, the voice pool and the bus manager.
    ZxInstance(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Ends every patch, then the managers, then the content store.
    ~ZxInstance() override;

    // [main thread] Builds a patch from patch XML; null when the patch refuses it. The patch
    // does not play until addPatch.
    virtual ZxPatch* createPatch(const void* xml, unsigned size);
    // [main thread] Reads patch XML from a file, afresh each time (the content store keeps no item).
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
    // [main thread] Told by a patch as it ends: a pending patch released by its caller before
    // addPatch is forgotten, so neither a message nor the instance's destructor reaches it.
    void patchEnded(ZxPatch* patch) {
        if (pendingPatch_ == patch)
            pendingPatch_ = nullptr;
    }

    // [main thread] Applies a normalised master value (clamped to 0..1); unknown indices are
    // ignored. Volume, fine tune, transpose and bypass go to every patch of the list.
    virtual void setMasterParameter(int index, float value);
    // [main thread] The normalised master value; 0 for unknown indices.
    virtual float masterParameter(int index);
    virtual int masterParameterId(int index) { return (index % 256) * 8 + 15; }
    // [any thread] The record of a master parameter: 0..22, then the 'mute' and 'solo' records
    // at 23 and 24; null for any other index.
    virtual const kxParameterInfo* masterParameterInfo(int index);
    // [main thread] Hook called from idle for each channel that received a program change;
    // `unchanged` tells that the same bank and program were reported before. Empty here.
    virtual void programChange(int channel, int bank, int program, bool unchanged);
    // [audio thread] Hook of General MIDI system messages: 0 off, 1 GM1 on, 2 GM2 on. Empty here.
    virtual void setGmMode(int mode);
    // The 25 master parameter records.
    static const kxParameterInfo* masterParameterTable();
    static constexpr int kMasterParameterTableSize = kMasterParameterRecords + 2;

    // ---- kxDSP ----
    // [main thread] Configures the bus manager, prepares every patch, recomputes the CPU budget.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Renders a block. A block longer than prepared (counting its offset) is
    // rendered in pieces of at most the prepared size; before prepare nothing is rendered.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] Reports program changes, frees one removed patch, runs the patches'
    // housekeeping (with a 0-frame block when the host has not rendered for 50 calls), the
    // content store and the observers.
    void idle() override;
    // [main thread] View group names (15..22), settings ('Zxin'), content renamed ('Zxsr') or
    // replaced ('Zxsd'), solo ('Zxso'), aux mode and outputs ('auxM', 'auxo'). False for a
    // message that was refused or that nothing handled.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] View group names (15..22), the settings text ('Zxin', valid until the next
    // 'Zxin' request) and the current patch's content lists ('Zxls', 'Zxms'); else null, 0.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Takes bank select, program changes and the universal system exclusive
    // messages for GM mode, master volume and master tuning; refuses other system messages;
    // hands everything else to every patch of the list. The message carries no length: a
    // system exclusive message is read up to its first byte with the top bit set (its F7), and
    // never further than the longest layout understood here (7 bytes).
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
    int keyswitchStart() const { return keyswitchStart_; }
    int keyswitchDrums() const { return keyswitchDrums_; }
    int octaveDisplay() const { return octaveDisplay_; }
    // Null when the group has no name.
    const char* viewGroupName(int group) const {
        return group >= 0 && group < kViewGroups ? viewGroupNames_[group].get() : nullptr;
    }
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
    static constexpr uint32_t kCodeSettings = orb::fourCC("Zxin");
    static constexpr uint32_t kCodeContentRenamed = orb::fourCC("Zxsr");
    static constexpr uint32_t kCodeContentReplaced = orb::fourCC("Zxsd");
    static constexpr uint32_t kCodeContentList = orb::fourCC("Zxls");
    static constexpr uint32_t kCodeMissingContent = orb::fourCC("Zxms");

private:
    void processBlock(const float** inputs, float** outputs, int frames, unsigned* status, int offset);
    void updatePatchList();
    void recomputeSolo();
    void applyMasterValues(ZxPatch* patch);
    // Stores one of the four master values that patches take as parameters and sends it to
    // every patch of the list; the shared path of setMasterParameter and system exclusive.
    void applyPatchMasterValue(int index, float value);
    // Step 1 of idle: reports the program changes that arrived since the last report.
    void reportProgramChanges();
    bool takeSystemExclusive(const uint8_t* message);
    bool applySettings(const char* text, int size);
    const char* writeSettings(int* size);
    void setViewGroupName(int group, const char* text, size_t length);
    bool renameContent(const void* data, int size);
    bool passToPatches(uint32_t code, const void* data, int size);
    const void* joinContentLists(uint32_t code, int* size);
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

    // One per MIDI channel. The audio thread owns the current bank and writes the pending
    // change (bank at the program change x 128 + program, -1 for none) before it raises the
    // program change counter (release); idle reads the counter (acquire) and takes each pending
    // change with one exchange, so bank and program always belong together and a change that
    // arrives during a report waits for the next one. The last reported pair is idle's own.
    struct MidiChannelState {
        int32_t lastReportedBank = 0;
        int32_t lastReportedProgram = -1;
        int32_t currentBank = 0; // 14 bits, from controllers 0 and 32
        std::atomic<int32_t> pendingChange{-1};
    };
    MidiChannelState midiChannels_[kMidiChannels];
    std::atomic<int32_t> programChangeCounter_{0};
    int32_t reportedProgramChanges_ = 0;
    std::unique_ptr<char[]> viewGroupNames_[kViewGroups];
    ZxListAnswer listAnswers_[2]; // the joined answers of 'Zxls' and 'Zxms'
    std::unique_ptr<char[]> settingsText_;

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
