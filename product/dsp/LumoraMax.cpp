/*
 * Plays two layered parts on four engines: 0 and 1 are the main and doubling engine of part A, 2
 * and 3 those of part B. A parameter change is stored first and then mapped to engine values, and
 * since many mappings read other parameters, macros or the doubling state, a change often
 * reapplies its dependents. Switches that need an engine restart only raise flags, which the next
 * block or MIDI event consumes before any sound is made. Rendering goes straight to the host
 * buffers or through the resampler when the engines run at a lower rate. Names, paths, commands,
 * saved state and imports of older patches come in through setData and end in the same
 * setParameter path.
 */
#include "product/dsp/LumoraMax.h"

#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "product/dsp/LumoraMaxRandomizer.h"
#include "product/dsp/LumoraMaxState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace LumoraMaxParam;
using LumoraMaxMapping::applyMacroOffset;

namespace {

constexpr int kPartCount = 2;
constexpr double kEcoRate = 32000.0;

// The indices whose display type follows another parameter, and the parameter they follow.
struct DynamicType {
    int index;
    int follows;
};
// The position of a pair is also its slot in dynamicRecords_, so the constructor and
// getParameterInfo must walk this table in the same order.
constexpr DynamicType kDynamicTypes[LumoraMax::kDynamicTypeCount] = {
    {kVto1Fine, kVto1Range}, {kPartB + kVto1Fine, kPartB + kVto1Range},
    {kVto2Fine, kVto2Range}, {kPartB + kVto2Fine, kPartB + kVto2Range},
    {kLfo1Rate, kLfo1Sync},  {kPartB + kLfo1Rate, kPartB + kLfo1Sync},
    {kLfo2Rate, kLfo2Sync},  {kPartB + kLfo2Rate, kPartB + kLfo2Sync},
};

// Meter codes: the last character selects part A (engine 0) or part B (engine 2).
constexpr uint32_t kMeterCodes[LumoraTubeSynthPro::kMeterCount] = {
    orb::fourCC("mo1A"), orb::fourCC("mo2A"), orb::fourCC("mmxA"), orb::fourCC("mhpA"), orb::fourCC("mlpA"),
    orb::fourCC("mamA"), orb::fourCC("ml1A"), orb::fourCC("ml2A"), orb::fourCC("mtrA")};

int partOf(int index) {
    return index >= kPartB ? 1 : 0;
}

} // namespace

kxDSP* createLumoraMax(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new LumoraMax(parent, streamInfo);
}

LumoraMax::LumoraMax(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    // These records are private copies because getParameterInfo rewrites their type for this
    // instance, while the shared table stays constant.
    for (int k = 0; k < kDynamicTypeCount; ++k)
        dynamicRecords_[k] = table[kDynamicTypes[k].index];
    setParameterTable(table, kProgramCount, kParamCount);
    for (int i = 0; i < kProgramCount; ++i)
        effective_[i] = table[i].defaultValue;
    for (int p = 0; p < kPartCount; ++p) {
        // Section 0 stands for parameters without a section. Its amount of 0 makes the
        // randomizer's blend return the snapshot value for them.
        randomAmount_[p][0] = 0.0f;
        for (int s = 1; s < kSectionCount; ++s)
            randomAmount_[p][s] = 0.5f;
    }
    std::fill(std::begin(macros_), std::end(macros_), 0.5f);
    for (int i = 0; i < kParamCount; ++i)
        snapshot_[i] = table[i].defaultValue;
    resampler_.reset();
    // The sizes include the terminator: "/Default" has 8 characters, so 9. Going through setData
    // also fills the three names from the paths.
    setData(kPatchPath, "/Default", 9);
    setData(kPartAPath, "/Default (A)", 13);
    setData(kPartBPath, "/Default (B)", 13);
    listLegacyPatches();
}

LumoraMax::~LumoraMax() = default;

// ---------------------------------------------------------------------------------------------
// Parameters

int LumoraMax::sectionOf(int index) const {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    return index >= 0 && index < kParamCount ? table[index].section : 0;
}

bool LumoraMax::isLocked(int index) const {
    if (!locksEnabled_)
        return false;
    // While locks are enabled this range is frozen as a whole, lock switches included, so they can
    // be changed again only after kDisableLocks.
    if (index >= kEco && index <= kLockDel)
        return true;
    const int section = sectionOf(index);
    return section > 0 && section < kSectionCount && lockFlags_[section];
}

// Moves v to a value of the parameter's list by going to the list index and back. Parameters
// without a list keep v. The index is not checked here, so it must be valid.
float LumoraMax::snapToList(int index, float v) const {
    const kxParameterType* type = lumoraMaxParameterTable()[index].type;
    int32_t count = 0;
    if (type == nullptr || type->getValueList(&count) == nullptr || count == 0)
        return v;
    return type->fromIndex(type->toIndex(v));
}

void LumoraMax::setParameter(int index, float v) {
    if (index < 0 || index >= kParamCount || isLocked(index))
        return;
    // Read before the base class stores the new value; the mapping compares the two to decide
    // whether dependents must be retaken.
    const float old = value(index);
    if (index < kProgramCount)
        effective_[index] = v;
    kxDSP::setParameter(index, v);
    // Repeating the value of a parameter the randomizer set counts as an echo, not an edit. It
    // keeps the randomized mark and leaves the snapshot alone.
    const bool echo = setByRandomize_[index] && v == old;
    if (randomized_)
        setByRandomize_[index] = true;
    else if (!echo)
        setByRandomize_[index] = false;
    // Only real edits reach the snapshot. The randomizer blends from it, so repeated randomizing
    // starts from the same edited patch instead of drifting away from it.
    if (!randomized_ && !echo) {
        snapshot_[index] = v;
        snapshotPending_ = true;
    }
    apply(index, v, old);
}

void LumoraMax::apply(int index, float v, float old) {
    if (index < 2 * kPartParamCount)
        mapPartParameter(index, v, old);
    else
        mapGlobalParameter(index, v);
}

// Maps the stored value again after something it depends on has changed. Passing the same number
// as new and old makes "changed" false in mapPartParameter, which ends chains such as mix level,
// complexity macro, mix level.
void LumoraMax::reapply(int index) {
    // A locked value is not taken again, as it was not when it was set.
    if (index < 0 || index >= kParamCount || isLocked(index))
        return;
    apply(index, value(index), value(index));
}

void LumoraMax::sendPart(int part, int voice, float v) {
    engines_[2 * part].setVoiceParameter(voice, v);
    engines_[2 * part + 1].setVoiceParameter(voice, v);
}

void LumoraMax::sendAll(int voice, float v) {
    for (int e : {0, 2, 1, 3})
        engines_[e].setVoiceParameter(voice, v);
}

// Returns how far the contour macro's change of envelope depth moves a filter at the sustain
// level, so the cutoff can be lowered by that much. A depth change of 0.2 with sustain 0.5 gives
// 0.1. The low-pass uses envelope 1; the high-pass uses envelope 2 when envSelect_ is 1.
float LumoraMax::sustainCompensation(int part, bool lowPass) const {
    const int base = part * kPartParamCount;
    if (lowPass)
        return value(base + kEnv1Sustain) * contour_[part][1];
    const int sustain = envSelect_[part] == 1 ? kEnv2Sustain : kEnv1Sustain;
    return value(base + sustain) * contour_[part][0];
}

void LumoraMax::applyVolume(int part, float v) {
    const int base = part * kPartParamCount;
    float main = v, dbl = v;
    if (doubled_) {
        // With doubling on, the two engines sit at fixed places set by the width, so the pan knob
        // becomes a balance between their volumes. A pan of 0.75 halves the main engine and keeps
        // the doubling one at v; 0.5 leaves both at v.
        const float q = pan(value(base + kVtaPan));
        main = q >= 0.5f ? 2.0f * v * (1.0f - q) : v;
        dbl = q < 0.5f ? 2.0f * v * q : v;
    }
    engines_[2 * part].setVoiceParameter(TubeParam::kAmpVolume, main);
    engines_[2 * part + 1].setVoiceParameter(TubeParam::kAmpVolume, dbl);
}

void LumoraMax::mapPartParameter(int index, float v, float old) {
    using namespace LumoraMaxMapping;
    const int part = partOf(index);
    const int base = part * kPartParamCount;
    // The index within the part, so that one set of cases serves both parts; base leads back to
    // the part's own parameters.
    const int i = index - base;
    const bool changed = v != old;
    const PartRow& row = partRow(i);
    // Ordinary parameters are driven by their table row alone: a negative voice number means there
    // is nothing to send, and a macro, if named, shifts the value first.
    if (!row.special) {
        if (row.voice < 0)
            return;
        float sent = v;
        if (row.macro != kNoMacro)
            effective_[index] = sent = applyMacroOffset(v, macros_[row.macro], row.curve, row.depth);
        sendPart(part, row.voice, sent);
        if (row.loadChange)
            updateLoadReduction();
        return;
    }
    // The emphasis macro has no effect below its middle: 0.5 or less gives 0.5, 0.8 gives 0.2 and
    // 1 gives 0.
    const float emphasisMix = 1.0f - std::max(macros_[kEmphasis], 0.5f);
    float sent = v;
    switch (i) {
    case kGlideTime:
        sendPart(part, row.voice, v);
        // The mode sent to the engines depends on this time, so it is worked out again.
        reapply(base + kGlideMode);
        return;
    case kGlideMode:
        // A glide time under 0.01 switches glide off whatever the mode; otherwise the mode switch
        // picks 1 or 0.5.
        sent = value(base + kGlideTime) < 0.01f ? 0.0f : (v > 0.5f ? 1.0f : 0.5f);
        sendPart(part, row.voice, sent);
        return;
    case kRingMod:
        // Complexity shifts the ring modulation only when the two oscillator levels add up to more
        // than 0.2; below that v is sent as it is.
        if (value(base + kMixVto1) + value(base + kMixVto2) > 0.2f)
            sent = applyMacroOffset(v, macros_[kComplexity], 1, 1.0f);
        break;
    case kMixVto1:
        sent = applyMacroOffset(v, emphasisMix, 0, 0.3f);
        break;
    case kMixVto2:
        // The complexity shift applies only while the first oscillator is above 0.1. The emphasis
        // shift then works on that result, so the order of the two matters.
        if (value(base + kMixVto1) > 0.1f)
            sent = applyMacroOffset(sent, macros_[kComplexity], 1, 1.0f);
        sent = applyMacroOffset(sent, emphasisMix, 0, 0.3f);
        break;
    case kHpfCutoff:
        // The compensation can push the cutoff past either end, so the result is clamped after the
        // subtraction.
        sent = std::clamp(applyMacroOffset(v, macros_[kTone], 1, 1.0f) - sustainCompensation(part, false),
                          0.0f, 1.0f);
        break;
    case kLpfCutoff:
        sent = std::clamp(applyMacroOffset(v, macros_[kTone], 0, 1.0f) - sustainCompensation(part, true),
                          0.0f, 1.0f);
        break;
    case kHpfEnvMod:
    case kLpfEnvMod: {
        sent = applyMacroOffset(v, macros_[kContour], 5, 1.0f);
        const int filter = i == kLpfEnvMod ? 1 : 0;
        // Stored before the cutoff is reapplied, because sustainCompensation reads it there.
        contour_[part][filter] = sent - v;
        effective_[index] = sent;
        sendPart(part, row.voice, sent);
        // A reapply arrives with equal values and stops here; only a new setting makes the
        // matching cutoff follow.
        if (changed)
            reapply(base + (filter ? kLpfCutoff : kHpfCutoff));
        return;
    }
    case kPartOn:
        // Both engines of the part are updated; the doubling one also needs doubling to be on.
        updateEngineEnable(2 * part);
        updateEngineEnable(2 * part + 1);
        return;
    case kVtaVolume:
        applyVolume(part, v);
        return;
    case kVtaShape: {
        const float fat = macros_[kFat];
        // The fat macro acts directly up to 0.5, holds 0.5 until 0.8 and then climbs to 1 at full:
        // 0.9 gives 0.1 * 2.5 + 0.5 = 0.75.
        const float m = fat > 0.8f ? (fat - 0.8f) * 2.5f + 0.5f : std::min(fat, 0.5f);
        sent = applyMacroOffset(v, m, 0, 0.5f);
        break;
    }
    case kVtaPan:
        // Doubled engines take their places from the width: width 1 puts them at 0 and 1, width 0
        // puts both at 0.5.
        if (doubled_) {
            engines_[2 * part].setVoiceParameter(TubeParam::kPan, 0.5f - width_ * 0.5f);
            engines_[2 * part + 1].setVoiceParameter(TubeParam::kPan, (width_ + 1.0f) * 0.5f);
        } else {
            sendPart(part, TubeParam::kPan, pan(v));
        }
        // applyVolume reads the pan when doubling is on, so the volume has to be worked out again
        // after it.
        reapply(base + kVtaVolume);
        return;
    case kEnv3Sustain:
        // Only the lower half of the length macro touches this sustain; from 0.5 upward v is sent
        // unshifted.
        if (macros_[kLength] < 0.5f)
            sent = applyMacroOffset(v, macros_[kLength], 0, 1.0f);
        break;
    case kEnv1Sustain:
    case kEnv2Sustain:
    case kEnvSelect:
        if (i == kEnv2Sustain)
            sent = applyMacroOffset(v, macros_[kLength], 0, 0.75f);
        // The factor 2.9 splits 0..1 into three choices: 0 gives 0, 0.5 gives 1 and 1 gives 2. The
        // choice is kept here for the cutoff compensation and is not sent to the engines.
        if (i == kEnvSelect)
            envSelect_[part] = int(v * 2.9f);
        else
            sendPart(part, row.voice, sent);
        effective_[index] = sent;
        // Both cutoffs subtract an amount based on the sustain levels and the selected envelope,
        // so they follow a new setting.
        if (changed) {
            reapply(base + kHpfCutoff);
            reapply(base + kLpfCutoff);
        }
        return;
    case kPartLevel:
        // The master volume is folded in at this point. effective_ keeps the unscaled level.
        sendPart(part, row.voice, v * master_);
        return;
    default:
        break;
    }
    effective_[index] = sent;
    sendPart(part, row.voice, sent);
    // The complexity shifts above depend on the mix levels, so the macro is applied again for the
    // parameters it drives. Without the check for a change the two could call each other
    // endlessly.
    if ((i == kMixVto1 || i == kMixVto2) && changed)
        reapply(kSmartComplexity);
}

void LumoraMax::mapGlobalParameter(int index, float v) {
    switch (index) {
    case kDoubled: {
        doubled_ = v > 0.5f;
        // The pair is detuned by equal amounts to either side of 0.5. Without doubling only the
        // main engines return to the centre, as the others are disabled.
        if (doubled_) {
            for (int e : {0, 2})
                engines_[e].setVoiceParameter(TubeParam::kDetune, 0.525f);
            for (int e : {1, 3})
                engines_[e].setVoiceParameter(TubeParam::kDetune, 0.475f);
        } else {
            for (int e : {0, 2})
                engines_[e].setVoiceParameter(TubeParam::kDetune, 0.5f);
        }
        // Only the doubling engines switch: one that stops is prepared again before it next
        // plays (updateEngineEnable); the main engines keep their sounding notes.
        updateEngineEnable(1);
        updateEngineEnable(3);
        applyDoublingPan();
        // The load estimate takes doubling into account, so it must run after doubled_ has its new
        // value.
        updateLoadReduction();
        return;
    }
    case kPoly: {
        // The engines take the new voice count with their sounding notes.
        polyphonyIndex_ = int(v * 4.01f);
        sendAll(TubeParam::kPolyphony, v);
        updateLoadReduction();
        return;
    }
    case kModWheel:
        sendAll(TubeParam::kModWheel, v);
        return;
    case kMaster:
        // Nothing is sent for the master itself; it reaches the engines as a factor of the two
        // part levels.
        master_ = v;
        reapply(kPartLevel);
        reapply(kPartB + kPartLevel);
        return;
    case kWidth:
        width_ = v;
        reapply(kVtaPan);
        reapply(kPartB + kVtaPan);
        return;
    case kEco:
        sendAll(TubeParam::kEconomy, v);
        // Only crossing the threshold counts as a switch. The new rate needs a full prepare, which
        // is left to applyPendingPrepares.
        if ((v > 0.5f) != eco_) {
            eco_ = v > 0.5f;
            ecoChanged_ = true;
        }
        return;
    default:
        break;
    }
    if (const int macro = LumoraMaxMapping::macroOfParameter(index); macro != LumoraMaxMapping::kNoMacro) {
        // The macro must be stored before its dependents are reapplied, because their mappings
        // read macros_.
        macros_[macro] = v;
        for (int dependent : LumoraMaxMapping::macroDependents(macro))
            reapply(dependent);
    } else if (index >= kLockVto && index <= kLockDel) {
        // The lock switches follow section order, and the added 1 skips section 0, which means no
        // section.
        lockFlags_[index - kLockVto + 1] = v > 0.5f;
    } else if (index >= kRandAVto && index <= kRandAVta) {
        // Zero excludes the section from randomizing. The 1 only marks it as included, since
        // randomizePart replaces it with a drawn amount.
        randomAmount_[0][index - kRandAVto + 1] = v > 0.5f ? 1.0f : 0.0f;
    } else if (index >= kRandBVto && index <= kRandBVta) {
        randomAmount_[1][index - kRandBVto + 1] = v > 0.5f ? 1.0f : 0.0f;
    }
}

void LumoraMax::updateEngineEnable(int engine) {
    if (engine < 0 || engine >= kEngineCount)
        return;
    const int partOn = engine < 2 ? kPartOn : kPartB + kPartOn;
    const bool on = value(partOn) > 0.5f && (engine % 2 == 0 || doubled_);
    // An engine that goes from on to off is marked for a new prepare, so that it does not resume
    // old notes when it is enabled again.
    if (enabled_[engine] && !on)
        reprepare_[engine] = true;
    enabled_[engine] = on;
}

// Sends the pans that fit the doubling state. They go out directly first because reapply does
// nothing for a locked pan; where the pan is not locked, the reapply at the end also brings the
// volume balance up to date.
void LumoraMax::applyDoublingPan() {
    if (doubled_) {
        for (int e : {0, 2})
            engines_[e].setVoiceParameter(TubeParam::kPan, 0.5f - width_ * 0.5f);
        for (int e : {1, 3})
            engines_[e].setVoiceParameter(TubeParam::kPan, (width_ + 1.0f) * 0.5f);
    } else {
        engines_[0].setVoiceParameter(TubeParam::kPan, pan(value(kVtaPan)));
        engines_[2].setVoiceParameter(TubeParam::kPan, pan(value(kPartB + kVtaPan)));
        for (int e : {1, 3})
            engines_[e].setVoiceParameter(TubeParam::kPan, 1.0f);
    }
    reapply(kVtaPan);
    reapply(kPartB + kVtaPan);
}

// Gathers the delay, repitch and quad settings of all four oscillators, two per part, and sends
// one common verdict to the engines. Any change to these, to the voice count or to doubling has to
// lead here.
void LumoraMax::updateLoadReduction() {
    float amount[4], repitch[4], quad[4];
    const int oscillators[4][3] = {{kVto1DelayAmount, kVto1Repitch, kVto1Quad},
                                   {kVto2DelayAmount, kVto2Repitch, kVto2Quad},
                                   {kPartB + kVto1DelayAmount, kPartB + kVto1Repitch, kPartB + kVto1Quad},
                                   {kPartB + kVto2DelayAmount, kPartB + kVto2Repitch, kPartB + kVto2Quad}};
    for (int o = 0; o < 4; ++o) {
        amount[o] = value(oscillators[o][0]);
        repitch[o] = value(oscillators[o][1]);
        quad[o] = value(oscillators[o][2]);
    }
    const bool reduce = LumoraMaxMapping::loadReduction(amount, repitch, quad, polyphonyIndex_, doubled_);
    sendAll(TubeParam::kLoadReduction, reduce ? 1.0f : 0.0f);
}

const kxParameterInfo* LumoraMax::getParameterInfo(int index) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    if (index < 0 || index >= kParamCount)
        return nullptr;
    for (int k = 0; k < kDynamicTypeCount; ++k) {
        if (kDynamicTypes[k].index != index)
            continue;
        kxParameterInfo& record = dynamicRecords_[k];
        const float follows = value(kDynamicTypes[k].follows);
        const int i = index % kPartParamCount;
        // Starting from the table's type lets a record return to its normal display once the
        // followed parameter changes back.
        const kxParameterType* type = table[index].type;
        if (i == kVto1Fine && follows == 0.0f)
            type = lumoraMaxWideFinetuneType();
        else if (i == kVto2Fine && follows == 0.0f)
            type = lumoraMaxLowFinetuneType();
        else if ((i == kLfo1Rate || i == kLfo2Rate) && follows > 0.2f)
            type = lumoraMaxSyncRateType();
        // The returned pointer stays the same from call to call, but its type is only as current
        // as the latest call for this index.
        record.type = type;
        return &record;
    }
    return &table[index];
}

// ---------------------------------------------------------------------------------------------
// Names, paths, commands and the state blob

void LumoraMax::notify(uint32_t code) {
    notifyObservers(5, int(code), 0.0f, nullptr, 0);
}

void LumoraMax::setName(int slot, const char* text, size_t length) {
    strings_[slot].assign(text != nullptr ? text : "", text != nullptr ? length : 0);
}

// Stores a path in slots 3 to 5 and its last component in the name slot three places lower.
// "/Default (A)" in slot 3 names slot 0 "Default (A)"; text without a slash is used whole.
bool LumoraMax::setPath(int slot, const char* text, size_t length) {
    // A path that cannot be saved in its blob field is refused whole rather than cut.
    if (length > size_t(LumoraMaxState::kMaxPathLength))
        return false;
    std::string& path = strings_[slot];
    path.assign(text != nullptr ? text : "", text != nullptr ? length : 0);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    strings_[slot - 3] = name;
    return true;
}

bool LumoraMax::loadBlob(const void* data, int size, bool withSettings) {
    LumoraMaxState state;
    // Parsing into a local state comes first, so a refused blob changes nothing. The sign is
    // checked before the cast, which would turn a negative size into a huge one.
    if (size < 0 || !LumoraMaxState::parse(data, size_t(size), state))
        return false;
    if (withSettings) {
        // A blob may hold fewer or more settings than there are now; only those both sides know
        // are taken. They pass through setParameter, so active locks still hold.
        const size_t count = std::min(state.settings.size(), size_t(kSettingsCount));
        for (size_t k = 0; k < count; ++k)
            setParameter(kLockVto + int(k), state.settings[k]);
    }
    for (int p = 0; p < LumoraMaxState::kPathCount; ++p)
        setData(kPartAPath + uint32_t(p), state.paths[p].c_str(), int(state.paths[p].size() + 1));
    return true;
}

bool LumoraMax::setData(uint32_t code, const void* data, int size) {
    const char* text = static_cast<const char*>(data);
    // The size counts the terminator; the text ends there at the latest.
    const size_t length = text != nullptr && size >= 2 ? strnlen(text, size_t(size) - 1) : 0;
    switch (code) {
    case kPartAName:
    case kPartBName:
    case kPatchName:
        setName(int(code - kPartAName), text, length);
        notify(code);
        return true;
    case kPartAPath:
    case kPartBPath:
    case kPatchPath:
        // A path names its slot as well: the name displays listen for the name codes.
        if (setPath(int(code - kPartAName), text, length)) {
            // Each path code lies as far above its name code as the path slots lie above the name
            // slots, so the difference leads to the matching name.
            notify(code - (kPartAPath - kPartAName));
            if (code == kPatchPath)
                notify(code);
        }
        return false;
    case kRandomizeA:
        randomizePart(0);
        return true;
    case kRandomizeB:
        randomizePart(1);
        return true;
    case kRandomizeBoth:
        randomizePart(0);
        randomizePart(1);
        return true;
    case kCopyAToB:
        copyPart(0, 1);
        return true;
    case kCopyBToA:
        copyPart(1, 0);
        return true;
    case kEnableLocks:
        locksEnabled_ = true;
        return true;
    case kDisableLocks:
        locksEnabled_ = false;
        return true;
    case kImportCurrent:
    case kImportNext:
        importLegacyPatch(code == kImportNext);
        return true;
    case kClearRandomized:
        // Ends the state in which each accepted set is taken as the randomizer's own. Later sets
        // count as edits again, apart from echoes.
        randomized_ = false;
        return true;
    case kCopyValuesAToB:
        copyPartValues(0, 1);
        return true;
    case kCopyValuesBToA:
        copyPartValues(1, 0);
        return true;
    case kPrepareImportCurrent:
    case kPrepareImportNext: {
        // The import has two steps: this one reads the file and shows the names, and kApplyImport
        // sets the values later. The switch of part B is therefore looked up in the waiting list,
        // not in the current values.
        if (!prepareImport(code == kPrepareImportNext))
            return false;
        // The name of part B follows its switch as the older patch sets it.
        bool partBOn = lumoraMaxParameterTable()[kPartB + kPartOn].defaultValue >= 0.5f;
        for (const auto& [index, v] : importSets_)
            if (index == kPartB + kPartOn)
                partBOn = v >= 0.5f;
        nameImport(partBOn);
        return true;
    }
    case kApplyImport:
        applyImport();
        return true;
    case kText:
        if (text != nullptr && size != 0) {
            // At most kTextSize - 1 characters are copied, leaving room for the terminator written
            // below, and strnlen keeps the read within size if the sender's text has none.
            const size_t n = strnlen(text, std::min<size_t>(size_t(std::max(size, 0)), kTextSize - 1));
            std::memcpy(text_, text, n);
            text_[n] = 0;
            notify(code);
        }
        return false;
    default:
        break;
    }
    // A state that was taken answers true and a refused one false, so the plug-in object can tell
    // the host what really happened.
    if (code == orb::fourCC("chnk"))
        return loadBlob(data, size, true);
    if (code == orb::fourCC("chna") || code == orb::fourCC("sett"))
        return loadBlob(data, size, false);
    return false;
}

const void* LumoraMax::getData(uint32_t code, int* size) {
    // Lets a caller pass a null size: the answer's length then goes into this throwaway.
    int ignored = 0;
    int& out = size != nullptr ? *size : ignored;
    switch (code) {
    case kPartAName:
    case kPartBName:
    case kPatchName:
    case kPartAPath:
    case kPartBPath:
    case kPatchPath: {
        const std::string& s = strings_[code - kPartAName];
        if (s.empty()) {
            out = 0;
            return nullptr;
        }
        out = int(s.size() + 1);
        // Points into the stored string, so it is good only until that name or path is set again.
        return s.c_str();
    }
    case kEffectsLocked:
        // The answer is the pointer value itself: 1 when the effects section is locked.
        return reinterpret_cast<const void*>(uintptr_t(lockFlags_[kSectionEffects] ? 1 : 0));
    case kEffectiveValues:
        out = int(sizeof effective_);
        return effective_;
    case kText:
        out = kTextSize;
        return text_;
    default:
        break;
    }
    if (code == orb::fourCC("chnk")) {
        LumoraMaxState state;
        // The settings are written in index order from kLockVto, the order in which loadBlob hands
        // them back.
        for (int i = kLockVto; i < kParamCount; ++i)
            state.settings.push_back(value(i));
        for (int p = 0; p < LumoraMaxState::kPathCount; ++p)
            state.paths[p] = strings_[3 + p];
        // The blob is kept in a member so that the returned pointer outlives this call; the next
        // request for the state replaces it.
        blob_ = state.write();
        out = int(blob_.size());
        return blob_.data();
    }
    const uint32_t lastChar = code & 0xffu;
    if (lastChar == 'A' || lastChar == 'B') {
        // Meter codes of part B are looked up by their part A form, so "mo1B" is found as "mo1A".
        // The last character then picks the main engine, 0 or 2.
        const uint32_t partACode = (code & ~0xffu) | 'A';
        for (int kind = 0; kind < LumoraTubeSynthPro::kMeterCount; ++kind)
            if (kMeterCodes[kind] == partACode)
                return engines_[lastChar == 'A' ? 0 : 2].meterValue(&out, kind);
    }
    out = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Randomizer and part copy

void LumoraMax::randomizePart(int part) {
    // One amount is drawn per section and written wherever that section is included. Rows at zero
    // stay at zero and so remain excluded.
    for (int s = 1; s < kSectionCount; ++s) {
        const float x = LumoraMaxRandomizer::sectionAmount();
        for (auto& row : randomAmount_)
            if (row[s] > 0.0f)
                row[s] = x;
    }
    // Set before the loop below, so that setParameter marks these sets as randomized and keeps
    // them out of the snapshot.
    randomized_ = true;
    // The snapshot is renewed only after an edit since the last run; otherwise the earlier
    // starting point is used again.
    if (snapshotPending_) {
        for (int i = 0; i < kParamCount; ++i)
            snapshot_[i] = value(i);
        snapshotPending_ = false;
    }
    const int base = part * kPartParamCount;
    for (int i = 0; i < kPartParamCount; ++i) {
        const int index = base + i;
        // Drawn before the rule is checked, so a skipped parameter uses up a number as well.
        const float m = LumoraMaxRandomizer::draw();
        const LumoraMaxRandomizer::Rule rule = LumoraMaxRandomizer::rule(i);
        if (rule == LumoraMaxRandomizer::Rule::kSkip)
            continue;
        const float t = LumoraMaxRandomizer::target(i, m);
        const float a = randomAmount_[part][sectionOf(index)];
        // Blends from the snapshot toward the target: snapshot 0.2, target 0.8 and amount 0.5 give
        // 0.5. Amount 0 restores the snapshot.
        float v = (1.0f - a) * snapshot_[index] + a * t;
        if (rule == LumoraMaxRandomizer::Rule::kList)
            v = snapToList(index, v);
        setParameter(index, v);
    }
}

void LumoraMax::copyPart(int source, int target) {
    copyPartValues(source, target);
    const std::string path = strings_[3 + source];
    // Setting the path also renames the target part and notifies the name displays.
    setData(target == 1 ? kPartBPath : kPartAPath, path.c_str(), int(path.size() + 1));
}

void LumoraMax::copyPartValues(int source, int target) {
    // Each value goes through setParameter, so locked sections of the target keep theirs.
    for (int i = 0; i < kPartParamCount; ++i)
        setParameter(target * kPartParamCount + i, value(source * kPartParamCount + i));
}

// ---------------------------------------------------------------------------------------------
// Older patches

void LumoraMax::listLegacyPatches() {
    legacyFolder_ = LumoraMaxImport::legacyFolder();
    legacy_.list(legacyFolder_);
}

void LumoraMax::importLegacyPatch(bool next) {
    if (!prepareImport(next))
        return;
    applyImport();
    // The names come last here because the real switch of part B is known by then, including the
    // case where a lock kept it.
    nameImport(value(kPartB + kPartOn) >= 0.5f);
}

bool LumoraMax::prepareImport(bool next) {
    // The file is read and checked before anything changes: a bad file keeps the user's patch.
    if (importWaiting_.load(std::memory_order_acquire) || !legacy_.select(next))
        return false;
    const std::string fileName = legacy_.name(legacy_.index());
    LumoraMaxImport::Values values{};
    if (!LumoraMaxImport::readPatch(legacyFolder_ + fileName, values))
        return false;
    LumoraMaxImport::convert(values);
    importSets_.clear();
    for (const LumoraMaxImport::Assignment& a : LumoraMaxImport::assignments()) {
        // Each assignment serves both parts: the same older index plus kPartOffset holds part B's
        // value. Snapping moves older values onto the present lists.
        importSets_.emplace_back(a.parameter, snapToList(a.parameter, values[size_t(a.legacyIndex)]));
        importSets_.emplace_back(a.parameter + kPartParamCount,
                                 snapToList(a.parameter, values[size_t(LumoraMaxImport::kPartOffset + a.legacyIndex)]));
    }
    importSets_.emplace_back(kDoubled, values[LumoraMaxImport::kDoublingValue]);
    importSets_.emplace_back(kPoly, values[LumoraMaxImport::kPolyphonyValue]);
    importName_ = LumoraMaxImport::patchName(fileName);
    // The release store publishes the list and the name, and the acquire load in applyImport makes
    // them visible to the thread that applies them.
    importWaiting_.store(true, std::memory_order_release);
    return true;
}

void LumoraMax::applyImport() {
    if (!importWaiting_.load(std::memory_order_acquire))
        return;
    const kxParameterInfo* table = lumoraMaxParameterTable();
    // Defaults go in first so that parameters the older patch does not set lose their previous
    // values. Locked parameters keep theirs in both loops.
    for (int i = 0; i < kParamCount; ++i)
        setParameter(i, table[i].defaultValue);
    for (const auto& [index, v] : importSets_)
        setParameter(index, v);
    // Cleared only after the list has been read to its end, as this allows prepareImport to refill
    // it.
    importWaiting_.store(false, std::memory_order_release);
}

void LumoraMax::nameImport(bool partBOn) {
    const std::string& name = importName_;
    setName(kPatchName - kPartAName, name.c_str(), name.size());
    setName(0, name.c_str(), name.size());
    // Part B gets an empty name when it is off. All three names are stored before the first
    // notification, so a listener sees a matching set.
    setName(1, name.c_str(), partBOn ? name.size() : 0);
    notify(kPatchName);
    notify(kPartAName);
    notify(kPartBName);
}

// ---------------------------------------------------------------------------------------------
// Rates, rendering and MIDI

void LumoraMax::prepareEngines() {
    for (int e = 0; e < kEngineCount; ++e) {
        engines_[e].prepare(engineRate_);
        // A full prepare covers any restart still waiting for this engine, so its flag is dropped.
        reprepare_[e] = false;
    }
}

bool LumoraMax::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    resampler_.reset();
    // Sends the stored settings to the engines again and brings eco_ up to date before the rate is
    // chosen below.
    for (int i = 0; i < kParamCount; ++i)
        reapply(i);
    kxStreamInfo* si = getStreamInfo();
    hostRate_ = si != nullptr ? double(si->getSampleRate()) : 44100.0;
    // The negated comparison also catches NaN, and isfinite rejects infinity; either way the rate
    // falls back to 44100.
    if (!(hostRate_ > 0.0) || !std::isfinite(hostRate_))
        hostRate_ = 44100.0;
    engineRate_ = hostRate_;
    if (eco_) {
        // The resampler only reduces the rate: below 32 kHz the engines run at the host rate.
        engineRate_ = std::min(kEcoRate, hostRate_);
    } else if (std::fabs(hostRate_ - 88200.0) < 0.1 || std::fabs(hostRate_ - 176400.0) < 0.1) {
        engineRate_ = 44100.0;
    } else if (std::fabs(hostRate_ - 96000.0) < 0.1 || std::fabs(hostRate_ - 192000.0) < 0.1) {
        engineRate_ = 48000.0;
    }
    resampling_ = engineRate_ != hostRate_;
    // Engine frames per host frame: a 96000 Hz host gives 48000 / 96000 = 0.5, and eco mode at
    // 48000 Hz gives about 0.667.
    resampler_.setStep(engineRate_ / hostRate_);
    prepareEngines();
    updateTransport();
    return true;
}

void LumoraMax::updateTransport() {
    kxStreamInfo* si = getStreamInfo();
    if (si == nullptr)
        return;
    TubeTransport t;
    t.tempo = si->getTempo();
    t.songPosition = si->getSongPosition();
    t.positionOffset = si->getPositionOffset();
    t.barLength = si->getBarLength();
    // Disabled engines receive the transport too, so their tempo and position are current when
    // they are switched on.
    for (auto& engine : engines_)
        engine.setTransport(t);
}

void LumoraMax::hostInfoChanged(unsigned changeMask, double value) {
    updateTransport();
    for (int e = 0; e < kEngineCount; ++e)
        if (enabled_[e])
            engines_[e].hostInfoChanged(int(changeMask), value);
}

void LumoraMax::renderEngines(float** outputs, int frames, unsigned* status, int offset) {
    int st = int(*status);
    // The enabled engines render in turn into the same buffers, which process clears beforehand.
    for (int e = 0; e < kEngineCount; ++e)
        if (enabled_[e])
            engines_[e].render(outputs, frames, &st, offset);
    *status = unsigned(st);
}

void LumoraMax::applyPendingPrepares() {
    // exchange reads and clears the flag in one step, so a request raised during the prepare is
    // kept for next time. A full prepare also clears the engine flags, leaving the loop below only
    // later requests.
    if (ecoChanged_.exchange(false))
        prepare(nullptr);
    for (int e = 0; e < kEngineCount; ++e)
        if (reprepare_[e].exchange(false))
            engines_[e].prepare(engineRate_);
}

void LumoraMax::process(const float** /*inputs*/, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0 || outputs == nullptr || status == nullptr)
        return;
    applyPendingPrepares();
    updateTransport();
    // The outputs are written here whatever the request to clear them.
    *status &= ~4u;
    if (!resampling_) {
        std::fill_n(outputs[0] + offset, frames, 0.0f);
        std::fill_n(outputs[1] + offset, frames, 0.0f);
        renderEngines(outputs, frames, status, offset);
        return;
    }
    // Long blocks are split because the resampler takes at most kMaxHostFrames at a time; done
    // moves the write position along the host buffers.
    for (int done = 0; done < frames;) {
        const int chunk = std::min(frames - done, LumoraResampler::kMaxHostFrames);
        const int n = resampler_.beginBlock(chunk);
        // When the engines run slower than the host, a short chunk may need no new engine frames.
        // finishBlock is called even then, because the host frames still have to be written.
        if (n > 0) {
            float* channels[2] = {resampler_.channel(0), resampler_.channel(1)};
            std::fill_n(channels[0], n, 0.0f);
            std::fill_n(channels[1], n, 0.0f);
            renderEngines(channels, n, status, 0);
        } else {
            *status &= ~2u;
        }
        resampler_.finishBlock(chunk, n, outputs[0] + offset + done, outputs[1] + offset + done);
        done += chunk;
    }
}

bool LumoraMax::handleMidi(const uint8_t* event) {
    if (event == nullptr)
        return false;
    // Engine events are records of their own length; raw channel messages are two or three
    // bytes. Only what the message holds is read.
    Orb::Zx::ZxEvent e;
    // Three bytes suit note and controller messages. The 0xE0 mask matches 0xC0 and 0xD0 alike,
    // the two kinds with a single data byte.
    size_t length = 3;
    if (event[0] == Orb::Zx::kEventNote)
        length = sizeof(Orb::Zx::ZxEvent);
    else if (event[0] == Orb::Zx::kEventTuning)
        length = sizeof(Orb::Zx::ZxTuningEvent);
    else if ((event[0] & 0xE0) == 0xC0) // program change, channel pressure
        length = 2;
    std::memcpy(&e, event, length);
    // The modulation wheel goes to the parent as a parameter change, scaled by 1/127 so that 127
    // gives 1 and 64 about 0.504. The event itself still reaches the engines below.
    if ((e.status & 0xF0) == 0xB0 && e.data1 == 1) {
        if (kxDSP_Parent* p = getDSPParent())
            p->setChildParameter(this, kModWheel, float(e.data2) * 0.007874016f);
    }
    // A switch made before this event (doubling, a part, eco mode) restarts its engines now, so
    // that the restart cannot silence a note that starts before the next block.
    applyPendingPrepares();
    for (int k = 0; k < kEngineCount; ++k)
        if (enabled_[k])
            engines_[k].handleEvent(&e);
    return true;
}
