/*
 * Runs a patch: a flat array of parts, in which descendant counts make the tree, plays block by
 * block into one shared buffer set that is then mixed to the buses. The main thread works on the
 * newest slot array; the audio thread adopts it at the start of a block, and idle frees what was
 * left. A status word passes from part to part with the silence bits and channel layout. Settings
 * and posted messages wait behind a flag until process flushes them. Once a part has faded out
 * completely, idle must prepare it again before it can fade back in.
 */
#include "engine/core/ZxPatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxSynth.h"
#include "framework/Observer.h"

namespace Orb::Zx {

namespace {
constexpr int kLayoutShift = 20;
constexpr unsigned kLayoutMask = 0xFu << kLayoutShift;
constexpr float kFadeDone = 0.001f;
constexpr int32_t kControlInterval = 32; // samples per control tick of the modulators
constexpr uint8_t kAllNotesOff[3] = {0xB0, 123, 0};
} // namespace

// Reads back the code layoutBits wrote, so 0x7 gives 6. A pattern outside the four listed counts
// as 8 channels; the buffer array must then hold 8 pointers, of which saveDry, crossfade and meter
// skip the null ones.
int ZxPatch::channelsOfStatus(unsigned status) {
    switch ((status & kLayoutMask) >> kLayoutShift) {
    case 0x0:
        return 2;
    case 0x1:
        return 4;
    case 0x3:
        return 5;
    case 0x7:
        return 6;
    default:
        return 8;
    }
}

// Counts without a code of their own round up: 3 gets the code for 4 and 7 the one for 8, so
// channelsOfStatus can answer more channels than were passed in.
unsigned ZxPatch::layoutBits(int channels) {
    if (channels <= 2)
        return 0;
    if (channels <= 4)
        return 0x1u << kLayoutShift;
    if (channels == 5)
        return 0x3u << kLayoutShift;
    if (channels == 6)
        return 0x7u << kLayoutShift;
    return 0xFu << kLayoutShift;
}

// ---- construction

ZxPatch::ZxPatch(ZxInstance* instance, kxStreamInfo* info, ZxContent* content, ZxVoiceManager* voiceManager,
                 ZxStreamManager* streamManager)
    : kxDSP(instance, info), instance_(instance), content_(content), voiceManager_(voiceManager),
      streamManager_(streamManager), slots_(&ZxPatch::retireSlotArray, this) {
    zxLog(kZxLogLifetime, "patch %p", static_cast<void*>(this));
    voiceAccounts_.limit = 32;
    setParameterTable(zxPatchParameterTable(), kPatchPublicCount, kPatchParameterCount);
    ownEntry_.node = this;
    ownEntry_.typeName = "ZxPatch";
    ownEntry_.partParameterCount = kPatchPublicCount;
    ownEntry_.values = new ZxPartEntry::Value[kPatchPublicCount + 2];
    for (int i = 0; i < kPatchPublicCount; ++i)
        ownEntry_.values[i].base = zxPatchParameterTable()[i].defaultValue;
    ownEntry_.state = ZxPartEntry::kActive;
    ownEntry_.fade = 0.0f;
    output_.level = 1.0f;
    makeDefaultAssignments();
}

ZxPatch::~ZxPatch() {
    zxLog(kZxLogLifetime, "~patch %p", static_cast<void*>(this));
    if (instance_)
        instance_->patchEnded(this);
    for (int& mode : knobDisplayModes_)
        mode = 1;
    slots_.clear();
    freeRetired(true); // releases the parts while the patch's bookkeeping still stands
    // The tables differ in length, which is picked by comparing pointers. A table added to this
    // list without a branch of its own would be walked with the length of lanes_.
    for (ZxAssignment** table : {controllers_, knobs_, keyswitches_, drumPads_, lanes_}) {
        const int n = table == controllers_   ? kControllerSources
                      : table == knobs_       ? kKnobs
                      : table == keyswitches_ ? kKeyswitches
                      : table == drumPads_    ? kDrumPads
                                              : kLanes;
        for (int i = 0; i < n; ++i) {
            delete table[i];
            table[i] = nullptr;
        }
    }
    delete[] ownEntry_.values;
    ownEntry_.values = nullptr;
}

const void* ZxPatch::getData(uint32_t code, int* size) {
    if (code == kCodePatch) {
        if (size)
            *size = int(sizeof(ZxPatch*));
        return this;
    }
    if (code == uint32_t(kDataSoloSeen)) {
        if (size)
            *size = 1;
        return &soloSeen;
    }
    if (code == kCodeMasterGroove)
        return masterGroove_.answer(size);
    return dataMessage(code, size);
}

// Takes the groove of the first part in slot order that has the master groove type and answers
// with exactly kBytes; without one, a null groove is set. The parts hear of it only when set
// answers true.
void ZxPatch::refreshMasterGroove() {
    const float* groove = nullptr;
    for (int slot = 0; slot < partCount() && !groove; ++slot) {
        const char* type = partType(slot);
        kxDSP* node = part(slot);
        if (!node || !type || std::strcmp(type, kMasterGrooveType) != 0)
            continue;
        int size = 0;
        const void* answer = node->getData(kCodeScaledGroove, &size);
        if (answer && size == MasterGrooveHandOver::kBytes)
            groove = static_cast<const float*>(answer);
    }
    if (!masterGroove_.set(groove))
        return;
    for (int slot = 0; slot < partCount(); ++slot)
        if (kxDSP* node = part(slot))
            node->setData(kCodeNewGroove, nullptr, 0);
}

// ---- parts

ZxPartEntry* ZxPatch::newEntry(const char* typeName) {
    auto* entry = new ZxPartEntry;
    // A type that cannot be created leaves no entry behind. The caller must not publish a slot for
    // it, since partType and the other lookups read the entry without a null check.
    if (!createModule(entry, typeName, this, streamInfo) || !entry->node) {
        delete entry;
        return nullptr;
    }
    // A negative count is taken as 0, which still leaves room for mute and solo behind the
    // parameters: a part with 5 parameters gets 7 values.
    const int count = std::max(0, entry->node->getParameterCount(true));
    entry->partParameterCount = count;
    entry->values = new ZxPartEntry::Value[size_t(count) + 2];
    for (int i = 0; i < count; ++i)
        entry->values[i].base = entry->node->getParameter(i);
    if (auto* synth = dynamic_cast<ZxSynth*>(entry->node))
        synth->bindPatchModulators(&modulators_[0], &modulators_[1]);
    entry->voiceUser = dynamic_cast<ZxVoiceUser*>(entry->node);
    // A new part starts fully dry, so the first block that plays it goes through the fade-in of
    // processPartSlot, unless prepare has made it active before.
    entry->state = ZxPartEntry::kBypassedPrepared;
    entry->fade = 1.0f;
    return entry;
}

void ZxPatch::deleteEntry(ZxPartEntry* entry) {
    if (!entry)
        return;
    if (auto* synth = dynamic_cast<ZxSynth*>(entry->node))
        synth->bindPatchModulators(nullptr, nullptr); // the patch's modulators may go first
    if (entry->node)
        entry->node->release();
    delete[] entry->name;
    delete[] entry->values;
    delete entry;
}

// Cuts the descendant counts to a well-formed tree. ends is a stack of the slots at which the open
// players' ranges close. With 5 parts and a player in slot 0 holding 2 descendants, its range ends
// at 3: a count of 9 in slot 1 is cut to 1, and slot 3 is back at the top level with room for 1.
void ZxPatch::fixDescendants(ZxPartSlot* array, int parts) {
    int ends[64];
    int depth = 0;
    ends[0] = parts;
    for (int i = 0; i < parts; ++i) {
        while (depth > 0 && i >= ends[depth])
            --depth;
        const int room = ends[depth] - i - 1;
        ZxPartSlot& s = array[i];
        const int kind = s.entry ? s.entry->kind : kZxModuleAudioEffect;
        // A MIDI processor takes in everything up to the end of the enclosing range. It opens no
        // range of its own, since that would end at the same slot.
        if (kind == kZxModuleMidiProcessor) {
            s.descendants = room;
        } else {
            s.descendants = std::clamp(s.descendants, 0, room);
            if (kind == kZxModulePlayer && depth + 1 < 64)
                ends[++depth] = i + s.descendants + 1;
        }
    }
}

void ZxPatch::publishSlots(ZxPartSlot* array) {
    slots_.publish(array);
}

// insertModule and the other structural edits: ZxPatchOperations.cpp.

int ZxPatch::partCount() const {
    return partCount_;
}

// From here to partChildCount the lookups read the newest array, which can be ahead of the one the
// audio thread is playing. A slot outside 0 to partCount_ - 1 gives null or 0.
const char* ZxPatch::partType(int slot) const {
    const ZxPartSlot* a = slots_.newest();
    return slot >= 0 && slot < partCount_ && a ? a[slot].entry->typeName : nullptr;
}

const char* ZxPatch::partName(int slot) const {
    const ZxPartSlot* a = slots_.newest();
    return slot >= 0 && slot < partCount_ && a ? a[slot].entry->name : nullptr;
}

kxDSP* ZxPatch::part(int slot) const {
    const ZxPartSlot* a = slots_.newest();
    return slot >= 0 && slot < partCount_ && a ? a[slot].entry->node : nullptr;
}

ZxPartEntry* ZxPatch::partEntry(int slot) const {
    const ZxPartSlot* a = slots_.newest();
    return slot >= 0 && slot < partCount_ && a ? a[slot].entry : nullptr;
}

int ZxPatch::partChildCount(int slot) const {
    const ZxPartSlot* a = slots_.newest();
    return slot >= 0 && slot < partCount_ && a ? a[slot].descendants : 0;
}

void ZxPatch::setPartChildCount(int slot, int count) {
    ZxPartSlot* a = slots_.newest();
    if (a && slot >= 0 && count >= 0 && slot + count < partCount_)
        a[slot].descendants = count;
}

int ZxPatch::indexOfPart(const kxDSP* node) const {
    const ZxPartSlot* a = slots_.newest();
    for (int i = 0; a && node && i < partCount_; ++i)
        if (a[i].entry->node == node)
            return i;
    return -1;
}

float ZxPatch::partEntryParameter(int slot, uint32_t id) const {
    const ZxPartSlot* a = slots_.newest();
    if (!a || slot < 0 || slot >= partCount_)
        return 0.0f;
    const ZxPartEntry* e = a[slot].entry;
    if (id < uint32_t(e->partParameterCount))
        return e->values[id].base;
    if (id == kMuteId)
        return e->values[e->muteIndex()].base;
    if (id == kSoloId)
        return e->values[e->soloIndex()].base;
    return e->node ? e->node->getParameter(int(id)) : 0.0f;
}

// Keeps the base as given and sends the node the clamped sum with its Relative offsets. With a
// base of 0.8 and offsets of 0.5 the node gets 1.0 while the base stays 0.8, so an offset can be
// taken away later without loss.
void ZxPatch::setPartEntryParameter(ZxPartEntry* entry, uint32_t id, float v) {
    if (!entry || !entry->node)
        return;
    const bool special = id == kMuteId || id == kSoloId;
    if (!special && id >= uint32_t(entry->partParameterCount)) {
        entry->node->setParameter(int(id), v);
        return;
    }
    const int c = id == kMuteId ? entry->muteIndex() : id == kSoloId ? entry->soloIndex() : int(id);
    entry->values[c].base = v;
    const float effective = v + relativeSum(entry->values[c]);
    if (!special) {
        entry->node->setParameter(int(id), std::clamp(effective, 0.0f, 1.0f));
        return;
    }
    (id == kMuteId ? entry->muted : entry->soloed) = effective >= 0.5f;
    // Mute and solo live in the entry, so the node's setParameter is not called, but its observers
    // are still told. A base of 0.3 with an offset of 0.25 makes 0.55, which counts as on.
    entry->node->notifyObservers(kxEventParameter, int(id), effective);
}

void ZxPatch::setPartParameterAt(int slot, uint32_t id, float value) {
    ZxPartSlot* a = slots_.newest();
    if (a && slot >= 0 && slot < partCount_)
        setPartEntryParameter(a[slot].entry, id, value);
}

void ZxPatch::setPartParameter(kxDSP* part, int index, float value) {
    const int slot = indexOfPart(part);
    if (slot >= 0)
        setPartParameterAt(slot, uint32_t(index), value);
    else if (part)
        part->setParameter(index, value);
}

// ---- preparation

bool ZxPatch::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    heldNotes_.clear();
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        for (ModulatorParams& m : modulators_) {
            m.prepare(streamInfo->getSampleRate(), kControlInterval); // zeroes the phases
            m.setTempo(streamInfo->getTempo());
        }
    smartKnobsLive_ = false;
    for (int i = 0; i < kPatchParameterCount; ++i)
        setParameter(i, i < kPatchPublicCount ? float(ownEntry_.values[i].base) : float(values[i]));
    smartKnobsLive_ = true;

    if (ZxPartSlot* a = slots_.newest())
        for (ZxPartSlot* s = a; s->entry && s->entry->node; ++s) {
            s->entry->node->prepare(info);
            // A part expected to sound starts active without a fade. soloSeen still dates from the
            // last block; processPartSlot corrects a wrong guess, as a part left waiting here that
            // is not silent fades in.
            s->entry->state = (s->entry->muted || s->entry->soloed != soloSeen)
                                  ? ZxPartEntry::kBypassedPrepared
                                  : ZxPartEntry::kActive;
        }

    reprepareNeeded_.store(false);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 44100.0f;
    const int block = streamInfo ? streamInfo->getBlockSize() : 512;
    // A full fade takes 1 / fadeRate_ frames: 32 / 44100 gives about 1378 frames, or 31 ms. For a
    // longer block the cap stretches the fade to the block's length.
    fadeRate_ = 32.0f / rate;
    if (float(block) * fadeRate_ > 1.0f)
        fadeRate_ = 1.0f / float(block);

    output_.prepare(streamManager_, fadeRate_,
                    !(streamManager_ && streamManager_->masterEffectInputActive()));
    for (float& p : peaks_)
        p = 0.0f;
    auxCurrent_ = auxTarget_;
    return true;
}

// ---- blocks

void ZxPatch::adoptPartSlots() {
    ZxPartSlot* left = nullptr;
    ZxPartSlot* fresh = slots_.adopt(&left);
    if (!fresh)
        return; // nothing was left either
    // Parts that leave with the old array give their voices back here, on the audio thread that
    // shares the pool; the main thread frees them later without touching the pool.
    // A MIDI part that leaves ends the notes it started: all-notes-off reaches it while its old
    // slot, and so its children, are still in place.
    const int leftParts = slotArrayParts(left);
    for (int i = 0; i < leftParts; ++i) {
        // Only entries the old array owns are leaving; one that moved on to the new array keeps
        // its notes and voices.
        ZxPartEntry* e = left[i].owns ? left[i].entry : nullptr;
        if (!e)
            continue;
        if (e->node && (e->kind == kZxModulePlayer || e->kind == kZxModuleMidiProcessor))
            e->node->handleMidi(kAllNotesOff);
        if (e->voiceUser)
            e->voiceUser->releaseAllVoices();
    }
    slots_.retire(left);
    // Each node gets the address of its own slot, from which it can reach its descendants. The
    // address points into this array, so it has to be sent again on each adoption; one from the
    // old array would dangle once that is freed.
    for (ZxPartSlot* s = fresh; s->entry; ++s)
        if (s->entry->node)
            s->entry->node->setData(kCodeSlots, s, int(sizeof(ZxPartSlot)));
}

// Copies the input before the part overwrites the same buffers in place. The answer is the channel
// count at this moment, because the part may change the layout bits while it runs.
int ZxPatch::saveDry(float** dry, float** buffers, int offset, int frames, unsigned status) {
    const int c = channelsOfStatus(status);
    for (int ch = 0; ch < c; ++ch)
        if (dry[ch] && buffers[ch])
            std::memcpy(dry[ch] + offset, buffers[ch] + offset, size_t(frames) * sizeof(float));
    return c;
}

// The gain runs from start by step per frame and stops at 0 or 1, so a fade keeps one pace and
// ends where its frames end, not where a block does. Answers the gain after the frames.
float ZxPatch::crossfade(float** dry, float** buffers, int offset, int frames, unsigned status,
                         int dryChannels, float start, float step) {
    const int c = channelsOfStatus(status);
    for (int ch = 0; ch < c; ++ch) {
        float* x = buffers[ch];
        if (!x)
            continue;
        x += offset;
        if (ch < dryChannels && dry[ch]) {
            const float* d = dry[ch] + offset;
            for (int i = 0; i < frames; ++i)
                x[i] += (d[i] - x[i]) * std::clamp(start + step * float(i), 0.0f, 1.0f);
        } else {
            // A channel the part added has no dry signal and fades against silence: when a part
            // turns 2 channels into 6, channels 2 to 5 come here.
            for (int i = 0; i < frames; ++i)
                x[i] *= 1.0f - std::clamp(start + step * float(i), 0.0f, 1.0f);
        }
    }
    // With start 1, step -0.25 and 4 frames the gains are 1, 0.75, 0.5 and 0.25, and the answer 0
    // is where the next block goes on.
    return std::clamp(start + step * float(frames), 0.0f, 1.0f);
}

// Plays one slot into the shared buffers and moves its part through the switching states. Whether
// the part should be silent is worked out afresh in each block, and the state follows: from
// kBypassedPrepared through kFading to kActive, or from kActive through kFading to kBypassed.
// kFading serves both directions, so a switch in mid-fade turns round from the gain reached.
void ZxPatch::processPartSlot(float** buffers, int n, unsigned* s, int offset, ZxPartSlot* slot) {
    ZxPartEntry* e = slot ? slot->entry : nullptr;
    if (!e || !e->node || n <= 0)
        return;
    kxDSP* node = e->node;
    bool silent = e->muted;
    if (e->kind == kZxModuleInstrument) {
        // A soloed instrument silences the unsoloed ones after it at once, and those before it
        // from the next block on, when process has copied soloSeenNow to soloSeen. The same copy
        // lets the solo end one block after it was switched off.
        if (e->soloed) {
            soloSeen = 1;
            soloSeenNow = 1;
        } else if (soloSeen) {
            silent = true;
        }
    } else if (e->kind == kZxModuleAudioEffect && bypassEffectsNow) {
        silent = true;
    }
    float** dry = streamManager_ ? streamManager_->dryBuffers() : nullptr;
    auto run = [&] { node->process(const_cast<const float**>(buffers), buffers, n, s, offset); };
    auto passThrough = [&] {
        if (!(*s & orbPlugin::kStatusInputSilent))
            *s &= ~orbPlugin::kStatusOutputSilent;
    };

    // A MIDI part switched off ends the notes it and its children hold, once, while it and they
    // still run: while it is off the patch gives it no MIDI and runs no player's children, so the
    // releases of the keys held now would never reach them.
    if (e->isMidiPart) {
        if (!e->muted)
            e->notesEnded = 0;
        else if (!e->notesEnded) {
            e->notesEnded = 1;
            node->handleMidi(kAllNotesOff);
        }
    }

    if (!silent) {
        if (e->state == ZxPartEntry::kBypassedPrepared) {
            e->state = ZxPartEntry::kFading;
            // A MIDI processor skips the audible fade: starting at 0, it plays fully in this block
            // and is active after it.
            e->fade = e->kind == kZxModuleMidiProcessor ? 0.0f : 1.0f;
        }
        if (e->state == ZxPartEntry::kActive) {
            run();
        } else if (e->state == ZxPartEntry::kFading) {
            const int k = dry ? saveDry(dry, buffers, offset, n, *s) : 0;
            run();
            const float step = -fadeRate_;
            // Without dry buffers there is nothing to blend with, but the fade still counts down
            // so that the state moves on.
            e->fade = dry ? crossfade(dry, buffers, offset, n, *s, k, e->fade, step)
                          : std::max(e->fade + step * float(n), 0.0f);
            if (e->fade < kFadeDone)
                e->state = ZxPartEntry::kActive;
        } else {
            // In kBypassed the part has not been prepared since it faded out, so it is passed over
            // until idle has done that.
            passThrough();
        }
    } else {
        if (e->state == ZxPartEntry::kActive) {
            e->state = ZxPartEntry::kFading;
            e->fade = 0.0f;
        }
        if (e->state == ZxPartEntry::kFading) {
            const int k = dry ? saveDry(dry, buffers, offset, n, *s) : 0;
            run();
            if (e->kind == kZxModuleMidiProcessor) {
                e->fade = 1.0f;
            } else {
                e->fade = dry ? crossfade(dry, buffers, offset, n, *s, k, e->fade, fadeRate_)
                              : std::min(e->fade + fadeRate_ * float(n), 1.0f);
            }
            // Preparing is main-thread work, so the audio thread only raises a flag that idle
            // picks up.
            if (e->fade > 1.0f - kFadeDone) {
                e->state = ZxPartEntry::kBypassed;
                reprepareNeeded_.store(true, std::memory_order_release);
            }
        } else {
            passThrough();
            const int end = slot->descendants;
            // The children of a switched-off player do not run and cannot report their solo. They
            // are looked through here, so that a solo among them keeps the other instruments
            // silent.
            if (e->kind == kZxModulePlayer) {
                for (int i = 1; i <= end; ++i)
                    if (slot[i].entry && slot[i].entry->soloed)
                        soloSeenNow = 1;
            } else if (e->kind == kZxModuleMidiProcessor) {
                // A switched-off MIDI processor must not silence the parts behind it, so the patch
                // plays its children directly. The step passes over each child's own descendants,
                // which are left to that child's call.
                for (int i = 1; i <= end; i += slot[i].descendants + 1) {
                    if (!slot[i].entry)
                        break;
                    processPartSlot(buffers, n, s, offset, &slot[i]);
                }
            }
        }
    }
    // What sounds here is the next part's input. Without clearing the bit, an effect behind an
    // instrument would see a silent input and stop after its tail.
    if (!(*s & orbPlugin::kStatusOutputSilent)) {
        *s &= ~orbPlugin::kStatusInputSilent;
        ++soundingParts_;
    }
}

// A cheap peak estimate that reads only samples 2, 4, 8 and so on: 64 frames give 5 reads per
// channel, and a block of 2 frames or fewer gives none. Channels 4 and 5 share meter 2, the others
// go to 0 and 1.
void ZxPatch::meter(float** buffers, int frames, int offset, int channels) {
    static constexpr int kMeterOfChannel[kMaxChannels] = {0, 1, 0, 1, 2, 2, 0, 1};
    for (int c = 0; c < channels; ++c) {
        const float* x = buffers[c];
        if (!x)
            continue;
        float peak = 0.0f;
        if (frames > 2)
            for (int p = 2; p < frames; p *= 2)
                peak = std::max(peak, std::fabs(x[offset + p]));
        float& m = peaks_[kMeterOfChannel[c]];
        m = std::max(m, peak);
    }
}

void ZxPatch::process(const float** /*inputs*/, float** outputs, int frames, unsigned* /*status*/,
                      int offset) {
    AudioCall call(*this);
    adoptPartSlots();
    masterGroove_.adopt();
    if (settingsPending_.load(std::memory_order_acquire))
        flushPendingSettings();
    // Tested after the hand-overs, so a call without frames still delivers settings and messages.
    if (frames < 1)
        return;
    unsigned s =
        orbPlugin::kStatusInputSilent | orbPlugin::kStatusOutputSilent | orbPlugin::kStatusClearOutputs;
    bypassEffectsNow = bypassAllEffects_;
    float** buffers = outputs;
    int channels = 0;
    // With 0 the patch plays into the caller's buffers. With 1 it works in place on bus 0, and
    // from 2 on it works on send auxEffectPatch_ - 2, so 3 means send 1 counted from 0.
    if (auxEffectPatch_ == 0) {
        const double position = streamInfo ? streamInfo->getSongPosition() : 0.0;
        const double positionOffset = streamInfo ? streamInfo->getPositionOffset() : 0.0;
        for (ModulatorParams& m : modulators_)
            m.advanceBlock(frames, position, positionOffset);
    } else {
        bypassEffectsNow = silenced_ || bypassAllEffects_;
        if (!streamManager_)
            return;
        if (auxEffectPatch_ == 1) {
            buffers = streamManager_->busBuffers(0, 0);
            channels = streamManager_->masterEffectChannelsInUse();
        } else {
            const int send = auxEffectPatch_ - 2;
            channels = std::max(0, streamManager_->sendChannelsInUse(send));
            buffers = streamManager_->sendBuffers(send, 0);
            if (buffers && auxCurrent_ != auxTarget_) {
                if (std::fabs(auxTarget_ - auxCurrent_) < 0.001f) {
                    auxCurrent_ = auxTarget_;
                } else {
                    const float step = (auxTarget_ - auxCurrent_) * fadeRate_;
                    for (int c = 0; c < channels; ++c)
                        applyGainRamp(buffers[c] + offset, buffers[c] + offset, frames, auxCurrent_, step);
                    auxCurrent_ += float(frames) * step;
                }
            }
            if (buffers && auxCurrent_ == auxTarget_ && auxCurrent_ != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < frames; ++i)
                        buffers[c][offset + i] *= auxCurrent_;
        }
        if (!buffers)
            return;
        // The bus or send content is the input, so it counts as sounding. With 0 channels in use
        // the silent bits stay, and the effects run out their tails.
        if (channels >= 1 && channels <= kMaxChannels) {
            s |= layoutBits(channels);
            s &= ~orbPlugin::kStatusInputSilent;
        }
    }
    if (!buffers)
        return;

    soloSeenNow = 0;
    soundingParts_ = 0;
    if (ZxPartSlot* a = slots_.current())
        for (ZxPartSlot* slot = a; slot->entry && slot->entry->node; slot += slot->descendants + 1)
            processPartSlot(buffers, frames, &s, offset, slot);
    soloSeen = soloSeenNow;

    const int n = (s & orbPlugin::kStatusOutputSilent) ? 0 : channelsOfStatus(s);
    output_.process(buffers, frames, offset, n);
    meter(buffers, frames, offset, n);
    // output_ has taken the sound by now; the channels it came from are zeroed so that nothing of
    // this block stays behind in them.
    for (int c = 0; c < n; ++c)
        if (buffers[c])
            std::memset(buffers[c] + offset, 0, size_t(frames) * sizeof(float));
}

void ZxPatch::hostInfoChanged(unsigned changes, double value) {
    AudioCall call(*this);
    adoptPartSlots();
    if (ZxPartSlot* a = slots_.current())
        for (ZxPartSlot* s = a; s->entry && s->entry->node; ++s)
            s->entry->node->hostInfoChanged(changes, value);
    if ((changes & orbPlugin::kHostTempoChanged) && streamInfo)
        for (ModulatorParams& m : modulators_)
            m.setTempo(streamInfo->getTempo()); // only synced modulators change their rate
}

bool ZxPatch::postMessage(const uint8_t* message) {
    if (!message)
        return false;
    const int32_t w = ringWrite_.load(std::memory_order_relaxed);
    // One entry always stays empty, since equal indexes mean an empty ring. Only one thread may
    // post at a time: two could pick the same entry.
    const int32_t next = (w + 1) % kRingEntries;
    if (next == ringRead_.load(std::memory_order_acquire))
        return false; // full: refuse rather than overwrite what was not read yet
    std::memcpy(ring_[w], message, 3);
    ring_[w][3] = 0;
    // The entry is written before the index that shows it, and the flag comes last, because
    // process looks into the ring only after it has seen the flag.
    ringWrite_.store(next, std::memory_order_release);
    settingsPending_.store(true, std::memory_order_release);
    return true;
}

void ZxPatch::broadcastTuning() {
    ZxTuningEvent ev;
    ev.bendRangeUp = uint8_t(bendUp_);
    ev.bendRangeDown = uint8_t(bendDown_);
    ev.wheel = wheel_;
    ev.tuningOffset = tuningOffset_;
    uint8_t bytes[sizeof ev];
    std::memcpy(bytes, &ev, sizeof ev);
    // The event goes to the top-level parts only, unlike the settings, which flushPendingSettings
    // hands to nested parts as well.
    if (ZxPartSlot* a = slots_.current())
        for (ZxPartSlot* s = a; s->entry && s->entry->node; s += s->descendants + 1)
            s->entry->node->handleMidi(bytes);
}

void ZxPatch::flushPendingSettings() {
    // Lowered before the work starts; lowering it afterwards would wipe out a request raised in
    // the meantime.
    settingsPending_.store(false, std::memory_order_release);
    const int32_t tuning = tuningChanged_.load(std::memory_order_acquire);
    if (tuning != tuningSeen_) {
        tuningSeen_ = tuning;
        broadcastTuning();
    }
    const int32_t changed = settingsChanged_.load(std::memory_order_acquire);
    if (changed != settingsSeen_) {
        settingsSeen_ = changed;
        settings_.lfo1AmpCode = settings_.lfo1Dest == 5 ? (settings_.lfo1Source1 == 10 ? 4 : 3) : 0;
        settings_.lfo2AmpCode = settings_.lfo2Dest == 5 ? (settings_.lfo2Source1 == 8 ? 4 : 3) : 0;
        // A source at 1 with depth 0 adds 0.5 * 2 * 0.5 = 0.5 to the pan, depth 0.5 adds 0 and
        // depth 1 adds -0.5. A source at 0.5 or below adds nothing.
        float pan = 0.0f;
        if (settings_.lfo1Dest == 6 && values[kPatchMod1Source] > 0.5f)
            pan += (0.5f - values[kPatchMod1Depth]) * 2.0f * (values[kPatchMod1Source] - 0.5f);
        if (settings_.lfo2Dest == 6 && values[kPatchMod2Source] > 0.5f)
            pan += (0.5f - values[kPatchMod2Depth]) * 2.0f * (values[kPatchMod2Source] - 0.5f);
        zxStoreSetting(settings_.panOffset, pan);
        if (ZxPartSlot* a = slots_.current())
            for (ZxPartSlot* s = a; s->entry && s->entry->node; ++s)
                s->entry->node->setData(kCodeSettings, &settings_, int(sizeof settings_));
    }
    if (routingChanged_.exchange(false)) {
        const uint8_t channelBits = uint8_t(midiChannel_ > 0 ? midiChannel_ - 1 : 0);
        // After a routing change the release of a held key might no longer reach the parts that
        // play it, so the notes are ended here, last one first, and the sustain pedal is lifted
        // after them.
        while (heldNotes_.count > 0) {
            const int before = heldNotes_.count;
            const uint8_t off[3] = {uint8_t(0x80 | channelBits), uint8_t(heldNotes_.notes[before - 1]), 0x40};
            handleMidi(off);
            if (heldNotes_.count == before) // not removed (filtered): drop it so the loop ends
                heldNotes_.remove(heldNotes_.notes[before - 1]);
        }
        const uint8_t pedalUp[3] = {uint8_t(0xB0 | channelBits), 64, 0};
        handleMidi(pedalUp);
    }
    const int parts = slotArrayParts(slots_.current());
    for (int32_t r = ringRead_.load(std::memory_order_relaxed);
         r != ringWrite_.load(std::memory_order_acquire); r = (r + 1) % kRingEntries) {
        uint8_t m[3] = {ring_[r][0], ring_[r][1], ring_[r][2]};
        const uint8_t channelBits = uint8_t(midiChannel_ > 0 ? midiChannel_ - 1 : 0);
        // A MIDI status byte is 0x80 or more, so a small first byte can carry a slot index
        // instead. With midiChannel_ at 5, {2, 60, 100} becomes the note-on {0x94, 60, 100} for
        // slot 2 alone.
        if (m[0] < parts) {
            const int slot = m[0];
            m[0] = uint8_t(0x90 | channelBits);
            sendMidiToPart(m, slot);
        } else {
            // Messages from 0xF0 up carry no channel in their low bits and must stay as they are.
            if (midiChannel_ > 0 && m[0] < 0xF0)
                m[0] = uint8_t((m[0] & 0xF0) | channelBits);
            const uint8_t type = m[0] & 0xF0;
            if (!keyswitchMidiEnable_ && (type == 0x90 || type == 0x80))
                keyswitchNote(m[1], type == 0x90 ? m[2] : 0);
            handleMidi(m);
        }
        // Given back one at a time and only after handling, so postMessage cannot write into an
        // entry still being read.
        ringRead_.store((r + 1) % kRingEntries, std::memory_order_release);
    }
}

void ZxPatch::idle() {
    zxLogDrain();
    slots_.freeRetired();
    freeRetired(false);
    // Lowered before the scan, so a part that finishes its fade during the scan raises it again
    // for the next idle.
    if (reprepareNeeded_.exchange(false))
        if (ZxPartSlot* a = slots_.newest())
            for (ZxPartSlot* s = a; s->entry && s->entry->node; ++s)
                if (s->entry->state == ZxPartEntry::kBypassed) {
                    // processPartSlot does not run a part in kBypassed, which leaves the preparing
                    // to this thread. For a ZxEffect, null keeps the rate constants and resets the
                    // tail. The new state is set last, because it lets the next block start a
                    // fade-in.
                    s->entry->node->prepare(nullptr);
                    s->entry->state = ZxPartEntry::kBypassedPrepared;
                }
    if (ZxPartSlot* a = slots_.newest())
        for (ZxPartSlot* s = a; s->entry && s->entry->node; ++s)
            s->entry->node->idle();
    // A master groove part added, removed or changed from another thread shows here.
    refreshMasterGroove();
    masterGroove_.collect();
    if (content_)
        content_->collectGarbage();
    kxDSP::idle();
}

} // namespace Orb::Zx
