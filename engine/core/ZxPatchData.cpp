// The patch's data messages (texts, data blocks, posted MIDI, patch XML), its meters and
// counters, and the parameter records whose display type follows the patch's state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/ZxListRecord.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxPatchXmlText.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kCodeChunk = orb::fourCC("chnk");
constexpr uint32_t kCodeChunkAlt = orb::fourCC("chna");
constexpr uint32_t kCodeParameters = orb::fourCC("para");
constexpr uint32_t kCodeRename = orb::fourCC("Zxsr");
constexpr uint32_t kCodeSampleData = orb::fourCC("Zxsd");
constexpr uint32_t kCodeLists = orb::fourCC("Zxls");
constexpr uint32_t kCodeModLists = orb::fourCC("Zxms");
// Section tags of the parameter records: 'text' makes setData store a terminated string instead of
// a raw block, and 'offs' keeps a smart knob from taking over its target's display.
constexpr int32_t kSectionText = int32_t(orb::fourCC("text"));
constexpr int32_t kSectionOffset = int32_t(orb::fourCC("offs"));

// These codes share one number space with the parameter indices, since setData and dataMessage
// also take parameters 101 to 111 by index. A new code must stay clear of that range, or the
// earlier parameter tests catch it first.
enum DataCode : uint32_t {
    kDataIgnored = 128,
    kDataPostMidi = 129,
    kDataEventCounter = 130,
    kDataLevel = 131,
    kDataLevels = 132,
    kDataHeldNotes = 133,
    kDataVoices = 134,
    kDataLastSource = 135,
    kDataOneShot = 137,
    kDataKeyswitches = 138,
};

// Records answered by 'Zxls' / 'Zxms': lists linked through their third pointer field.

const kxParameterTypeString kNoteLengths("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const kxParameterTypeBiSquared kPitchDepth("%+.2f", "semi", -12.0f, 12.0f);

// Where each rewritten record sits among the patch's copies.
int copyIndex(int index) {
    // Slots 0-5 hold the smart knobs and 6-9 hold rate 1, depth 1, rate 2 and depth 2, which fills
    // infoCopies_ exactly. A further rewritten record needs a larger array. -1 means the shared
    // table record serves as it is.
    if (index >= kPatchEdit1 && index <= kPatchEdit6)
        return index - kPatchEdit1;
    switch (index) {
    case kPatchMod1Rate:
        return ZxPatch::kKnobs;
    case kPatchMod1Depth:
        return ZxPatch::kKnobs + 1;
    case kPatchMod2Rate:
        return ZxPatch::kKnobs + 2;
    case kPatchMod2Depth:
        return ZxPatch::kKnobs + 3;
    default:
        return -1;
    }
}
} // namespace

// Natural-log scale: a peak of 1.0 gives 1.0, 0.1 gives about 0.68, and 2.0 about 1.10, as nothing
// is clamped at the top. The threshold keeps zero away from the logarithm.
float ZxPatch::levelDisplay(float x) {
    return x >= 1e-6f ? 1.0f + 0.14f * std::log(x) : 0.0f;
}

ZxOwnedString* ZxPatch::textParameter(int index) {
    return index >= kTextFirst && index <= kTextLast ? &textParameters_[index - kTextFirst] : nullptr;
}

bool ZxPatch::setData(uint32_t code, const void* data, int size) {
    // The payload is not read; refreshMasterGroove fetches the groove from the parts itself.
    if (code == kCodeNewGroove) {
        refreshMasterGroove();
        return true;
    }
    // Must come before the text parameters: 102 and 104 also lie within 101 to 111 and would
    // otherwise be stored as plain blocks without reaching the modulators.
    if (code == kPatchMod1Data || code == kPatchMod2Data) {
        // Shape data the modulator refuses (short, another format, inconsistent) gives it the
        // default shape; the message itself is always taken.
        modulators_[code == kPatchMod1Data ? 0 : 1].setShapeData(data, size < 0 ? 0 : size);
        return true;
    }
    if (ZxOwnedString* stored = textParameter(int(code))) {
        const kxParameterInfo* info = zxPatchParameterTable() + code;
        const auto* bytes = static_cast<const char*>(data);
        if (!bytes || size < 0) {
            stored->assign("", -1);
            return true;
        }
        // A block parameter keeps its exact bytes, zeros included. Size 0 clears it, whereas for a
        // text size 0 means the terminator marks the end.
        if (info->section != kSectionText) {
            if (size == 0)
                stored->assign("", -1);
            else
                stored->assign(bytes, size);
            return true;
        }
        // A text: what comes before its first zero (size 0: a terminated text), stored with
        // its terminator; an empty text clears the parameter.
        const size_t length = size == 0 ? std::strlen(bytes) : strnlen(bytes, size_t(size));
        if (length == 0) {
            stored->assign("", -1);
            return true;
        }
        // The copy supplies a terminator the caller's bytes may lack. Four letters sent with size
        // 4 are stored with length 5; "Hi", a zero and two more bytes sent with size 5 are stored
        // with length 3.
        const std::string text(bytes, length);
        stored->assign(text.c_str(), int(length) + 1);
        return true;
    }
    switch (code) {
    case kDataIgnored:
        return true;
    case kDataPostMidi:
        // False for null data, fewer than three bytes or a full ring, so the sender can tell that
        // the message was not queued.
        return data && size >= 3 && postMessage(static_cast<const uint8_t*>(data));
    case kCodeRename:
    case kCodeSampleData: {
        // Every part gets the message even after one has accepted it; the result only tells
        // whether at least one did.
        bool any = false;
        if (ZxPartSlot* a = slots_.newest())
            for (ZxPartSlot* s = a; s->entry; ++s)
                if (s->entry->node && s->entry->node->setData(code, data, size))
                    any = true;
        return any;
    }
    case kCodeChunk:
    case kCodeChunkAlt:
        return setState(static_cast<const char*>(data), size, false, false);
    case kCodeParameters:
        return setState(static_cast<const char*>(data), size, true, true);
    default:
        return false;
    }
}

const void* ZxPatch::dataMessage(uint32_t code, int* size) {
    int unused = 0;
    // Callers may pass a null size, so lengths go through this reference. Starting at 0 makes the
    // null answers below report an empty size.
    int& n = size ? *size : unused;
    n = 0;
    if (code == kPatchMod1Data || code == kPatchMod2Data) {
        const int m = code == kPatchMod1Data ? 0 : 1;
        n = modulators_[m].getShapeData(shapeOut_[m]);
        return shapeOut_[m];
    }
    if (ZxOwnedString* stored = textParameter(int(code))) {
        n = stored->data() ? stored->length() : 0;
        return stored->data();
    }
    switch (code) {
    case kDataEventCounter:
        n = 4;
        return &eventCounter_;
    case kDataLevel:
    case kDataLevels: {
        // Reading consumes the peaks: both level codes share them, so asking for one restarts the
        // measurement for the other.
        const float l = peaks_[0], r = peaks_[1], c = peaks_[2];
        peaks_[0] = peaks_[1] = peaks_[2] = 0.0f;
        if (code == kDataLevel) {
            levelDisplays_[0] = levelDisplay(std::max({l, r, c}));
            n = 4;
        } else {
            // Only the left and right peaks are weighted by pan; the third counts fully on both
            // sides. With pan 0.25, l and r 0.8 and c 0.1, the displays are made from 0.6 and 0.2.
            const float pan = values[kPatchPan];
            levelDisplays_[0] = levelDisplay(std::max((1.0f - pan) * l, c));
            levelDisplays_[1] = levelDisplay(std::max(pan * r, c));
            n = 8;
        }
        return levelDisplays_;
    }
    case kDataHeldNotes:
        n = int(sizeof(HeldNotes));
        return &heldNotes_;
    case kDataVoices:
        voiceCounts_[0] = voiceAccounts_.count;
        voiceCounts_[1] = voiceAccounts_.limit;
        n = 8;
        return voiceCounts_;
    case kDataLastSource:
        lastSourceCopy_ = {lastSource_, lastSourceValue_, sourceEventCounter_};
        n = 12;
        return &lastSourceCopy_;
    case kDataOneShot:
        // Reading clears the flag, so each one-shot is reported once; until it is set again the
        // answer is null with size 0.
        if (!settings_.oneShot)
            return nullptr;
        settings_.oneShot = 0;
        n = 4;
        return &settings_;
    case kDataKeyswitches:
        // States are brought up to date first, then copied, so the caller's block changes only
        // with the next request.
        updateKeyswitchStates();
        std::copy(std::begin(keyswitchStates_), std::end(keyswitchStates_), keyswitchStateCopy_);
        n = int(sizeof keyswitchStateCopy_);
        return keyswitchStateCopy_;
    case kCodeLists:
    case kCodeModLists: {
        // Each code has its own answer object, so a request for one list leaves the other's
        // records alone. Clearing it ends the previous answer to the same code.
        ZxListAnswer& answer = listAnswers_[code == kCodeLists ? 0 : 1];
        answer.clear();
        if (ZxPartSlot* a = slots_.newest())
            for (ZxPartSlot* s = a; s->entry; ++s)
                if (s->entry->node)
                    answer.putInFront(static_cast<const ZxListRecord*>(s->entry->node->getData(code, nullptr)));
        ZxListRecord* gathered = answer.finish();
        n = gathered ? 8 : 0;
        return gathered;
    }
    case kCodeChunk: {
        const char* text = getState(&n);
        return text;
    }
    default:
        // Passes the caller's own pointer, possibly null, so the base class reports its size
        // directly.
        return kxDSP::getData(code, size);
    }
}

const kxParameterInfo* ZxPatch::getParameterInfo(int index) {
    const kxParameterInfo* table = zxPatchParameterTable();
    if (index < 0 || index >= kPatchParameterCount)
        return nullptr;
    const int c = copyIndex(index);
    if (c < 0)
        return &table[index];
    kxParameterInfo& info = infoCopies_[c];
    // Copied afresh on each call, so a type chosen for an earlier state does not linger. The table
    // itself is shared between patches and must not be changed here.
    info = table[index];
    const kxParameterType* percent = table[kPatchEdit1].type;
    const kxParameterType* bipolar = table[kPatchMod1Depth].type;
    if (c < kKnobs) {
        // Mode 2 shows the bipolar type and the others percent, except that mode 0 borrows the
        // display of the knob's first assignment. Without a destination part or a usable target
        // record, mode 0 stays at percent too.
        const int mode = knobDisplayModes_[c];
        info.type = mode == 2 ? bipolar : percent;
        const ZxAssignment* a = knobs_[c];
        ZxPartEntry* e = a ? a->destination : nullptr;
        if (mode == 0 && e && e->node) {
            // Mute and solo are four-character IDs rather than parameter indices, so they must not
            // be looked up as records or read through getParameter.
            const uint32_t id = a->destinationId;
            const kxParameterInfo* target =
                id == kMuteId || id == kSoloId ? nullptr : e->node->getParameterInfo(int(id));
            if (id == kMuteId || id == kSoloId || (target && target->section != kSectionOffset)) {
                // The patch's own parameters come straight from values, because getParameter would
                // leave out assignment offsets for 0-72.
                float v;
                if (e == &ownEntry_ && id < uint32_t(kPatchParameterCount))
                    v = values[id];
                else if ((id == kMuteId || id == kSoloId) && e->values)
                    v = e->values[id == kMuteId ? e->muteIndex() : e->soloIndex()].base;
                else
                    v = e->node->getParameter(int(id));
                // Created on first use and then reloaded, so the type pointer handed out in the
                // record stays valid while the patch lives.
                if (!knobDisplays_[c])
                    knobDisplays_[c] = std::make_unique<kxParameterTypeMacroKnobDisplay>();
                knobDisplays_[c]->load(e->node, id, v);
                info.type = knobDisplays_[c].get();
            }
        }
    } else if (index == kPatchMod1Rate || index == kPatchMod2Rate) {
        // Relies on each sync switch sitting directly before its rate: 49 before 50, 62 before 63.
        const bool sync = values && values[index - 1] >= 0.5f;
        info.type = sync ? &kNoteLengths : table[index].type;
    } else {
        // Destination 2 shows the depth in semitones from -12 to +12; the others keep the bipolar
        // type.
        const int dest = index == kPatchMod1Depth ? settings_.lfo1Dest : settings_.lfo2Dest;
        info.type = dest == 2 ? static_cast<const kxParameterType*>(&kPitchDepth) : bipolar;
    }
    return &info;
}

} // namespace Orb::Zx
