/*
 * Forwards one flat list of host parameters to a fixed chain of arpeggiator, synth, chorus, phaser
 * and delay, and keeps host, editor and chain in agreement. Values enter through setParameter,
 * which feeds the target part and then the base class; values that the chain changes itself go
 * back to the host through report. Editor commands and state loads arrive through setData; where
 * the host renders on another thread they are left in atomics and a ring, which process takes
 * before it renders. idle, the counterpart on the main thread, counts down the holds that follow a
 * load and reports what the commands changed. A session restore has to be announced with
 * kCodeSession before its state arrives, since the next idle step ends the announcement.
 */
#include "product/plugin/LumoraDSP.h"

#include "engine/core/ZxLog.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "engine/sequencers/Arpeggiator.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "platform/DebugOutput.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxState.h"
#include "product/dsp/ProductDisplayTypes.h"
#include "product/plugin/DspSideHold.h"
#include "shell/InstanceAssignments.h"
#include "shell/gui/Router.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

using namespace LumoraDSPParam;
using Orb::Zx::Arpeggiator;
using Orb::Zx::Chorus;
using Orb::Zx::LumoraDelay;
using Orb::Zx::VintagePhaser;

namespace {

constexpr float kMidiScale = 0.007874016f; // 1 / 127
// Model values for the phaser: "Phaser 1" sets 0.34 and "Phaser 2" sets 1.0, see applyModType.
constexpr float kPhaserStone = 0.34f;
constexpr float kPhaserTron = 1.0f;
// loadState passes the whole state blob to the synth under this code, after the blob has been
// parsed and its settings or lock request handed to the DSP side.
constexpr uint32_t kCodeSettingsOnly = orb::fourCC("sett");

const kxParameterTypeLumoraLevel kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeInt kBendRangeType("%d", nullptr, 0, 24, 12);
const kxParameterTypeString kArpModeType("Up|Down|Up and Down|Random");
const kxParameterTypeString kArpRateType("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|"
                                         "1/16 note|1/32 dotted|1/16 triplet|1/32 note");
const kxParameterTypeString kModTypeType("Chorus|Phaser 1|Phaser 2");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);

kxParameterInfo record(int index, const char* id, int section, float def, const char* name,
                       const kxParameterType* type) {
    kxParameterInfo info;
    info.index = index;
    info.id = id;
    info.section = section;
    info.defaultValue = def;
    info.name = name;
    info.type = type;
    return info;
}

// For the three arpeggiator controls the section holds the arpeggiator parameter they drive.
const kxParameterInfo kOwnParameters[kOwnCount] = {
    record(kLevel, "Level", 0, 0.5f, "Volume Trim", &kLevelType),
    record(kBendRange, "BendRange", 0, 0.1f, "Bend Range", &kBendRangeType),
    record(kArpOn, "ArpOn", Arpeggiator::kActive, 0.0f, "Arp On", &kxOnOffType),
    record(kArpMode, "ArpMode", Arpeggiator::kMode, 0.0f, "Arp Mode", &kArpModeType),
    record(kArpRate, "ArpRate", Arpeggiator::kRate, 0.67f, "Arp Rate", &kArpRateType),
    record(kModType, "ModType", 0, 0.0f, "Modulation Type", &kModTypeType),
    record(kModRate, "ModRate", 0, 0.25f, "Modulation Rate", &kPercentType),
    record(kModMix, "ModMix", 0, 0.0f, "Modulation Mix", &kPercentType),
    record(kModDepth, "ModDepth", 0, 0.5f, "Modulation Depth", &kPercentType),
};

// The LumoraMax parameters whose effective value each Smart control moves (host 209-216).
struct SmartList {
    // Number of entries in use; the rest of the 16 are zero and must not be read, because 0 is
    // itself a parameter index.
    int count;
    int parameters[16];
};
// Indices are the synth's own, so kSynthFirst is added before they go to observers. Every list
// names the same controls in both parts: a part B entry is its part A entry plus 94, as 22 and 29
// pair with 116 and 123. A control added for one part needs its partner, and count has to follow.
const SmartList kSmartLists[LumoraMaxParam::kSmartEmphasis - LumoraMaxParam::kSmartComplexity + 1] = {
    {16, {3, 6, 7, 11, 14, 15, 18, 20, 97, 100, 101, 105, 108, 109, 112, 114}},
    {4, {22, 29, 116, 123}},
    {6, {41, 46, 81, 135, 140, 175}},
    {14, {42, 44, 47, 48, 49, 82, 84, 136, 138, 141, 142, 143, 176, 178}},
    {8, {21, 25, 32, 39, 115, 119, 126, 133}},
    {8, {26, 33, 120, 127, 22, 29, 116, 123}},
    {10, {63, 64, 76, 78, 79, 157, 158, 170, 172, 173}},
    {8, {19, 20, 23, 30, 113, 114, 117, 124}},
};
constexpr int kSmartFirst = kSynthFirst + LumoraMaxParam::kSmartComplexity; // 209

// The default controller assignments: (controller, host index).
constexpr int kDefaultAssignments[][2] = {
    {7, 207},  {10, 208}, {75, 209}, {74, 210}, {73, 211}, {72, 212}, {70, 213}, {76, 214}, {77, 215},
    {71, 216}, {20, 6},   {21, 8},   {92, 7},   {93, 15},  {22, 11},  {23, 12},  {24, 13},  {25, 14},
};

// Arpeggiator steps of the four "ArpMode" steps (its own "Random" is its sixth).
constexpr int kArpStepOfMode[4] = {Orb::Zx::ArpeggiatorCore::kUp, Orb::Zx::ArpeggiatorCore::kDown,
                                   Orb::Zx::ArpeggiatorCore::kUpAndDown, Orb::Zx::ArpeggiatorCore::kRandom};

// The arpeggiator step of an "ArpMode" value; a value outside 0..1 takes the nearest step.
int arpStepOf(float arpMode) {
    // The clamp keeps the table lookup inside its four entries whatever the type returns for a
    // value out of range.
    const int step = std::clamp(kArpModeType.toIndex(arpMode), 0, 3);
    return kArpStepOfMode[step];
}

// The type a part itself uses for a parameter, or null when the part or its record is absent. The
// callers need it because the arpeggiator numbers its modes differently from "ArpMode", so a raw
// value can't be passed from one to the other.
const kxParameterType* typeOf(kxDSP* node, int index) {
    const kxParameterInfo* info = node ? node->getParameterInfo(index) : nullptr;
    if (!info)
        return nullptr;
    const kxParameterType* type = info->type;
    return type;
}

} // namespace

const kxParameterType& LumoraDSP::arpModeType() {
    return kArpModeType;
}
const kxParameterType& LumoraDSP::modTypeType() {
    return kModTypeType;
}

// The base constructor supplies patch_, and its five slots are checked before use. The part
// pointers are set together or not at all, so a test of phaser_ also covers chorus_ elsewhere in
// the class. The parameters are pushed last, when their targets are known.
LumoraDSP::LumoraDSP(orbPlugin::IDSPParentInterface* hostParent, orbPlugin::IStreamInfoInterface* streamInfo,
                     const QString& configurationPath)
    : CTesseraDSP(hostParent, streamInfo, configurationPath) {
    if (patch_) {
        kxDSP* parts[5];
        for (int slot = 0; slot < 5; ++slot)
            parts[slot] = patch_->part(slot);
        // Slot order matters beyond this check: applyModType mutes the chorus as slot 2 and the
        // phaser as slot 3. One part of another type rejects the whole chain.
        const bool chain = dynamic_cast<Arpeggiator*>(parts[0]) && dynamic_cast<LumoraMax*>(parts[1]) &&
                           dynamic_cast<Chorus*>(parts[2]) && dynamic_cast<VintagePhaser*>(parts[3]) &&
                           dynamic_cast<LumoraDelay*>(parts[4]);
        if (chain) {
            arp_ = parts[0];
            synth_ = parts[1];
            chorus_ = parts[2];
            phaser_ = parts[3];
            delay_ = parts[4];
            replacePatch(patch_);
        } else {
            // The instance still holds the patch it built and frees it; nothing here uses it.
            zxLog(kZxLogAlways, "the configured patch is not the product chain");
            // With a null patch_ and null part pointers the object still works as a parameter
            // store: the guards in setParameter skip the targets and the base class still gets the
            // value.
            patch_ = nullptr;
        }
    }
    // The table without its defaults; then, index by index, the default and its target.
    loadingTable_ = true;
    // While loadingTable_ is set getParameterInfo returns null, so a lookup made during this call
    // finds no record. The loop below then sees the real ones, including those that belong to the
    // delay and the synth.
    setParameterTable(kOwnParameters, kPublicCount, kTotalCount);
    loadingTable_ = false;
    for (int index = 0; index < kTotalCount; ++index) {
        createParameterAttribute(index);
        setParameter(index, values[index]);
    }
    // Has to follow the loop, which would otherwise put the delay's own default mix back.
    setParameter(kDelayFirst + LumoraDelay::kMix, 0.0f);
}

LumoraDSP::~LumoraDSP() = default;

// ---- parameters ----

const kxParameterInfo* LumoraDSP::getParameterInfo(int index) {
    // Three adjoining ranges share one index: the product's own controls, then the delay's, then
    // the synth's. The last two are answered by the part itself with its first index subtracted,
    // so callers must accept null when the chain was rejected.
    if (loadingTable_ || index < 0 || index >= kTotalCount)
        return nullptr;
    if (index < kOwnCount)
        return &kOwnParameters[index];
    if (index < kSynthFirst)
        return delay_ ? delay_->getParameterInfo(index - kDelayFirst) : nullptr;
    return synth_ ? synth_->getParameterInfo(index - kSynthFirst) : nullptr;
}

// l is the synth's own index, without kSynthFirst. The result is what the synth holds, which can
// differ from values[] while a lock or hold keeps a host value from it.
float LumoraDSP::synthValue(int l) const {
    return synth_ ? synth_->getParameter(l) : 0.0f;
}

// Chorus and phaser sit in the chain together and are switched by muting. The effect not chosen is
// muted, and the chosen one is muted too while the mix is 0. The value is remembered before the
// patch test so that releaseLocks can report the type last applied.
void LumoraDSP::applyModType(float value) {
    modTypeValue_ = value;
    if (!patch_)
        return;
    const float effectMute = modMix_ <= 0.0f ? 1.0f : 0.0f;
    const int step = kModTypeType.toIndex(value);
    if (step == 0) {
        patch_->setPartParameterAt(2, Orb::Zx::ZxPatch::kMuteId, effectMute);
        patch_->setPartParameterAt(3, Orb::Zx::ZxPatch::kMuteId, 1.0f);
    } else {
        patch_->setPartParameterAt(2, Orb::Zx::ZxPatch::kMuteId, 1.0f);
        patch_->setPartParameterAt(3, Orb::Zx::ZxPatch::kMuteId, effectMute);
        phaser_->setParameter(VintagePhaser::kModel, step == 1 ? kPhaserStone : kPhaserTron);
    }
}

// Keeps the second envelope of a part equal to its first while the selector is in its third
// position. setParameter calls this for every synth index, and an index that is neither a selector
// nor one of the five first-envelope controls does nothing. The new value comes as an argument
// because values[] is not yet updated at that point.
void LumoraDSP::linkEnvelopes(int index, float value) {
    const struct {
        int select, env1;
        int32_t* state;
    } parts[2] = {{kEnvSelectA, kEnv1A, &envSelectA_}, {kEnvSelectB, kEnv1B, &envSelectB_}};
    for (const auto& p : parts) {
        if (index == p.select) {
            *p.state = int32_t(value * 2.9f);
            // The factor 2.9 splits 0..1 into three states: 0 gives 0, 0.5 gives 1.45 and so 1,
            // and 1 gives 2.9 and so 2. On entering state 2 the second envelope takes over the
            // first one's five values at once; later moves follow through the branch below.
            if (*p.state == 2) {
                for (int k = 0; k < 5; ++k)
                    setParameter(p.env1 + kEnvLinkDistance + k, values[p.env1 + k]);
            }
            // Both envelopes are announced again on any selector move, even when no value changed,
            // so that observers can redraw for the new state.
            if (getObserverChain()) {
                for (int k = 0; k < 5; ++k) {
                    for (int h : {p.env1 + k, p.env1 + kEnvLinkDistance + k})
                        notifyObservers(kxEventParameter, h, synthValue(h - kSynthFirst));
                }
            }
        } else if (index >= p.env1 && index < p.env1 + 5 && *p.state == 2) {
            setParameter(index + kEnvLinkDistance, value);
        }
    }
}

// A Smart control shifts the effective values of other parameters while their set values stay the
// same, so no ordinary change would reach their observers. This sends them their unchanged set
// value as a prompt. Host index 210, for example, gives s = 1 and announces synth parameters 22,
// 29, 116 and 123. Indices outside the eight controls return at once.
void LumoraDSP::notifySmart(int index) {
    const int s = index - kSmartFirst;
    if (s < 0 || s >= int(std::size(kSmartLists)) || !getObserverChain())
        return;
    for (int i = 0; i < kSmartLists[s].count; ++i) {
        const int l = kSmartLists[s].parameters[i];
        notifyObservers(kxEventParameter, l + kSynthFirst, synthValue(l));
    }
}

void LumoraDSP::setParameter(int index, float value) {
    if (index < 0 || index >= kTotalCount || !values)
        return;
    // The packet is the DSP side's to take: not a thread that sets a value while another renders.
    if (loadPacketWaits() && !dspSideRendersElsewhere(this))
        takeLoadPacket();
    // Compared before the base class call at the end, after which the old value is gone.
    const bool changed = value != values[index];
    // A lock or hold stops a value only on its way to the target; the base class call below the
    // switch still runs. Host and target may therefore differ for a while, and idle or
    // releaseLocks later reports the target's value back.
    switch (index) {
    case kLevel:
        if (patch_)
            patch_->setParameter(Orb::Zx::kPatchLevelTrim, value);
        break;
    case kBendRange:
        // During the steps after a preset load the patch keeps its bend range; idle reports the
        // kept value when the hold ends.
        if (patch_ && globalsHold_ <= 0) {
            patch_->setParameter(Orb::Zx::kPatchBendRangeUp, value);
            patch_->setParameter(Orb::Zx::kPatchBendRangeDown, value);
        }
        break;
    case kArpOn:
    case kArpRate:
        if (arp_)
            arp_->setParameter(kOwnParameters[index].section, value);
        break;
    case kArpMode:
        if (arp_) {
            const kxParameterType* arpMode = typeOf(arp_, Arpeggiator::kMode);
            // "ArpMode" has four steps and the arpeggiator more, so the step is translated through
            // the table and then turned into a value on the arpeggiator's own scale. Without the
            // arpeggiator's type the value passes through as it is.
            const int step = arpStepOf(value);
            arp_->setParameter(Arpeggiator::kMode, arpMode ? arpMode->fromIndex(step) : value);
        }
        break;
    case kModType:
        if (!effectsLocked_)
            applyModType(value);
        break;
    case kModRate:
        if (!effectsLocked_ && phaser_) {
            phaser_->setParameter(VintagePhaser::kRate, value);
            // modRate_, like modMix_ and modDepth_, holds the last value the effects really took.
            // A locked effect skips the assignment, which lets releaseLocks tell the host what is
            // still in force.
            modRate_ = value;
            chorus_->setParameter(Chorus::kRate, value);
        }
        break;
    case kModMix:
        if (!effectsLocked_ && phaser_) {
            modMix_ = value;
            phaser_->setParameter(VintagePhaser::kMix, value);
            chorus_->setParameter(Chorus::kMix, value);
            // The mutes depend on whether the mix is 0, so the type is applied again after modMix_
            // has its new value. Without it, raising the mix from 0 would leave the chosen effect
            // muted.
            setParameter(kModType, values[kModType]);
        }
        break;
    case kModDepth:
        if (!effectsLocked_ && phaser_) {
            modDepth_ = value;
            // The phaser reaches full depth in the first tenth of the control: 0.05 gives 0.5, and
            // from 0.1 upwards it stays at 1. Over the whole range the control also sets the
            // feedback.
            phaser_->setParameter(VintagePhaser::kDepth, value > 0.1f ? 1.0f : value * 10.0f);
            phaser_->setParameter(VintagePhaser::kFeedback, value);
            chorus_->setParameter(Chorus::kDepth, value);
        }
        break;
    default:
        if (index < kSynthFirst) {
            if (!effectsLocked_ && delay_)
                delay_->setParameter(index - kDelayFirst, value);
        } else {
            if (synth_ && !(globalsHold_ > 0 && index == kEcoMode))
                synth_->setParameter(index - kSynthFirst, value);
            linkEnvelopes(index, value);
            if (changed)
                notifySmart(index);
        }
        break;
    }
    kxDSP::setParameter(index, value);
    // Comes after the base class call because publishModulation subtracts the stored value; with
    // the old one the shown difference would be wrong until the next block.
    if (index >= kSynthFirst && index < kPublicCount)
        publishModulation(index - kSynthFirst, index - kSynthFirst + 1);
}

// Reads the published copy and not the synth, so a display can ask while another thread renders.
// *valid becomes 1 just for public synth parameters with a synth present; otherwise the 0 returned
// means that there is nothing to show.
float LumoraDSP::getParameterModulation(int index, int* valid) {
    if (valid)
        *valid = 0;
    if (index < kSynthFirst || index >= kPublicCount || !synth_)
        return 0.0f;
    if (valid)
        *valid = 1;
    return shownModulation_[index - kSynthFirst].load(std::memory_order_relaxed);
}

// Null unless the synth hands out exactly kProgramCount floats, so callers can index the whole
// program without a further check. The array is the synth's own memory, not a copy.
const float* LumoraDSP::effectiveValues() const {
    int size = 0;
    const auto* effective =
        synth_ ? static_cast<const float*>(synth_->getData(LumoraMax::kEffectiveValues, &size)) : nullptr;
    return effective && size == int(sizeof(float)) * LumoraMaxParam::kProgramCount ? effective : nullptr;
}

// Stores effective minus set value for the synth indices from first up to, but not including, end.
// A set value of 0.5 that sounds as 0.7 is published as 0.2.
void LumoraDSP::publishModulation(int first, int end) {
    const float* effective = effectiveValues();
    if (!effective || !values)
        return;
    for (int l = first; l < end; ++l)
        shownModulation_[l].store(effective[l] - values[l + kSynthFirst], std::memory_order_relaxed);
}

// The load packet goes first, so that its locks and settings are in force before queued commands
// run, and both precede the block they should affect. Afterwards the modulation of the whole
// program is published for the display.
void LumoraDSP::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (loadPacketWaits())
        takeLoadPacket();
    if (commandsWait())
        takeCommands();
    CTesseraDSP::process(inputs, outputs, frames, status, offset);
    publishModulation(0, LumoraMaxParam::kProgramCount);
}

// ---- messages ----

void LumoraDSP::report(int hostIndex, float value) {
    if (hostParent_)
        hostParent_->setChildParameter(self(), hostIndex, value);
}

void LumoraDSP::reportIfChanged(int hostIndex, float value) {
    if (value != values[hostIndex])
        report(hostIndex, value);
}

// Used after a command has changed the synth directly. Comparing with values[] limits the reports
// to parameters that moved.
void LumoraDSP::syncSynth() {
    for (int l = 0; l < LumoraMaxParam::kProgramCount; ++l)
        reportIfChanged(l + kSynthFirst, synthValue(l));
}

void LumoraDSP::synthCommand(uint32_t code, const void* data, int size) {
    if (synth_)
        synth_->setData(code, data, size);
}

// Makes the sounding values the set ones and returns the Smart controls to 0.5. It touches the
// synth but not the host, so the DSP side can run it from the queue.
void LumoraDSP::applySmartValues() {
    const float* effective = synth_ ? effectiveValues() : nullptr;
    if (!effective)
        return;
    float copy[LumoraMaxParam::kProgramCount];
    // The copy is needed because the array belongs to the synth, and setting one parameter may
    // alter entries not yet read.
    std::memcpy(copy, effective, sizeof copy);
    for (int l = 0; l < LumoraMaxParam::kDoubled; ++l)
        synth_->setParameter(l, copy[l]);
    for (int l = LumoraMaxParam::kSmartComplexity; l <= LumoraMaxParam::kSmartEmphasis; ++l)
        synth_->setParameter(l, 0.5f);
}

// Reports without comparing, unlike syncSynth. When the effective values can't be had it leaves
// both synth and host untouched.
void LumoraDSP::applySmart() {
    if (!synth_ || !effectiveValues())
        return;
    applySmartValues();
    for (int l = 0; l < LumoraMaxParam::kDoubled; ++l)
        report(l + kSynthFirst, synthValue(l));
    for (int l = LumoraMaxParam::kSmartComplexity; l <= LumoraMaxParam::kSmartEmphasis; ++l)
        report(l + kSynthFirst, 0.5f);
}

// ---- the editor's commands ----

bool LumoraDSP::handCommands(std::initializer_list<uint32_t> synthCodes) {
    if (!synth_ || !dspSideRendersElsewhere(this))
        return false;
    int32_t w = commandWrite_.load(std::memory_order_relaxed);
    // Adding the size before the remainder handles a write index that has wrapped: with a ring of
    // 8, write 1 and read 6 give 3 waiting. One slot stays free, since equal indices mean empty;
    // in that ring four more codes fit and five are refused.
    const int32_t waiting = (w - commandRead_.load(std::memory_order_acquire) + kCommandRingSize) % kCommandRingSize;
    if (waiting + int32_t(synthCodes.size()) >= kCommandRingSize)
        return false;
    for (const uint32_t code : synthCodes) {
        commandRing_[w].store(code, std::memory_order_relaxed);
        w = (w + 1) % kCommandRingSize;
    }
    // One release store publishes the codes together, so the DSP side can't see a randomize
    // without the clear queued behind it.
    commandWrite_.store(w, std::memory_order_release);
    return true;
}

void LumoraDSP::handOrRunHeld(uint32_t synthCode) {
    if (handCommands({synthCode}))
        return;
    // The hold lasts to the end of the function and so covers both the command and the reading
    // back of its results.
    const DspSideHold hold(this);
    synthCommand(synthCode);
    syncSynth();
}

void LumoraDSP::runCommandInPlace(uint32_t code) {
    // Where the host renders on another thread (a command the queue had no room for) the DSP
    // side is taken for it; else the caller's thread owns it already.
    std::optional<DspSideHold> hold;
    if (dspSideRendersElsewhere(this))
        hold.emplace(this);
    switch (code) {
    case kRandomizeA:
    case kRandomizeB:
        synthCommand(code == kRandomizeA ? LumoraMax::kRandomizeA : LumoraMax::kRandomizeB);
        syncSynth();
        // Must come after syncSynth: the host's answers to the reports still belong to the
        // randomize, and the clear marks its end.
        synthCommand(LumoraMax::kClearRandomized);
        break;
    case kRandomizeBoth:
        synthCommand(LumoraMax::kRandomizeBoth);
        syncSynth();
        break;
    case kCopyAToB:
    case kCopyBToA:
        synthCommand(code == kCopyAToB ? LumoraMax::kCopyAToB : LumoraMax::kCopyBToA);
        syncSynth();
        // Names the part that was written to, whose path has changed with the copy.
        notifyCode(code == kCopyAToB ? kPartBPath : kPartAPath);
        break;
    case kImportCurrent:
    case kImportNext:
        synthCommand(code == kImportCurrent ? LumoraMax::kImportCurrent : LumoraMax::kImportNext);
        syncSynth();
        break;
    case kApplySmart:
        applySmart();
        break;
    default:
        break;
    }
}

// Runs the queued codes on the DSP side. Nothing is reported to the host from here; changed values
// are left with a flag for reportTakenCommands.
void LumoraDSP::takeCommands() {
    // Taken before the first command, so several commands in one go lead to one report per
    // parameter, and a value that ends where it began leads to none.
    float before[LumoraMaxParam::kProgramCount];
    for (int l = 0; l < LumoraMaxParam::kProgramCount; ++l)
        before[l] = values[l + kSynthFirst];
    int32_t r = commandRead_.load(std::memory_order_relaxed);
    const int32_t w = commandWrite_.load(std::memory_order_acquire);
    int32_t taken = 0;
    for (; r != w; r = (r + 1) % kCommandRingSize, ++taken) {
        const uint32_t code = commandRing_[r].load(std::memory_order_relaxed);
        // This code belongs to the present class and not to the synth, because it needs the
        // effective values read and written back.
        if (code == kApplySmartValues)
            applySmartValues();
        else
            synthCommand(code);
        // The values that changed are set here as the host's answer to their report sets them
        // where the command runs in place (with the envelope links and the easy settings' notes,
        // before a randomize's end); the idle step then reports what they changed, and the host's
        // answer changes nothing more.
        if (code != LumoraMax::kClearRandomized)
            for (int l = 0; l < LumoraMaxParam::kProgramCount; ++l)
                if (const float v = synthValue(l); v != values[l + kSynthFirst])
                    setParameter(l + kSynthFirst, v);
    }
    // Frees the slots for handCommands; released earlier, they could be overwritten while still
    // being read.
    commandRead_.store(r, std::memory_order_release);
    for (int l = 0; l < LumoraMaxParam::kProgramCount; ++l) {
        if (values[l + kSynthFirst] != before[l]) {
            commandValues_[l].store(values[l + kSynthFirst], std::memory_order_relaxed);
            commandChanged_[l].store(1, std::memory_order_release); // the value with it
        }
    }
    // Counted up after the flags and values are stored, so when idle sees the new count it sees
    // them too.
    commandsTaken_.fetch_add(taken, std::memory_order_release);
}

void LumoraDSP::reportTakenCommands() {
    const int32_t taken = commandsTaken_.load(std::memory_order_acquire);
    if (taken == commandsReported_)
        return;
    commandsReported_ = taken;
    // The flag is cleared before the value is read. A change that lands in between sets the flag
    // again and is picked up in a later pass, at worst as a repeat of the same value.
    for (int l = 0; l < LumoraMaxParam::kProgramCount; ++l)
        if (commandChanged_[l].exchange(0, std::memory_order_acq_rel) != 0)
            report(l + kSynthFirst, commandValues_[l].load(std::memory_order_relaxed));
}

bool LumoraDSP::loadState(const void* data, int size) {
    platform::outputDebugString(" chunk ! \n");
    zxLog(kZxLogAlways, "chnk!");
    // Read here, on the main thread; the DSP side takes what changes it (the locks, a session's
    // settings) before the next value or block, so the values handed over after them come after.
    LumoraMaxState state;
    // Parsed before anything is altered, so a blob that is refused leaves locks, holds and
    // settings as they were.
    if (!synth_ || size < 0 || !LumoraMaxState::parse(data, size_t(size), state))
        return false;
    // An ordinary load keeps the user's locks and global settings, so it starts the holds and asks
    // for the locks. In a session restore the blob's settings are wanted, and they are handed over
    // instead.
    if (sessionRestore_ == 0) {
        globalsHold_ = kGlobalsHoldSteps;
        lockHold_ = kLockHoldSteps;
        lockRequest_.store(kLockForLoad, std::memory_order_release);
        zxLog(kZxLogAlways, "enable locks");
    } else {
        const int count = int(std::min(state.settings.size(), size_t(LumoraMaxParam::kSettingsCount)));
        for (int k = 0; k < count; ++k)
            handedSettings_[k].store(state.settings[size_t(k)], std::memory_order_relaxed);
        // Stored last with release order: a reader that gets the count also gets that many
        // settings.
        handedSettingCount_.store(count, std::memory_order_release);
    }
    // Where nothing renders on another thread (the caller holds the DSP side, or there is no
    // host) the load takes effect here and now.
    if (!dspSideRendersElsewhere(this))
        takeLoadPacket();
    // The paths (the main thread's): the settings went to the DSP side above.
    const bool answer = synth_->setData(kCodeSettingsOnly, data, size);
    for (uint32_t code : {kPartAPath, kPartBPath, kPatchPath})
        notifyCode(code);
    // Some idle steps later the envelope selectors are sent again, so that the links are worked
    // out from the values that followed the state.
    relinkHold_ = kRelinkHoldSteps;
    return answer;
}

bool LumoraDSP::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kRandomizeA:
    case kRandomizeB:
        // Handed over: the DSP side randomizes and lets the next snapshot come at once; the
        // host's echo of the new values is no new snapshot (LumoraMax knows them).
        if (!handCommands({code == kRandomizeA ? LumoraMax::kRandomizeA : LumoraMax::kRandomizeB,
                           LumoraMax::kClearRandomized}))
            runCommandInPlace(code);
        return true;
    case kRandomizeBoth:
        if (!handCommands({LumoraMax::kRandomizeBoth}))
            runCommandInPlace(code);
        return true;
    case kCopyAToB:
    case kCopyBToA: {
        if (!dspSideRendersElsewhere(this) || !synth_) {
            runCommandInPlace(code);
            return true;
        }
        // The path is the main thread's; the values the DSP side's.
        const int source = code == kCopyAToB ? 0 : 1;
        int length = 0;
        const auto* path = static_cast<const char*>(synth_->getData(LumoraMax::kPartAPath + uint32_t(source), &length));
        // The length counts the closing zero, so "a.qvs" comes as 6 and makes a string of 5, and
        // the zero is added again when it is sent. The text is copied first because the pointer
        // leads into the synth, which the next call changes.
        const std::string copy = path && length > 0 ? std::string(path, size_t(length - 1)) : std::string();
        synth_->setData(source == 0 ? LumoraMax::kPartBPath : LumoraMax::kPartAPath, copy.c_str(), int(copy.size() + 1));
        handOrRunHeld(source == 0 ? LumoraMax::kCopyValuesAToB : LumoraMax::kCopyValuesBToA);
        notifyCode(code == kCopyAToB ? kPartBPath : kPartAPath);
        return true;
    }
    case kImportCurrent:
    case kImportNext:
        if (!dspSideRendersElsewhere(this) || !synth_) {
            runCommandInPlace(code);
            // When the preparation fails nothing is queued and the patch stays as it is; the
            // command still counts as handled.
            return true;
        }
        // The file is read and the patch named here; the DSP side sets its values.
        if (synth_->setData(code == kImportCurrent ? LumoraMax::kPrepareImportCurrent : LumoraMax::kPrepareImportNext,
                            nullptr, 0))
            handOrRunHeld(LumoraMax::kApplyImport);
        return true;
    case kPartAName:
    case kPartBName:
    case kPatchName:
        // The three names, and below them the three paths, are mapped by offset, so their codes
        // must run in the same order here and in LumoraMax.
        return synth_ && synth_->setData(code - kPartAName + LumoraMax::kPartAName, data, size);
    case kPartAPath:
    case kPartBPath:
    case kPatchPath: {
        const bool answer = synth_ && synth_->setData(code - kPartAPath + LumoraMax::kPartAPath, data, size);
        notifyCode(code);
        return answer;
    }
    case kApplySmart:
        if (!handCommands({kApplySmartValues}))
            runCommandInPlace(code);
        return true;
    case kPresetRoot:
        synthCommand(LumoraMax::kText, data, size);
        return true;
    case kCodeState:
    case kCodeStateAlt:
        return loadState(data, size);
    case kCodePresetLoaded: {
        int length = 0;
        const auto* name =
            static_cast<const char*>(synth_ ? synth_->getData(LumoraMax::kPatchName, &length) : nullptr);
        // Automation is told of a preset when it has a name; an empty one is passed over.
        if (automation_ && name && length > 0 && name[0] != '\0')
            automation_->presetLoaded(name, nullptr, 0);
        return true;
    }
    case kCodeSession:
        sessionRestore_ = 1;
        return true;
    default:
        return CTesseraDSP::setData(code, data, size);
    }
}

const void* LumoraDSP::getData(uint32_t code, int* size) {
    switch (code) {
    case kPartAPath:
    case kPartBPath:
    case kPatchPath:
        if (synth_)
            return synth_->getData(code - kPartAPath + LumoraMax::kPartAPath, size);
        break;
    case kCodeState:
        // Raised before the synth is asked for its state, so listeners hear of the save first.
        notifyCode(kSaving);
        if (synth_)
            return synth_->getData(kCodeState, size);
        break;
    case kCodePitchWheel:
        if (size)
            *size = int(sizeof pitchWheel_);
        return &pitchWheel_;
    default:
        return CTesseraDSP::getData(code, size);
    }
    if (size)
        *size = 0;
    return nullptr;
}

// ---- idle step ----

float LumoraDSP::arpModeValue(float arpMode) const {
    const kxParameterType* type = typeOf(arp_, Arpeggiator::kMode);
    if (!type)
        return arpMode;
    const int arpStep = type->toIndex(arpMode);
    for (int step = 0; step < 4; ++step) {
        if (kArpStepOfMode[step] == arpStep)
            return kArpModeType.fromIndex(step);
    }
    return -1.0f; // no "ArpMode" counterpart
}

// While the locks were on, the host stored the preset's values but the locked parts kept theirs.
// Here the request to unlock is left and each kept value that differs is reported, which brings
// the host back in line with what sounds.
void LumoraDSP::releaseLocks() {
    zxLog(kZxLogAlways, "disable locks");
    lockRequest_.store(kReleaseLocks, std::memory_order_release);
    syncSynth();
    if (delay_) {
        for (int i = 0; i < kDelayCount; ++i)
            reportIfChanged(kDelayFirst + i, delay_->getParameter(i));
    }
    if (patch_) {
        reportIfChanged(kLevel, patch_->getParameter(Orb::Zx::kPatchLevelTrim));
        reportIfChanged(kBendRange, patch_->getParameter(Orb::Zx::kPatchBendRangeUp));
    }
    if (arp_) {
        const float arpMode = arp_->getParameter(Arpeggiator::kMode);
        const kxParameterType* type = typeOf(arp_, Arpeggiator::kMode);
        // What the host's "ArpMode" would have set, on the arpeggiator's scale. Comparing there
        // avoids a report when both already mean the same step.
        const float expected = type ? type->fromIndex(arpStepOf(values[kArpMode])) : float(values[kArpMode]);
        const float mode = arpModeValue(arpMode);
        // An arpeggiator step without an "ArpMode" counterpart is left as the host has it.
        if (arpMode != expected && mode >= 0.0f)
            report(kArpMode, mode);
        reportIfChanged(kArpOn, arp_->getParameter(Arpeggiator::kActive));
        reportIfChanged(kArpRate, arp_->getParameter(Arpeggiator::kRate));
    }
    reportIfChanged(kModRate, modRate_);
    reportIfChanged(kModMix, modMix_);
    reportIfChanged(kModDepth, modDepth_);
    reportIfChanged(kModType, modTypeValue_);
}

// Each exchange empties its slot as it reads it, so a packet is taken once. That happens before
// setParameter is called, which itself looks for a waiting packet.
void LumoraDSP::takeLoadPacket() {
    const int32_t request = lockRequest_.exchange(kNoLockRequest, std::memory_order_acquire);
    if (request == kLockForLoad) {
        int unused = 0;
        // The synth's answer, null or not, decides whether later values may reach the effects. It
        // is fetched before the synth is told to enable its locks.
        effectsLocked_.store(synth_ && synth_->getData(LumoraMax::kEffectsLocked, &unused) ? 1 : 0,
                             std::memory_order_relaxed);
        synthCommand(LumoraMax::kEnableLocks);
    } else if (request == kReleaseLocks) {
        synthCommand(LumoraMax::kDisableLocks);
        effectsLocked_.store(0, std::memory_order_relaxed);
    }
    const int32_t settings = handedSettingCount_.exchange(0, std::memory_order_acquire);
    for (int k = 0; k < settings; ++k)
        setParameter(kSynthFirst + LumoraMaxParam::kLockVto + k,
                     handedSettings_[k].load(std::memory_order_relaxed));
}

void LumoraDSP::idle() {
    if (globalsHold_ > 0 && --globalsHold_ == 0) {
        reportIfChanged(kEcoMode, synthValue(LumoraMaxParam::kEco));
        if (patch_)
            reportIfChanged(kBendRange, patch_->getParameter(Orb::Zx::kPatchBendRangeUp));
    }
    if (linkNotifyPending_) {
        notifyObservers(kxEventParameter, kEnvSelectA, synthValue(kEnvSelectA - kSynthFirst));
        notifyObservers(kxEventParameter, kEnvSelectB, synthValue(kEnvSelectB - kSynthFirst));
        linkNotifyPending_ = false;
    }
    if (sessionRestore_ > 0)
        --sessionRestore_;
    // Where the host renders on another thread what changes the DSP side is handed over; the
    // locks are released only after the DSP side has taken the load's request to set them.
    const bool release =
        lockHold_ > 0 && lockRequest_.load(std::memory_order_acquire) != kLockForLoad && --lockHold_ == 0;
    const bool relink = relinkHold_ > 0 && --relinkHold_ == 0;
    if (release || relink) {
        const DspSideChange change(this);
        if (release)
            releaseLocks();
        if (relink) {
            handToDspSide(this, kEnvSelectA, values[kEnvSelectA]);
            handToDspSide(this, kEnvSelectB, values[kEnvSelectB]);
        }
        // With no other thread to take the release just requested, it is taken here.
        if (!change.handsOver())
            takeLoadPacket();
    }
    reportTakenCommands();
    // However many wheel messages arrived since the last step, the editor gets one notice and then
    // fetches the current position through getData.
    if (pitchWheelMoved_.exchange(0) != 0)
        notifyCode(kCodePitchWheel);
    if (patch_)
        patch_->idle();
    if (Orb::Zx::ZxObserverChain* chain = getObserverChain())
        chain->idle();
}

// ---- MIDI ----

bool LumoraDSP::receiveMidi(const uint8_t* message, int, bool) {
    // Only status messages: engine event types lie below 0x80 and their records are longer.
    if (!message || message[0] < 0x80)
        return false;
    // Drops the channel, so the tests below hold for all 16 channels.
    const uint8_t kind = message[0] & 0xF0;
    // The modulation wheel is treated as a host parameter: 127 becomes 1.0 and 64 about 0.504. The
    // message ends here and is not passed to the patch.
    if (kind == 0xB0 && message[1] == 1) {
        const float x = float(message[2]) * kMidiScale;
        if (totalCount > kModwheel) {
            values[kModwheel] = x;
            notifyObservers(kxEventParameter, kModwheel, x);
        }
        report(kModwheel, x);
        return true;
    }
    // Controller 121 is the standard Reset All Controllers; it centres the kept wheel value and
    // still goes on to the patch.
    if (kind == 0xB0 && message[1] == 121)
        pitchWheel_ = 0.5f;
    if (kind == 0xE0) {
        // The wheel's own map back: the 14-bit value over 16383 (the editor's wheel sends
        // round(v x 16383)).
        pitchWheelMoved_.store(1);
        // Low seven bits come first in the message, high seven second. A centred wheel sends 0 and
        // 64, which gives 8192 / 16383, or just over 0.5.
        pitchWheel_ = float((int(message[2] & 0x7f) << 7) | int(message[1] & 0x7f)) / 16383.0f;
    }
    return patch_ ? patch_->handleMidi(message) : false;
}

bool LumoraDSP::handleMidi(const uint8_t* message) {
    // The qualified name calls the base class version and not the receiveMidi above.
    return Orb::Zx::ZxInstance::receiveMidi(message, 0, true);
}

// Queues a message for flushMidi and returns false if the ring is full, in which case the message
// is dropped. Three bytes are copied whatever the message type, so the caller must supply that
// many. The ring holds kRingSize - 1 messages and allows for one producer.
bool LumoraDSP::postMidi(const uint8_t* message) {
    if (!message)
        return false;
    const int32_t write = writeIndex_.load(std::memory_order_relaxed);
    const int32_t next = write == kRingSize - 1 ? 0 : write + 1;
    if (next == readIndex_.load(std::memory_order_acquire))
        return false;
    std::memcpy(keyboardRing_[write], message, 3);
    keyboardRing_[write][3] = 0;
    // Moves on after the bytes are written, so the consumer can't read a half-filled slot.
    writeIndex_.store(next, std::memory_order_release);
    return true;
}

void LumoraDSP::flushMidi() {
    int32_t read = readIndex_.load(std::memory_order_relaxed);
    while (read != writeIndex_.load(std::memory_order_acquire)) {
        uint8_t entry[4];
        // Copied out before the read index moves, because from then on postMidi may reuse the
        // slot.
        std::memcpy(entry, keyboardRing_[read], sizeof entry);
        read = read == kRingSize - 1 ? 0 : read + 1;
        readIndex_.store(read, std::memory_order_release);
        receiveMidi(entry, 0, true);
    }
}

// Messages still queued from before are dropped, not played when rendering starts.
bool LumoraDSP::prepare(kxStreamInfo* streamInfo) {
    // The consumer empties the queue by catching up with the producer; the write index belongs
    // to postMidi, which may be running on the main thread.
    readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
    return CTesseraDSP::prepare(streamInfo);
}

// Adds the default controller map, with each controller covering its parameter's full range. The
// host index is looked up through the router when the assignments' host child is one; otherwise it
// stays at -1.
void LumoraDSP::setAssignments(InstanceAssignments* assignments) {
    if (!assignments)
        return;
    auto* router = dynamic_cast<Router*>(assignments->hostChild());
    for (const auto& pair : kDefaultAssignments) {
        auto* a = new CTesseraAssignment;
        a->target = self();
        a->parameterIndex = pair[1];
        a->minimum = 0.0f;
        a->maximum = 1.0f;
        a->hostParameterIndex = router ? router->hostParameterIndex(self(), pair[1]) : -1;
        assignments->addAssignment(pair[0], a);
    }
}
