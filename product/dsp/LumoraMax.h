#pragma once
// LumoraMax: the product's bi-timbral tube synthesizer (module type "LumoraMax", kind 2). Two
// parts, A and B, each with a main and a doubling tube engine; 219 parameters (202 program
// values offered to the host, 17 settings) that it maps onto the engines' voice parameters,
// eight Smart macros, a randomizer with section locks, names and paths, a state blob, the
// import of older patches, and an internal rate reduction with Catmull-Rom resampling.
#include "framework/kxDSP.h"
#include "framework/kxParameterInfo.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/dsp/LumoraMaxMapping.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "product/dsp/LumoraResampler.h"
#include "product/dsp/LumoraTubeSynthPro.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LumoraMax : public kxDSP {
public:
    static constexpr int kEngineCount = 4; // A, A doubled, B, B doubled
    static constexpr int kTextSize = 256;
    static constexpr int kDynamicTypeCount = 8;

    // Data codes of setData/getData.
    enum Code : uint32_t {
        kPartAName = 219,
        kPartBName = 220,
        kPatchName = 221,
        kPartAPath = 222,
        kPartBPath = 223,
        kPatchPath = 224,
        kRandomizeA = 225,
        kRandomizeB = 226,
        kRandomizeBoth = 227,
        kCopyAToB = 228,
        kCopyBToA = 229,
        kEnableLocks = 230,
        kDisableLocks = 231,
        kImportCurrent = 232,
        kImportNext = 233,
        kClearRandomized = 234,
        kEffectsLocked = 235,
        kEffectiveValues = 236,
        kText = 237,
        // The halves of the commands a host rendering on another thread takes from a hand-over:
        // the copies' values without the path (the path is the main thread's), an older patch
        // read and named on the main thread and its values applied by the DSP side.
        kCopyValuesAToB = 238,
        kCopyValuesBToA = 239,
        kPrepareImportCurrent = 240,
        kPrepareImportNext = 241,
        kApplyImport = 242,
    };

    // [main thread] Sets the table and its defaults, the default paths and lists the older
    // patches.
    LumoraMax(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread]
    ~LumoraMax() override;

    // [any thread] Stores a value and maps it onto the engines, unless a lock refuses it.
    void setParameter(int index, float value) override;
    // [any thread] The table's record; eight records show a display type that follows another
    // parameter, per instance.
    const kxParameterInfo* getParameterInfo(int index) override;
    // [main thread] Names, paths, commands, text and the state blob.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Names, paths, lock state, effective values, text, state blob and meters.
    const void* getData(uint32_t code, int* size) override;

    // [audio thread] Chooses the engine rate and prepares the four engines.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Renders the enabled engines into outputs[0] and outputs[1] from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Engine events; controller 1 is also recorded as parameter 190.
    bool handleMidi(const uint8_t* event) override;

    // [any thread] Decides whether engine e runs (part on, doubling).
    void updateEngineEnable(int engine);
    // [main thread] Lists the folder of older patches (done by the constructor).
    void listLegacyPatches();
    // [main thread] Imports the current, or the next, older patch into both parts.
    void importLegacyPatch(bool next);
    // [main thread] Reads the current, or the next, older patch and keeps its values for
    // applyImport; false (nothing changes) for a bad file or while prepared values still wait.
    bool prepareImport(bool next);
    // [DSP side] Sets the prepared values, as an import does; nothing allocates.
    void applyImport();

    // Read-outs for the product DSP and tests.
    // [any thread]
    bool engineEnabled(int engine) const { return enabled_[engine].load(); }
    double engineRate() const { return engineRate_; }
    bool resampling() const { return resampling_; }
    const LumoraTubeSynthPro& engine(int e) const { return engines_[e]; }
    const LumoraMaxImport& legacyPatches() const { return legacy_; }
    float effectiveValue(int index) const { return effective_[index]; }

private:
    float value(int index) const { return values[index]; }
    // Hands a value to the engines (the step behind setParameter, without storing, notifying or
    // recording it); old is the value it replaces.
    void apply(int index, float v, float old);
    // Hands the stored value to the engines again, after a value it depends on changed.
    void reapply(int index);
    bool isLocked(int index) const;
    int sectionOf(int index) const;
    float snapToList(int index, float value) const;
    void notify(uint32_t code);

    void mapPartParameter(int index, float v, float old);
    void mapGlobalParameter(int index, float v);
    void sendPart(int part, int voice, float value);
    void sendAll(int voice, float value);
    void applyVolume(int part, float v);
    float pan(float x) const { return 0.5f + (x - 0.5f) * width_; }
    float sustainCompensation(int part, bool lowPass) const;
    void applyDoublingPan();
    void updateLoadReduction();

    void randomizePart(int part);
    void copyPart(int source, int target);
    void copyPartValues(int source, int target);
    // [main thread] Names the patch and the parts after the prepared older patch.
    void nameImport(bool partBOn);
    void setName(int slot, const char* text, size_t length);
    bool setPath(int slot, const char* text, size_t length);
    bool loadBlob(const void* data, int size, bool withSettings);

    void prepareEngines();
    // [audio thread] Runs the restarts that switches asked for: a full prepare after an eco
    // change, and each engine whose re-prepare request is set.
    void applyPendingPrepares();
    void renderEngines(float** outputs, int frames, unsigned* status, int offset);
    void updateTransport();

    LumoraTubeSynthPro engines_[kEngineCount];

    float effective_[LumoraMaxParam::kProgramCount];
    char text_[kTextSize] = {};
    int polyphonyIndex_ = 1;
    bool doubled_ = true;
    std::atomic<bool> enabled_[kEngineCount] = {};
    std::atomic<bool> reprepare_[kEngineCount] = {};
    bool lockFlags_[LumoraMaxParam::kSectionCount] = {};
    bool locksEnabled_ = false;
    float randomAmount_[2][LumoraMaxParam::kSectionCount];
    bool randomized_ = false;
    bool snapshotPending_ = false;
    float snapshot_[LumoraMaxParam::kParamCount] = {};
    // The values set while randomized (by the randomize and what it sets off), until another
    // value is set: the host's echo of such a value (the same value again, after the randomize
    // is over) is not a new snapshot.
    bool setByRandomize_[LumoraMaxParam::kParamCount] = {};
    int envSelect_[2] = {0, 0};
    float width_ = 1.0f;
    float master_ = 1.0f;
    float contour_[2][2] = {}; // [part][0 HPF, 1 LPF]
    float macros_[LumoraMaxMapping::kMacroCount];
    std::string strings_[6]; // names 219..221, paths 222..224; empty: not set

    LumoraResampler resampler_;
    double hostRate_ = 44100.0;
    double engineRate_ = 44100.0;
    bool resampling_ = false;
    bool eco_ = false;
    std::atomic<bool> ecoChanged_{false};

    LumoraMaxImport legacy_;
    std::string legacyFolder_;
    // An older patch read on the main thread: the values it sets after the defaults, in order,
    // and its name; waiting from prepareImport until applyImport has taken them.
    std::vector<std::pair<int, float>> importSets_;
    std::string importName_;
    std::atomic<bool> importWaiting_{false};

    // Per-instance copies of the records whose display type follows another parameter.
    kxParameterInfo dynamicRecords_[kDynamicTypeCount];
    std::vector<uint8_t> blob_;
};

// The registry's create function of "LumoraMax".
// [main thread]
kxDSP* createLumoraMax(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
