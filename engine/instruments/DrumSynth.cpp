/*
 * Turns note events into drum hits, using kits, macros and noise recordings read from content
 * files. A parameter change marks the render cache dirty, while a new instrument or model only
 * requests a kit load, which idle() carries out. noteOn() chokes the sounding voices, then replays
 * the cached hit, records a new one while playing it, or just plays. A recording voice that is cut
 * short is copied to a background recorder, which idle() runs on. process() mixes the voices and
 * declares a finished recording ready, so the atomic cache flags, recorder_ and playbackSounding_
 * coordinate the two sides.
 */
#include "engine/instruments/DrumSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/CLocale.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr int kRecorderBlock = 256;
// One idle() call renders at most 8 * 256 = 2048 samples of a background recording, about 46 ms of
// sound at 44100 Hz, so a long hit is spread over several calls.
constexpr int kRecorderBlocksPerIdle = 8;
constexpr size_t kMaxKitLine = 1024; // longer kit lines are cut
constexpr int kPitchedBlocks[] = {0, 1, 3, 8, 9}; // kick, modal tones, metal, analogue kick

// The pool voice carries only this pointer; the synthesis state is a body in voices_. startVoice
// must fill the slot before voiceOf() is used on the voice, and its own scan for a free body skips
// the new voice because that slot is not set yet.
struct VoiceSlot {
    DrumVoice* voice;
};

// The value a macro curve sends to its target for macro value x.
float curveValue(int curve, float lo, float hi, float x) {
    // For lo 0, hi 1 and x 0.25 the curves give 0.25, 0.5, 0 and 0.4375. Curve 1 does all its
    // travel in the lower half of the macro and curve 2 all of it in the upper half. An unknown
    // curve number sends 0, not lo.
    switch (curve) {
    case 0: return lo + (hi - lo) * x;
    case 1: return x > 0.5f ? hi : lo + (hi - lo) * 2.0f * x;
    case 2: return x >= 0.5f ? lo + (hi - lo) * (2.0f * x - 1.0f) : lo;
    case 3: return lo + (hi - lo) * (1.0f - (1.0f - x) * (1.0f - x));
    default: return 0.0f;
    }
}

// Block numbers follow the kit's order, in which modal and noise blocks alternate (1 to 4) and the
// three samples are 5 to 7. A number outside 0..8 answers for kick9.
bool blockOn(const DrumKit& k, int block) {
    switch (block) {
    case 0: return k.kick.on;
    case 1: return k.modal[0].on;
    case 2: return k.noise[0].on;
    case 3: return k.modal[1].on;
    case 4: return k.noise[1].on;
    case 5:
    case 6:
    case 7: return k.sample[block - 5].on;
    case 8: return k.metal.on;
    default: return k.kick9.on;
    }
}

// Reads a text file line by line (each cut to kMaxKitLine bytes, a carriage return dropped).
template <class Line> bool forEachLine(const std::string& path, Line line) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    while (std::getline(in, text)) {
        if (text.size() > kMaxKitLine)
            text.resize(kMaxKitLine);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        line(text.c_str());
    }
    return true;
}

} // namespace

DrumSynth::DrumSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<DrumSynth, AnaloguePolyBase>(parent, streamInfo), voices_(new DrumVoice[kVoiceBodies]) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    setVoiceStateBytes(sizeof(VoiceSlot));
    setMaxVoices(kOwnVoices);
    setVoiceIdBase(1);
    // An empty noise set is published first, so context() has a set to hand out even before a
    // content folder arrives or when its files fail to load.
    noiseSets_.push_back(std::make_unique<DrumNoiseData>());
    noise_.store(noiseSets_.back().get(), std::memory_order_release);
    kit_.reset(sampleRate_);
    kitPath_ = "Default";
    setKitName("Default", 8);
    notifyObservers(kxEventNotify, int(kKitPathCode), 0.0f);
}

DrumSynth::~DrumSynth() {
    // The voices go before the content items, because a voice may still point into the sample data
    // that the items hold.
    ZxVoiceUser::releaseAllVoices();
    for (ZxContentItem* item : items_)
        releaseContentItem(item);
}

bool DrumSynth::prepare(kxStreamInfo* streamInfo) {
    sampleRate_ = restartVoices(streamInfo);
    T_ = 1.0f / sampleRate_;
    recorder_.store(nullptr, std::memory_order_release);
    kit_.setSampleRate(sampleRate_);
    applyAllParameters();
    // The instrument and model as set: a first prepare selects the kit of the stored values.
    setParameter(kInstrument, values[kInstrument]);
    // values[kModel] is read after the instrument was set: an instrument that differs from
    // instrument_ has reset the model by then, unless a state is being restored, which keeps its
    // stored model.
    setParameter(kModel, values[kModel]);
    cache_.allocate(sampleRate_);
    const int block = streamInfo ? streamInfo->getBlockSize() : 0;
    scratch_.assign(2 * size_t(std::max(block, kRecorderBlock)), 0.0f);
    // A decay factor for one sample period with a time constant of 1/329 s, about 3 ms, at any
    // sample rate. At 44100 Hz it is about 0.9926.
    fastFade_ = std::exp(-328.98996f / sampleRate_);
    lastNote_ = -1;
    return true;
}

DrumVoice& DrumSynth::voiceOf(ZxVoice* v) { return *v->state<VoiceSlot>()->voice; }

DrumVoiceContext DrumSynth::context() const {
    DrumVoiceContext c;
    c.kit = &kit_;
    c.noise = noise_.load(std::memory_order_acquire);
    // The method is const but voices also write to the cache when they record, hence the cast.
    c.cache = const_cast<DrumRenderCache*>(&cache_);
    c.T = T_;
    c.fastFade = fastFade_;
    c.volumeGain = volumeGain_;
    c.velocityDepth = veloDepth_;
    return c;
}

void DrumSynth::setParameter(int index, float value) {
    // Set before the range check and before the new value is stored, so a recording in progress is
    // spoiled as well: noteOn() does not replay a cache that is dirty, even once it is ready.
    cache_.dirty.store(true, std::memory_order_release);
    if (index < 0 || index >= kParameterCount || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    ZxModule::setParameter(index, value);
    if (index >= kMacro1 && index < kMacro1 + kMacros) {
        applyMacro(index - kMacro1, value, false);
        return;
    }
    switch (index) {
    case kInstrument: {
        const int instrument = kParameters[kInstrument].type->toIndex(value);
        if (instrument != instrument_) {
            instrument_ = instrument;
            if (!restoring_) {
                // Model 0 of the new instrument is a different kit even if model_ is 0 already.
                // modelReset_ makes the nested call request the load although the index has not
                // changed.
                modelReset_ = true;
                setParameter(kModel, 0.0f);
                modelReset_ = false;
            }
        }
        kitChanged_.store(true, std::memory_order_release);
        break;
    }
    case kModel: {
        const kxParameterInfo* info = getParameterInfo(kModel);
        const int model = info->type->toIndex(value);
        if (model != model_ || modelReset_) {
            model_ = model;
            // Only a flag is set here, because loading reads files; idle() picks it up.
            kitLoadPending_.store(true, std::memory_order_release);
        }
        break;
    }
    case kVelo2Target: {
        const int target = kParameters[kVelo2Target].type->toIndex(value);
        // Velocity moves a macro's targets in the applied settings only, so a change of velocity
        // target sends every macro again from its stored value. veloTargetShown_ is updated after
        // that loop, which is one reason why a macro must not target this parameter: the nested
        // call would start the loop again.
        if (target != veloTargetShown_) {
            for (int k = 0; k < kMacros; ++k)
                applyMacro(k, values[kMacro1 + k], false);
            veloTargetShown_ = target;
        }
        break;
    }
    default: break;
    }
    if (index == pitchIndex_ && pitchIndex_ > 0)
        updatePitchText();
}

void DrumSynth::applyParameter(int index, float x) {
    switch (index) {
    // A square law with unity gain at x = 0.707: x = 0.5 gives 0.5 and x = 1 gives 2.
    case kVolume: volumeGain_ = 2.0f * x * x; break;
    case kVelo: veloDepth_ = x; break;
    case kVelo2: velo2Depth_ = 2.0f * x - 1.0f; break;
    // Nine steps, where 0 means no target and n means macro n - 1 in the zero-based array. For
    // example, x = 0.125 gives int(1.5) = 1, the first macro.
    case kVelo2Target: veloTarget_ = std::clamp(int(x * 8.0f + 0.5f), 0, 8); break;
    case kOneshot: oneShot_ = x > 0.5f; break;
    case kGlideTime:
        glideOff_ = x < 0.001f;
        // The share of the remaining distance covered per sample. The rate inside falls
        // exponentially with x, from about 3500 per second near 0 to about 2.2 per second at 1, so
        // the time constant grows from about 0.3 ms to about 0.45 s.
        glideCoef_ = 1.0f - std::exp(-std::exp(8.16f - 0.8f * x * 9.21f) / sampleRate_);
        break;
    default: kit_.set(index, x); break;
    }
}

void DrumSynth::applyMacro(int k, float x, bool live) {
    if (k < 0 || k >= kMacros)
        return;
    const Macro& m = macros_[k];
    for (int t = 0; t < m.count; ++t) {
        const MacroTarget& target = m.target[t];
        // Targets may have a minimum above the maximum, which reverses the direction. The result
        // can leave 0..1 if the kit's limits do, so the live path clamps it; setParameter() clamps
        // for itself.
        const float v = curveValue(target.curve, target.minimum, target.maximum, x);
        if (live) // a velocity on the audio thread: the settings only, the stored value stays
            applyParameter(target.index, std::clamp(v, 0.0f, 1.0f));
        else
            setParameter(target.index, v);
    }
    kitChanged_.store(true, std::memory_order_release);
}

void DrumSynth::defineMacroTarget(int k, int parameter, float minimum, float maximum, int curve, float def,
                                  const char* name) {
    Macro& m = macros_[k];
    if (m.count >= kMacroTargets)
        return;
    m.target[m.count++] = {parameter, minimum, maximum, curve};
    // The first target names the macro; names given with further targets are ignored, as are
    // targets beyond kMacroTargets.
    if (m.count == 1)
        orb::formatC(m.name, int(sizeof m.name), "%s", name ? name : "");
    if (restoring_) {
        setParameter(kMacro1 + k, float(values[kMacro1 + k])); // the stored macro moves its targets again
    } else {
        // A kit's own values stand as authored: the macro shows its default and moves its
        // targets only when it is turned.
        cache_.dirty.store(true, std::memory_order_release);
        ZxModule::setParameter(kMacro1 + k, std::clamp(def, 0.0f, 1.0f));
    }
}

void DrumSynth::updatePitchText() {
    pitchText_[0] = 0;
    const int p = pitchIndex_;
    if (p > 0 && p < kParameterCount) {
        const kxParameterInfo* info = getParameterInfo(p);
        const kxParameterType* type = info->type;
        if (p == 21 || p == 46 || p == 111 || p == 232 || p == 258) {
            const float f = type->toPlain(values[p]);
            // Semitones above 6.875 Hz, an A: the factor 0.14545454 is 1 / 6.875 and 17.31234 is
            // 12 / ln 2. 440 Hz gives ln(64) * 17.31234 = 72, a multiple of 12, so the name is A.
            const float d = std::log(0.14545454f * f) * 17.31234f;
            float c = std::fmod(d, 1.0f) * 100.0f;
            // Cents are counted from the nearest note. 430 Hz gives d = 71.60, so c goes from 60
            // to -40, while the name rounds up to 72: "A - 40 cents". 450 Hz gives 72.39 and "A +
            // 39 cents".
            if (c > 50.0f)
                c -= 100.0f;
            const int r = int(std::fabs(c) + 0.5f);
            static const char* const kNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
            // The second modulo keeps the index in 0..11 when d is negative, since the C++
            // remainder takes the sign of the dividend.
            const int n = ((int(d + 0.5f) % 12) + 12) % 12;
            if (r == 0)
                orb::formatC(pitchText_, int(sizeof pitchText_), "%s", kNames[n]);
            else
                orb::formatC(pitchText_, int(sizeof pitchText_), c > 0.0f ? "%s + %d cents" : "%s - %d cents",
                             kNames[n], r);
        } else if (type) {
            type->toTextWithUnit(pitchText_, int(sizeof pitchText_), values[p]);
        }
    }
    pitchTextChanged_.store(true, std::memory_order_release);
}

void DrumSynth::loadKit() {
    // The macros are emptied even when no kit file is found, so old targets do not outlive a
    // change of model.
    for (Macro& m : macros_)
        m = Macro{};
    char instrument[kxParameterTextSize] = {}, model[kxParameterTextSize] = {};
    getParameterInfo(kInstrument)->type->toText(instrument, int(sizeof instrument), values[kInstrument]);
    getParameterInfo(kModel)->type->toText(model, int(sizeof model), values[kModel]);
    const std::string base = std::string(contentFolder_) + "Content/" + instrument + "/" + model;

    std::ifstream probe(base + ".odss", std::ios::binary);
    if (probe) {
        probe.close();
        // A kit starts from the defaults, so nothing of the kit loaded before it stays (a state
        // being restored keeps its values).
        if (!restoring_)
            for (int i = DrumKit::kFirstParameter; i < kParameterCount; ++i)
                setParameter(i, kParameters[i].defaultValue);
        // All ten block starts are set to 0 before the kit is read, so they stay at 0 unless the
        // kit file sets them.
        for (int b = 0; b < 10; ++b)
            setParameter(DrumKit::kBlockStart[b], 0.0f);
        setParameter(kVelo, 1.0f);
        setParameter(kVelo2, 0.5f);
        setParameter(kVelo2Target, 0.0f);
        // 0 stands for no pitch parameter. The .odsm file may name one, and the last valid Pitch
        // line counts.
        pitchIndex_ = 0;
        forEachLine(base + ".odss", [&](const char* line) {
            if (std::strncmp(line, "Param", 5) != 0)
                return;
            // Numbers in this file count from kFirstParameter, unlike those in the .odsm file
            // below. The -1 start values mark fields that were not read.
            int n = -1;
            float v = -1.0f;
            if (orb::scanC(line, "Param %d: %f", &n, &v) == 2 && n >= 0 && v > -1.0f && std::isfinite(v) &&
                n < kParameterCount)
                setParameter(DrumKit::kFirstParameter + n, v);
        });
        // A ParamOffset line applies to the lines after it, until the next one: with offset 100,
        // "Param 5" in a Macro line means parameter 105. This file is read after the values
        // because, during a restore, defining a target moves it at once and the values would
        // overwrite that move.
        int offset = 0;
        forEachLine(base + ".odsm", [&](const char* line) {
            int o = 0;
            if (orb::scanC(line, "ParamOffset\t%d", &o) == 1) {
                offset = o;
                return;
            }
            int k = -1, p = -1, curve = -1;
            float lo = -1.0f, hi = -1.0f, def = -1.0f;
            char name[32] = {};
            const int got = orb::scanC(line, "Macro\t%d\tParam\t%d\t%f\t%f\t%d\tDef\t%f\t%31s", &k, &p, &lo, &hi,
                                       &curve, &def, name);
            const long index = long(offset) + long(p);
            // A macro never targets a macro or the velocity target: either would apply the
            // macros again from inside a macro, without end.
            const bool drivesMacros = (index >= kMacro1 && index < kMacro1 + kMacros) || index == kVelo2Target;
            // Six fields are enough, so the name at the end is optional. The tests against -1
            // reject values that were not read.
            if (got >= 6 && k >= 0 && k < kMacros && p >= 0 && index >= 0 && index < kParameterCount &&
                !drivesMacros && lo > -1.0f && hi > -1.0f && curve >= 0 && def > -1.0f)
                defineMacroTarget(k, int(index), lo, hi, curve, def, name);
            int pitch = 0;
            // Only a kit parameter can be the pitch.
            if (orb::scanC(line, "Pitch\t%d", &pitch) == 1 && pitch > 0) {
                const long at = long(offset) + long(pitch);
                if (at >= DrumKit::kFirstParameter && at < kParameterCount)
                    pitchIndex_ = int(at);
            }
        });
    }
    updatePitchText();
    kitChanged_.store(true, std::memory_order_release);
}

bool DrumSynth::loadNoises() {
    ZxContent* store = ownerPatch_ ? ownerPatch_->content() : nullptr;
    if (!store || !contentFolder_[0])
        return false;
    // The set is built aside and published only when every file has loaded. On any failure the
    // method returns early and the voices keep the set they had.
    auto data = std::make_unique<DrumNoiseData>();
    const std::string folder = std::string(contentFolder_) + "Noises/";
    // Loads one file: 16-bit, of the channel count and at least the frames given; the item stays
    // referenced to the end either way.
    auto load = [&](const std::string& name, int channels, int minFrames, int& frames) -> const int16_t* {
        ZxContentItem* item = store->load((folder + name).c_str());
        if (!item)
            return nullptr;
        // Recorded before the format check, so that a file which is then refused is still released
        // in the destructor.
        items_.push_back(item);
        const Sample* s = dynamic_cast<const Sample*>(item);
        if (!s || s->depth != Sample::kDepth16 || s->channels != channels || s->frames < minFrames || s->frames < 1)
            return nullptr;
        frames = s->frames;
        return s->int16Data();
    };
    char name[32];
    data->band = load("NoiseBand100Hz.wav", 1, 1, data->bandFrames);
    if (!data->band)
        return false;
    static const char* const kGroups[3] = {"NoiseBand", "OP", "RD"};
    for (int g = 0; g < DrumNoiseSettings::kGroups; ++g) {
        DrumNoiseGroup& group = data->group[g];
        group.frames = DrumNoiseData::kGroupLength[g];
        group.loop = DrumNoiseData::kGroupLoops[g];
        for (int l = 0; l < DrumNoiseGroup::kLayers; ++l) {
            std::snprintf(name, sizeof name, "%s%02d.wav", kGroups[g], l);
            int frames = 0;
            group.layer[l] = load(name, 2, group.frames, frames);
            if (!group.layer[l])
                return false;
        }
    }
    for (int s = 0; s < DrumSampleSettings::kSamples; ++s) {
        std::snprintf(name, sizeof name, "CY%02d.wav", s);
        data->sample[s] = load(name, 2, 1, data->sampleFrames[s]);
        if (!data->sample[s])
            return false;
    }
    data->loaded = true;
    // Earlier sets stay in the list until the instrument goes, since a sounding voice may still
    // use one. The release store comes last, so whoever loads the pointer sees a completely filled
    // set.
    noiseSets_.push_back(std::move(data));
    noise_.store(noiseSets_.back().get(), std::memory_order_release);
    return true;
}

void DrumSynth::setKitName(const char* text, int size) {
    // The text may come without a terminator; strnlen stops at the given size or at the first
    // zero, whichever comes first.
    const size_t n = text && size > 0 ? strnlen(text, size_t(size)) : 0;
    kitName_.assign(text ? text : "", n);
    notifyObservers(kxEventNotify, int(kKitNameCode), 0.0f);
}

void DrumSynth::setKitPath(const char* text, int size) {
    const size_t n = text && size > 0 ? strnlen(text, size_t(size)) : 0;
    kitPath_.assign(text ? text : "", n);
    // The shown name is the part after the last slash of either kind: "a/b" gives "b", and a path
    // without a slash is used whole.
    const size_t cut = kitPath_.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? kitPath_ : kitPath_.substr(cut + 1);
    setKitName(name.c_str(), int(name.size()) + 1);
    notifyObservers(kxEventNotify, int(kKitPathCode), 0.0f);
}

bool DrumSynth::setData(uint32_t code, const void* data, int size) {
    const char* text = static_cast<const char*>(data);
    switch (code) {
    case kContentFolderCode:
        if (text && size > 0 && text[0]) {
            orb::formatC(contentFolder_, int(sizeof contentFolder_), "%.*s", size, text);
            loadNoises();
        }
        return false;
    case kKitNameCode: setKitName(text, size); return true;
    case kKitPathCode: setKitPath(text, size); return true;
    case kStateCode:
    case kStateCodeAlt: {
        int32_t tag = 0;
        // A state has a fixed size and starts with a four-byte tag followed by the path; anything
        // else is refused before a member is changed.
        if (!text || size != kStateSize)
            return false;
        std::memcpy(&tag, text, sizeof tag);
        if (tag != kStateTag)
            return false;
        setKitPath(text + 4, kStateSize - 4);
        // Stays set until idle() has loaded the pending kit. Until then an instrument change does
        // not reset the model, and the load does not reset the parameters to their defaults.
        restoring_ = true;
        return true;
    }
    default: return ZxModule::setData(code, data, size);
    }
}

const void* DrumSynth::getData(uint32_t code, int* size) {
    int dummy = 0;
    int& n = size ? *size : dummy;
    n = 0;
    switch (code) {
    case kKitChangedCode:
        // Reading the flag also clears it, so each change is reported once. The answer shares
        // nameBuffer_ with the kit name, so it is overwritten by the next query of either kind.
        nameBuffer_[0] = char(kitChanged_.exchange(false, std::memory_order_acq_rel));
        n = 1;
        return nameBuffer_;
    case kKitNameCode:
        orb::formatC(nameBuffer_, int(sizeof nameBuffer_), "%s", kitName_.c_str());
        n = int(std::strlen(nameBuffer_)) + 1;
        return nameBuffer_;
    case kKitPathCode:
        if (kitPath_.empty())
            return nullptr;
        n = int(kitPath_.size()) + 1;
        return kitPath_.c_str();
    case kPitchTextCode: n = int(std::strlen(pitchText_)) + 1; return pitchText_;
    case kStateCode:
    case kStateCodeAlt: {
        std::memset(stateBlock_, 0, sizeof stateBlock_);
        std::memcpy(stateBlock_, &kStateTag, sizeof kStateTag);
        // At most kStateSize - 5 characters are copied, so the last byte stays zero from the
        // memset and a longer path is cut but still terminated.
        std::strncpy(stateBlock_ + 4, kitPath_.c_str(), kStateSize - 5);
        // Each call answers with a new array from new[], not with stateBlock_ itself.
        char* copy = new char[kStateSize];
        std::memcpy(copy, stateBlock_, kStateSize);
        n = kStateSize;
        return copy;
    }
    default:
        if (code >= kMacroNameCode && code < kMacroNameCode + kMacros) {
            const Macro& m = macros_[code - kMacroNameCode];
            n = int(std::strlen(m.name)) + 1;
            return m.name;
        }
        return ZxModule::getData(code, size);
    }
}

void DrumSynth::idle() {
    ZxModule::idle();
    if (pitchTextChanged_.exchange(false, std::memory_order_acq_rel))
        notifyObservers(kxEventNotify, int(kPitchTextCode), 0.0f);
    // The flag is cleared before loading, so a model change that arrives during the load sets it
    // again and is served by the next idle().
    if (kitLoadPending_.exchange(false, std::memory_order_acq_rel)) {
        loadKit();
        restoring_ = false;
    }
    // The background recorder waits while a playback voice may still read the cache.
    DrumVoice* recorder = recorder_.load(std::memory_order_acquire);
    if (!recorder || playbackSounding_.load(std::memory_order_acquire))
        return;
    for (int i = 0; i < kRecorderBlocksPerIdle; ++i)
        if (!recorder->render(nullptr, nullptr, kRecorderBlock)) {
            // Clearing the pointer is the signal that the recording is finished: process() sees it
            // and sets ready, and handOver() may use recorderVoice_ again.
            recorder_.store(nullptr, std::memory_order_release);
            break;
        }
}

void DrumSynth::releaseVoice(ZxVoice* voice, int32_t*) {
    if (voice && voice->owner == this)
        killVoice(voice);
}

void DrumSynth::killVoice(ZxVoice* v) {
    DrumVoice& voice = voiceOf(v);
    // A killed recorder leaves an incomplete hit in the cache. process() will still set ready once
    // no voice is left, so the dirty flag is what keeps noteOn() from replaying it.
    if (voice.mode == DrumVoice::RecordAndPlay) {
        voice.mode = DrumVoice::Play;
        cache_.dirty.store(true, std::memory_order_release);
    }
    voice.kill();
    v->voiceState = ZxVoice::kKilled;
}

void DrumSynth::handOver(ZxVoice* v) {
    DrumVoice& voice = voiceOf(v);
    // Called before a voice is released, so the copy goes on recording the hit as if it had not
    // been cut. It needs recorder_ to be empty, because idle() may otherwise still be rendering
    // the body that is overwritten here.
    if (voice.mode == DrumVoice::RecordAndPlay && !recorder_.load(std::memory_order_acquire) &&
        !cache_.ready.load(std::memory_order_acquire)) {
        recorderVoice_ = voice;
        recorderVoice_.mode = DrumVoice::RecordOnly;
        cache_.liveRecorder.store(false, std::memory_order_relaxed);
        // Published after the copy and its mode are complete, since idle() may start rendering it
        // at once. The sounding voice stops writing on the next line.
        recorder_.store(&recorderVoice_, std::memory_order_release);
        voice.mode = DrumVoice::Play;
    }
}

void DrumSynth::noteOn(int note, int velocity, float gain) {
    const bool kick9 = kit_.kick9.on;
    // 1. Choke.
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        // Must come before release(true), which would otherwise end up in the recording. A held
        // kick9 voice is spared when glide is on and the instrument is 0, so that step 5 can bend
        // it to the new note.
        handOver(v);
        DrumVoice& d = voiceOf(v);
        if (!(kick9 && d.held && !glideOff_ && instrument_ == 0)) {
            d.release(true);
            v->voiceState = ZxVoice::kReleased;
        }
    }
    // 2. Velocity to macro.
    if (veloTarget_ >= 1 && veloTarget_ <= kMacros) {
        const float a = float(velocity) * 0.007874016f;
        // Maps velocity to -1..1 with its zero at 0.8 of full scale: 127 gives 1, 0 gives -1 and
        // 64 gives about -0.37. With depth 1 and the macro at 0.5, velocity 64 therefore plays the
        // macro at about 0.13.
        const float d = a >= 0.8f ? (a - 0.8f) * 5.0f : (0.8f - a) * -1.25f;
        const float m = std::clamp(d * velo2Depth_ + appliedValue(kMacro1 + veloTarget_ - 1), 0.0f, 1.0f);
        applyMacro(veloTarget_ - 1, m, true);
    }
    // 3. Cacheability.
    const bool cacheable = !((kit_.noise[0].on && kit_.noise[0].mode == DrumNoiseSettings::EnvRand) || kick9 ||
                             (kit_.noise[1].on && kit_.noise[1].mode == DrumNoiseSettings::EnvRand) || veloTarget_ != 0);
    // 4. Pitch.
    const int s = std::clamp(note - 48, -24, 24);
    // Note 48 plays the kit as tuned, and the shift is limited to two octaves either way. Note 60
    // gives s = 12 and a ratio of 2.
    const float ratio = std::pow(1.0594631f, float(s));
    bool pitched = false;
    for (int b : kPitchedBlocks)
        pitched = pitched || blockOn(kit_, b);
    // The cache holds one hit at one pitch, so a new offset makes it stale, but only if a block
    // that follows the note is on. Otherwise the recording serves every note.
    if (pitched && s != lastPitchOffset_)
        cache_.dirty.store(true, std::memory_order_release);
    // 5. Glide.
    if (ownVoices() && kick9 && !glideOff_) {
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
            DrumVoice& d = voiceOf(v);
            if (d.held && d.mode == DrumVoice::Play) {
                // The voice keeps its starting note and remembers the new one here, so noteOff()
                // recognises both. No new hit starts.
                d.legatoNote = note;
                d.kick9().glideTarget = ratio * kit_.kick9.baseFreq;
                d.kick9().glideCoef = glideCoef_;
                lastNote_ = note;
                return;
            }
        }
    }
    // 6.
    if (lastNote_ >= 0 && kick9 && !glideOff_)
        return;
    // Only kick9 notes are remembered. While lastNote_ is set and glide is on, a further kick9
    // note that found no voice to bend has already returned above.
    if (kick9)
        lastNote_ = note;
    lastPitchOffset_ = s;

    auto startVoice = [&](int mode) {
        ZxVoice* v = allocateVoice(0, nullptr);
        if (!v)
            return;
        // A body no other own voice uses; when every one is taken (voices fading past the own
        // limit), the quietest other voice ends now and gives up its body.
        DrumVoice* body = nullptr;
        for (int i = 0; i < kVoiceBodies && !body; ++i) {
            bool used = false;
            for (ZxVoice* o = ownVoices(); o; o = o->nextOwn)
                used = used || (o != v && o->state<VoiceSlot>()->voice == &voices_[i]);
            if (!used)
                body = &voices_[i];
        }
        if (!body) {
            ZxVoice* victim = nullptr;
            for (ZxVoice* o = ownVoices(); o; o = o->nextOwn)
                if (o != v && (!victim || o->priority <= victim->priority))
                    victim = o;
            // There is a victim here, because every body is held by some voice other than v. Its
            // body pointer must be read before the voice is freed.
            body = victim->state<VoiceSlot>()->voice;
            freeVoice(victim);
        }
        v->state<VoiceSlot>()->voice = body;
        v->voiceState = ZxVoice::kSounding;
        body->start(context(), note, velocity, gain, mode, ratio);
        v->priority = body->priority + v->rank;
    };
    // 8.-9.
    if (cache_.writePosition.load(std::memory_order_acquire) > 0 && !cache_.dirty.load(std::memory_order_acquire) &&
        cache_.ready.load(std::memory_order_acquire)) {
        // Reached only with a recording that is not empty, is finished and matches the current
        // settings.
        startVoice(DrumVoice::Playback);
        return;
    }
    // At most one voice may write to the cache, so any voice still recording goes on as plain
    // playback before a new recording starts.
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (voiceOf(v).mode == DrumVoice::RecordAndPlay)
            voiceOf(v).mode = DrumVoice::Play;
    if (cacheable && !recorder_.load(std::memory_order_acquire)) {
        // Recording also waits until the background recorder is done, since it writes to the same
        // cache. dirty is cleared before the voice starts, so a parameter change during the hit
        // sets it again and the result is not replayed. The release store to recording comes last
        // and makes the other flags visible to its reader.
        cache_.dirty.store(false, std::memory_order_relaxed);
        cache_.ready.store(false, std::memory_order_relaxed);
        cache_.liveRecorder.store(true, std::memory_order_relaxed);
        cache_.recording.store(true, std::memory_order_release);
        startVoice(DrumVoice::RecordAndPlay);
    } else {
        startVoice(DrumVoice::Play);
    }
}

void DrumSynth::noteOff(int note) {
    if (!ownVoices()) {
        if (lastNote_ == note)
            lastNote_ = -1;
        return;
    }
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        DrumVoice& d = voiceOf(v);
        // In one-shot mode the hit rings out, but the block below still marks the key as up.
        // Otherwise handOver() runs first, so the background copy records the unreleased sound.
        if (!oneShot_ && d.note == note) {
            handOver(v);
            d.release(false);
            v->voiceState = ZxVoice::kReleased;
            lastNote_ = -1;
        }
        // Letting go of the note a voice was bent to does not release the voice; it only ends the
        // hold, so that later notes no longer glide from it.
        if (d.note == note || d.legatoNote == note) {
            d.held = false;
            lastNote_ = -1;
        }
    }
}

bool DrumSynth::handleMidi(const uint8_t* m) {
    if (!m)
        return true;
    // Pending parameter changes are taken in before the event, so a note starts with the settings
    // made before it.
    takeParameters();
    switch (m[0]) {
    case kEventNote: {
        ZxNoteEvent e;
        std::memcpy(&e, m, sizeof e);
        // A note event with velocity 0 is a note off, as in MIDI.
        const int velocity = e.velocity & 0x7F;
        if (velocity == 0)
            noteOff(e.note & 0x7F);
        else
            noteOn(e.note & 0x7F, velocity, std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f);
        return true;
    }
    case 0x80:
    case 0x90:
        if ((m[2] & 0x7F) == 0)
            noteOff(m[1] & 0x7F);
        return true;
    case 0xB0:
        // Controllers 120 (all sound off) and 123 (all notes off) are treated alike: both kill the
        // voices.
        if (m[1] == 120 || m[1] == 123) {
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                killVoice(v);
            // No note is held any more: a later note starts a hit rather than gliding.
            lastNote_ = -1;
        }
        return true;
    default: return true;
    }
}

void DrumSynth::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (cache_.recording.load(std::memory_order_acquire)) {
        // A live recording is over when no own voice is left, a background one when idle() has
        // cleared recorder_. This runs before the check of the outputs, so an empty block can also
        // finish a recording.
        const bool live = cache_.liveRecorder.load(std::memory_order_acquire);
        if ((live && !ownVoices()) || (!live && !recorder_.load(std::memory_order_acquire))) {
            cache_.recording.store(false, std::memory_order_relaxed);
            cache_.ready.store(true, std::memory_order_release);
        }
    }
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || offset < 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    // The silence flag is cleared only if there are voices; the buffers themselves are zeroed in
    // either case, because the voices add to them.
    if (ownVoices() && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    bool playback = false;
    for (ZxVoice* v = ownVoices(); v;) {
        // Taken before rendering, because freeVoice() may remove the voice from the list.
        ZxVoice* next = v->nextOwn;
        DrumVoice& d = voiceOf(v);
        if (!d.render(left, right, frames)) {
            freeVoice(v);
        } else {
            v->priority = d.priority + v->rank;
            playback = playback || d.mode == DrumVoice::Playback;
        }
        v = next;
    }
    // Tells idle() whether the cache is being read, so that the background recorder does not write
    // to it meanwhile.
    playbackSounding_.store(playback, std::memory_order_release);
}

} // namespace Orb::Zx
