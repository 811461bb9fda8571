/*
 * Plays recorded turntable movements on a sample. A note picks its key's position and fade curves;
 * for each output frame, process advances the curve time, moves the read position by the change of
 * the position curve, and filters and scales the sound. setData turns a text or a memory layout
 * into a new curve and swaps it in atomically, while the old curve waits in retired_ until the
 * audio call count has moved on and playing_ no longer names it. prepare has to run before notes
 * can sound: until then gainCoef_ is 0 and the gain cannot leave silence.
 */
#include "engine/instruments/live/Scratcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr int32_t kText = int32_t(orb::fourCC("text"));
constexpr float kSemitone = 0.057762265f; // ln 2 / 12
// Added to the filter input so that, with no sound coming in, the low-pass output settles near
// 1e-8 rather than decaying through subnormal numbers. The DC stage takes the constant out again.
constexpr float kGuard = 1e-8f;
// Below this (-300 dB) the gain and the filters' states are set to 0, so that a fade to silence
// never reaches subnormal numbers when the host leaves flush-to-zero off.
constexpr float kFlush = 1e-15f;
constexpr float kSmoothing = 100.0f; // gain and DC coefficients: 100 / sample rate (about 10 ms)
constexpr float kVelocityPitch = 0.02166085f; // ln 2 / 32: an octave per 32 velocity steps

// applyParameter has formulas of its own for the 0..1 values, so a range changed here needs the
// matching change there: the level's 4 * x * x reaches +12 dB at x = 1, and the pitch's 16^(x -
// 0.5) reaches 24 semitones.
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kSpeedType("%.0f", "%", 10.0f, 1000.0f);
const kxParameterTypeFloat kPitchType("%+.2f", "semi", -24.0f, 24.0f);

// The built-in scratches, as stored.
// key 60, position curve
const char kPos60[] =
    "22\n"
    "0.0000, 0.0011, 0.0000\r\n"
    "0.1575, 0.1383, 0.0074\r\n"
    "0.3256, 0.2218, 0.0454\r\n"
    "0.4617, 0.2488, 0.0209\r\n"
    "0.5718, 0.2316, 0.0135\r\n"
    "0.6177, 0.2009, 0.0209\r\n"
    "0.7170, -0.0017, 0.0774\r\n"
    "0.9861, -0.0030, -0.4102\r\n"
    "1.0442, 0.0720, 0.0074\r\n"
    "1.1818, 0.0806, 0.1806\r\n"
    "1.2200, 0.0265, 0.0000\r\n"
    "1.2934, -0.0030, -0.1019\r\n"
    "1.3209, 0.0216, 0.0037\r\n"
    "1.3637, 0.0548, 0.0209\r\n"
    "1.3958, 0.0277, 0.0197\r\n"
    "1.4555, 0.0253, -0.0933\r\n"
    "1.5304, 0.0253, 0.1007\r\n"
    "1.6282, 0.0228, -0.1855\r\n"
    "1.6909, 0.1518, -0.0061\r\n"
    "1.7796, 0.1506, 0.1744\r\n"
    "1.8468, -0.0005, 0.0197\r\n"
    "1.9592, 0.0000, -0.1683";
// key 60, fade curve
const char kFade60[] =
    "2\n"
    "0.0000, 1.0, 0.0000\r\n"
    "1.9592, 1.0, 0.0000";
// key 62, position curve
const char kPos62[] =
    "16\n"
    "0.0000, 0.0003, 0.0000\r\n"
    "0.1596, 0.0609, -0.0270\r\n"
    "0.3044, 0.1420, -0.0012\r\n"
    "0.5303, 0.2427, 0.0209\r\n"
    "0.7415, 0.3409, 0.0086\r\n"
    "1.0190, 0.3422, 0.1314\r\n"
    "1.2989, 0.2415, -0.0135\r\n"
    "1.6599, 0.1125, -0.0098\r\n"
    "1.8267, 0.0523, 0.0000\r\n"
    "2.0208, 0.0044, -0.0332\r\n"
    "2.1731, 0.0523, -0.0467\r\n"
    "2.5143, 0.2046, 0.0221\r\n"
    "2.7009, 0.2795, 0.0098\r\n"
    "2.9071, 0.2439, 0.1167\r\n"
    "3.0373, 0.1027, 0.0467\r\n"
    "3.1466, 0.0001, -0.0737";
// key 62, fade curve
const char kFade62[] =
    "43\n"
    "0.0000, 1.0, 0.0\r\n"
    "0.0860, 1.0, 0.0\r\n"
    "0.1153, 0.0, 0.0\r\n"
    "0.2529, 0.0, 0.0\r\n"
    "0.2775, 1.0, 0.0\r\n"
    "0.3437, 1.0, 0.0\r\n"
    "0.3658, 0.0, 0.0\r\n"
    "0.4861, 0.0, 0.0\r\n"
    "0.5132, 1.0, 0.0\r\n"
    "0.5869, 1.0, 0.0\r\n"
    "0.6065, 0.0, 0.0\r\n"
    "0.7219, 0.0, 0.0\r\n"
    "0.7758, 1.0, 0.0\r\n"
    "0.8471, 1.0, 0.0\r\n"
    "0.8717, 0.0, 0.0\r\n"
    "0.9969, 0.0, 0.0\r\n"
    "1.0141, 1.0, 0.0\r\n"
    "1.0730, 1.0, 0.0\r\n"
    "1.0902, 0.0, 0.0\r\n"
    "1.2400, 0.0, 0.0\r\n"
    "1.2621, 1.0, 0.0\r\n"
    "1.3088, 1.0, 0.0\r\n"
    "1.3357, 0.0, 0.0\r\n"
    "1.4880, 0.0, 0.0\r\n"
    "1.5076, 1.0, 0.0\r\n"
    "1.5960, 1.0, 0.0\r\n"
    "1.6182, 0.0, 0.0\r\n"
    "1.9962, 0.0, 0.0\r\n"
    "2.0085, 1.0, 0.0\r\n"
    "2.0699, 1.0, 0.0\r\n"
    "2.0920, 0.0, 0.0\r\n"
    "2.2541, 0.0, 0.0\r\n"
    "2.2638, 1.0, 0.0\r\n"
    "2.3301, 1.0, 0.0\r\n"
    "2.3522, 0.0, 0.0\r\n"
    "2.5068, 0.0, 0.0\r\n"
    "2.5167, 1.0, 0.0\r\n"
    "2.6199, 1.0, 0.0\r\n"
    "2.6370, 0.0, 0.0\r\n"
    "2.7697, 0.0, 0.0\r\n"
    "2.7819, 1.0, 0.0\r\n"
    "2.8679, 1.0, 0.0\r\n"
    "2.8925, 0.0, 0.0";
// key 64, position curve
const char kPos64[] =
    "19\n"
    "0.0000, 0.0022, 0.0000\r\n"
    "0.0496, 0.0904, 0.0049\r\n"
    "0.1516, 0.0990, 0.1867\r\n"
    "0.1871, 0.0363, 0.0000\r\n"
    "0.2523, 0.0007, -0.0897\r\n"
    "0.3756, 0.1076, -0.0098\r\n"
    "0.4464, 0.1137, 0.0663\r\n"
    "0.5499, -0.0017, 0.0774\r\n"
    "0.6335, -0.0238, -0.1142\r\n"
    "0.9042, 0.2488, 0.0061\r\n"
    "0.9538, 0.2820, 0.0295\r\n"
    "1.0048, 0.2353, 0.0295\r\n"
    "1.0785, 0.1678, -0.0123\r\n"
    "1.1791, 0.0584, 0.0246\r\n"
    "1.2472, 0.0621, -0.0847\r\n"
    "1.3648, 0.1653, -0.0160\r\n"
    "1.5235, 0.3225, 0.0098\r\n"
    "1.5901, 0.3139, 0.0823\r\n"
    "1.8163, 0.0042, 0.0970";
// key 64, fade curve
const char kFade64[] =
    "52\n"
    "0.0000, 0.0, 0.0\r\n"
    "0.0043, 1.0, 0.0\r\n"
    "0.0397, 1.0, 0.0\r\n"
    "0.0567, 0.0, 0.0\r\n"
    "0.1970, 0.0, 0.0\r\n"
    "0.2168, 1.0, 0.0\r\n"
    "0.3019, 1.0, 0.0\r\n"
    "0.3203, 0.0, 0.0\r\n"
    "0.3586, 0.0, 0.0\r\n"
    "0.3784, 1.0, 0.0\r\n"
    "0.4337, 1.0, 0.0\r\n"
    "0.4478, 0.0, 0.0\r\n"
    "0.5244, 0.0, 0.0\r\n"
    "0.5414, 1.0, 0.0\r\n"
    "0.9028, 1.0, 0.0\r\n"
    "0.9226, 0.0, 0.0\r\n"
    "0.9609, 0.0, 0.0\r\n"
    "0.9722, 0.8, 0.0\r\n"
    "0.9765, 0.9, 0.0\r\n"
    "0.9991, 0.0, 0.0\r\n"
    "1.0587, 0.0, 0.0\r\n"
    "1.0743, 0.9, 0.0\r\n"
    "1.0856, 0.9, 0.0\r\n"
    "1.1139, 0.0, 0.0\r\n"
    "1.1621, 0.0, 0.0\r\n"
    "1.1735, 0.9, 0.0\r\n"
    "1.2613, 0.9, 0.0\r\n"
    "1.2826, 0.0, 0.0\r\n"
    "1.3308, 0.0, 0.0\r\n"
    "1.3435, 0.9, 0.0\r\n"
    "1.3535, 0.9, 0.0\r\n"
    "1.3747, 0.0, 0.0\r\n"
    "1.4158, 0.0, 0.0\r\n"
    "1.4243, 0.7, 0.0\r\n"
    "1.4456, 0.0, 0.0\r\n"
    "1.5037, 0.0, 0.0\r\n"
    "1.5179, 0.9, 0.0\r\n"
    "1.5972, 0.9, 0.0\r\n"
    "1.6171, 0.0, 0.0\r\n"
    "1.6511, 0.0, 0.0\r\n"
    "1.6596, 0.9, 0.0\r\n"
    "1.6738, 0.9, 0.0\r\n"
    "1.6808, 0.8, 0.0\r\n"
    "1.6950, 0.0, 0.0\r\n"
    "1.7319, 0.0, 0.0\r\n"
    "1.7432, 0.9, 0.0\r\n"
    "1.7545, 0.9, 0.0\r\n"
    "1.7659, 0.8, 0.0\r\n"
    "1.7800, 0.0, 0.0\r\n"
    "1.8027, 0.9, 0.0\r\n"
    "1.8163, 0.9, 0.0";

// The parameter table: five public records, the "Content" text and three text entries per key
// whose ids are built once ("Pos_000", "Fade000", "Name000" .. "Name127").
const kxParameterInfo* buildTable() {
    // Both arrays are static because the returned table and its id pointers are used for the rest
    // of the program.
    static kxParameterInfo table[Scratcher::kParameterCount];
    static char ids[Scratcher::kKeys * 3][8];
    table[Scratcher::kLevel] = {Scratcher::kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0, {0, 0}};
    table[Scratcher::kStart] = {Scratcher::kStart, "Start", 0, 0.0f, "Start", &kPercent, nullptr, 0, {0, 0}};
    table[Scratcher::kSpeed] = {Scratcher::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 0, {0, 0}};
    table[Scratcher::kPitch] = {Scratcher::kPitch, "Pitch", 0, 0.5f, "Pitch", &kPitchType, nullptr, 0, {0, 0}};
    table[Scratcher::kVelPitch] = {Scratcher::kVelPitch, "VelPitch", 0, 0.5f, "Velocity To Pitch", &kPercent,
                                   nullptr, 0, {0, 0}};
    table[Scratcher::kContent] = {Scratcher::kContent, "Content", kText, 0.0f, nullptr, nullptr, nullptr,
                                  kxParamInternal, {0, 0}};
    static const char* const kFormats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};
    for (int i = 0; i < Scratcher::kKeys * 3; ++i) {
        // Seven characters and the closing zero fill the 8 bytes exactly. For i = 181 this writes
        // "Fade060" and the record gets id 6 + 181 = 187, which is fadeEntry(60); the format order
        // has to match the entry functions.
        std::snprintf(ids[i], sizeof ids[i], kFormats[i % 3], i / 3);
        table[Scratcher::kFirstSlot + i] = {Scratcher::kFirstSlot + i, ids[i], kText, 0.0f, nullptr, nullptr,
                                            nullptr, kxParamInternal, {0, 0}};
    }
    return table;
}

} // namespace

const kxParameterInfo* const Scratcher::kParameters = buildTable();

Scratcher::Scratcher(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule<Scratcher, kxDSP>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    int size = 0;
    // The patch is asked for its content so that content_ is bound before a sample can be loaded;
    // without a parent the binding is skipped.
    if (parent)
        if (const void* p = parent->getData(ZxPatch::kCodePatch, &size))
            content_.bind(static_cast<ZxPatch*>(const_cast<void*>(p))->content());
    const struct {
        int key;
        const char* position;
        const char* fade;
        const char* name;
    } builtIn[3] = {{60, kPos60, kFade60, "Scratch 1"}, {62, kPos62, kFade62, "Scratch 2"}, {64, kPos64, kFade64, "Scratch 1"}};
    // The built-in curves take the same path as curves from outside, so they are parsed and
    // published alike. Size 0 marks the texts as zero-terminated.
    for (const auto& b : builtIn) {
        setData(uint32_t(positionEntry(b.key)), b.position, 0);
        setData(uint32_t(fadeEntry(b.key)), b.fade, 0);
        setData(uint32_t(nameEntry(b.key)), b.name, 0);
    }
}

// Deletes curves without looking at the call count or playing_, so no audio call may be running or
// start any more.
Scratcher::~Scratcher() {
    for (auto& key : curves_)
        for (auto& c : key)
            delete c.exchange(nullptr);
    for (const Retired& r : retired_)
        delete r.curve;
}

bool Scratcher::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    // A missing, zero or non-finite rate falls back to 44100, which keeps every factor derived
    // from it finite.
    invSampleRate_ = 1.0f / (rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f);
    gainCoef_ = dcCoef_ = kSmoothing * invSampleRate_;
    applyTempo();
    beatsPerSecond_ = tempoBeatsPerSecond_.load(std::memory_order_relaxed);
    secondsPerBeat_ = 1.0f / beatsPerSecond_;
    gain_ = noteGain_ = 0.0f;
    bendFactor_ = 1.0f; // at rest until the patch sends its pitch state
    bandLeft_ = lowLeft_ = bandRight_ = lowRight_ = dcLeft_ = dcRight_ = 0.0f;
    // Dropping the active curves stops a running scratch until the next note. Clearing playing_ as
    // well lets freeRetired delete replaced curves that the scratch was holding.
    activePos_ = activeFade_ = nullptr;
    playing_[0].store(nullptr);
    playing_[1].store(nullptr);
    applyAllParameters();
    return true;
}

// Stores beats per second for the audio thread to pick up at its next block. An unusable tempo
// leaves the previous value, at first 2 (120 BPM). The lower clamp of 1 BPM keeps the value above
// zero, because process divides by it.
void Scratcher::applyTempo() {
    const double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
    if (std::isfinite(tempo) && tempo > 0.0)
        tempoBeatsPerSecond_.store(float(std::clamp(tempo, 1.0, 1000.0) / 60.0), std::memory_order_relaxed);
}

void Scratcher::hostInfoChanged(unsigned changeMask, double value) {
    kxDSP::hostInfoChanged(changeMask, value);
    // The mask and the value are not looked at: the tempo is read again from the stream info on
    // every change.
    applyTempo();
}

// A non-finite value is dropped and the last good setting stays, since a NaN would pass through
// the clamp into the playing factors.
void Scratcher::applyParameter(int index, float x) {
    if (!std::isfinite(x))
        return;
    x = std::clamp(x, 0.0f, 1.0f);
    switch (index) {
    case kLevel:
        // The default 0.5 gives 4 * 0.25 = 1, unity gain.
        levelGain_ = 4.0f * x * x;
        break;
    case kStart:
        startFraction_ = x;
        break;
    case kSpeed:
    case kPitch: {
        // Speed and pitch share a case because pitchPerSpeed_ needs both, whichever of them
        // changed. A curve run d times faster moves the record d times further per frame; dividing
        // by d cancels that, so Speed alters how long the scratch lasts and not its pitch. Pitch
        // at 1.0 gives 16^0.5 = 4, two octaves up.
        const float d = std::pow(8.0f, appliedValue(kSpeed) - 0.5f);
        const float e = std::pow(16.0f, appliedValue(kPitch) - 0.5f);
        speedStep_ = d * invSampleRate_;
        pitchPerSpeed_ = e / d;
        break;
    }
    case kVelPitch:
        // At x = 1, velocity 96 lies 32 steps above the neutral 64 and plays an octave higher.
        // noteOn reads this factor, so a change is heard from the next note on.
        velPitch_ = x * kVelocityPitch;
        break;
    default:
        break;
    }
}

// ---- curves ----

const ScratchCurve* Scratcher::curve(int key, int which) const {
    return key >= 0 && key < kKeys && (which == 0 || which == 1) ? curves_[key][which].load() : nullptr;
}

// Deletes each replaced curve that the audio thread can no longer reach and keeps the others for a
// later call. playing_ changes only with a new note or in prepare, so a scratch that has faded out
// still holds its curves until then.
void Scratcher::freeRetired() {
    // The playing curves are read after the call count: a note that took the curve in the call
    // the stamp waited for has published it by then.
    std::erase_if(retired_, [this](const Retired& r) {
        if (!audioCalls_.passed(r.stamp) || r.curve == playing_[0].load() || r.curve == playing_[1].load())
            return false;
        delete r.curve;
        return true;
    });
}

void Scratcher::replaceCurve(int key, int which, std::unique_ptr<ScratchCurve> curve) {
    // The swap has to come before the stamp: a call that starts after the stamp can only load the
    // new curve, so waiting for the calls up to the stamp covers everyone who may have loaded the
    // old one.
    if (ScratchCurve* old = curves_[key][which].exchange(curve.release()))
        retired_.push_back({old, audioCalls_.stamp()});
    freeRetired();
}

// Sorts codes into the sample, the three text entries per key and the curve hand-over; the rest
// goes to the base class. Code 187 gives entry 181, so key 60 with remainder 1, its fade curve. A
// text that does not parse returns false and leaves the key's curve as it was.
bool Scratcher::setData(uint32_t code, const void* data, int size) {
    const int64_t entry = int64_t(code) - kFirstSlot; // codes are unsigned: no overflow
    if (code == kContent) {
        // Empty data is accepted but changes nothing, so the loaded sample stays.
        if (data && size > 0) {
            SamplePlayerContent::LoadOptions options;
            options.beatAnalysis = options.pitchAnalysis = false;
            content_.load(static_cast<const char*>(data), size, options);
        }
        return true;
    }
    if (code < uint32_t(kParameterCount) && entry >= 0) {
        const int key = int(entry / 3);
        if (entry % 3 == 2) {
            const char* text = static_cast<const char*>(data);
            // A size of 0 or less means a zero-terminated string; otherwise the name ends at its
            // first zero or at size. Null clears the name.
            const size_t length = !text ? 0 : size <= 0 ? std::strlen(text) : strnlen(text, size_t(size));
            names_[key].assign(text ? text : "", length);
            return true;
        }
        auto curve = ScratchCurve::parse(static_cast<const char*>(data), size);
        if (!curve)
            return false;
        replaceCurve(key, int(entry % 3), std::move(curve));
        return true;
    }
    if (code == kCurveHandOver) {
        // {int32 key, int32 which, curve layout}: the layout is copied; the caller keeps its array.
        struct HandOver {
            int32_t key, which;
            const void* layout;
        } h{};
        if (!data || size < int(sizeof h))
            return false;
        // Copied out because the caller's bytes need not be aligned for a struct that holds a
        // pointer.
        std::memcpy(&h, data, sizeof h);
        if (h.key < 0 || h.key >= kKeys || (h.which != 0 && h.which != 1))
            return false;
        auto curve = ScratchCurve::fromLayout(h.layout);
        if (!curve)
            return false;
        replaceCurve(h.key, h.which, std::move(curve));
        return true;
    }
    return kxDSP::setData(code, data, size);
}

// The answers point into this object, its curves or the sample, and the caller must not free them.
// A curve's text lasts only until the next curve text is asked for, because they share
// textAnswer_.
const void* Scratcher::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    const int64_t entry = int64_t(code) - kFirstSlot; // codes are unsigned: no overflow
    if (code == kContent) {
        const Sample* s = content_.sample();
        if (!s || !s->name)
            return nullptr;
        *size = int(std::strlen(s->name)) + 1;
        // The size given for the sample's name counts the closing zero, while the sizes for
        // scratch names and curve texts below do not.
        return s->name;
    }
    if (code < uint32_t(kParameterCount) && entry >= 0) {
        const int key = int(entry / 3);
        if (entry % 3 == 2) {
            *size = int(names_[key].size());
            return names_[key].c_str();
        }
        // The pointer can be used without a stamp because curves are deleted only on the main
        // thread, where this runs.
        const ScratchCurve* c = curves_[key][entry % 3].load();
        if (!c)
            return nullptr;
        textAnswer_ = c->text();
        *size = int(textAnswer_.size());
        return textAnswer_.c_str();
    }
    // Fills a table of layout pointers, null where a key has no curve. They belong to the curves,
    // so a pointer is good only until its curve has been replaced and freed.
    if (code == kCurvesCode) {
        for (int k = 0; k < kKeys; ++k)
            for (int w = 0; w < 2; ++w) {
                const ScratchCurve* c = curves_[k][w].load();
                curveAnswer_[k][w] = c ? c->layout() : nullptr;
            }
        *size = int(sizeof curveAnswer_);
        return curveAnswer_;
    }
    return kxDSP::getData(code, size);
}

void Scratcher::idle() {
    ZxModule<Scratcher, kxDSP>::idle();
    content_.sweep();
    // A curve replaced while its scratch was playing cannot go in replaceCurve itself, so it is
    // tried again here.
    freeRetired();
}

// ---- audio ----

void Scratcher::noteOn(int key, int velocity, float semitones, float gain) {
    const Sample* s = content_.sample();
    if (!s || key < 0 || key >= kKeys)
        return;
    const ScratchCurve* pos = curves_[key][0].load();
    const ScratchCurve* fade = curves_[key][1].load();
    if (!pos || !fade)
        return;
    activePos_ = pos;
    activeFade_ = fade;
    // Has to happen before the audio call ends, because from then on only playing_ keeps
    // freeRetired from deleting these curves.
    playing_[0].store(pos);
    playing_[1].store(fade);
    activeSample_ = s;
    // Starting from 0 makes a curve's first value a move away from the start point: 0.0011 beats
    // at 22050 frames per beat is about 24 frames.
    lastPos_ = 0.0f;
    posSegment_ = fadeSegment_ = 0;
    curveTime_ = 0.0f;
    rate_ = std::exp(float(velocity - 64) * velPitch_ + std::clamp(semitones, -96.0f, 96.0f) * kSemitone) * s->rate;
    // With Start at 100% this lies past the last frame, and the sample is heard only once the
    // curve pulls the record back.
    position_ = double(s->frames) * startFraction_;
    // A gain of 1 becomes 0.5, also the value used when the gain is not finite.
    noteGain_ = std::isfinite(gain) ? 0.5f * std::clamp(gain, 0.0f, 4.0f) : 0.5f;
}

// Returns whether the message was used. Any note-off releases the scratch without comparing keys,
// since only one can play; it sets noteGain_ to 0 and process fades gain_ out.
bool Scratcher::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    const AudioCallCounter::Scope call(audioCalls_);
    takeParameters();
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
    case kEventExtendedNote: {
        ZxExtendedNoteEvent e;
        // The short event fills only the front of e, which is why pitchOffset is read for the
        // extended type alone.
        std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
        if ((e.velocity & 0x7F) == 0) {
            noteGain_ = 0.0f;
            return true;
        }
        const float fine = type == kEventExtendedNote && std::isfinite(e.pitchOffset) ? e.pitchOffset : 0.0f;
        noteOn(e.note, e.velocity & 0x7F, float(e.transpose) + fine, e.gain);
        return true;
    }
    case 0x90:
        if (m[2] & 0x7F) {
            noteOn(m[1] & 0x7F, m[2] & 0x7F, 0.0f, 1.0f);
            return true;
        }
        [[fallthrough]];
    case 0x80:
        noteGain_ = 0.0f;
        return true;
    case kEventTuning: {
        ZxTuningEvent e;
        std::memcpy(&e, m, sizeof e);
        // The wheel's full travel is one octave: wheel 1 with no tuning offset gives 2. process
        // reads the factor at each block, so it also bends a scratch that is already playing.
        if (std::isfinite(e.wheel) && std::isfinite(e.tuningOffset))
            bendFactor_ = std::exp2(std::clamp(e.tuningOffset, -96.0f, 96.0f) / 12.0f + std::clamp(e.wheel, -1.0f, 1.0f));
        return true;
    }
    case 0xB0:
        if ((m[1] & 0x7F) == 120 || (m[1] & 0x7F) == 123)
            noteGain_ = 0.0f;
        return true;
    default:
        return false;
    }
}

void Scratcher::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    const AudioCallCounter::Scope call(audioCalls_);
    takeParameters();
    beatsPerSecond_ = tempoBeatsPerSecond_.load(std::memory_order_relaxed);
    secondsPerBeat_ = 1.0f / beatsPerSecond_;
    // Tells the release list whether a replaced sample is still heard, counting both the note's
    // level and the remaining fade.
    content_.collect([this](const Sample* s) { return s == activeSample_ && gain_ + noteGain_ >= 1e-6f; });
    // Uses the same limit as the test above, so a sample given up there is not read below.
    // activeSample_ may keep its old address until the next note sets it.
    if (noteGain_ + gain_ < 1e-6f || !activePos_ || !activeFade_ || !activeSample_) {
        gain_ = 0.0f;
        if (status && !(*status & orbPlugin::kStatusInputSilent))
            *status |= orbPlugin::kStatusOutputSilent;
        return;
    }
    if (status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    const Sample* s = activeSample_;
    const SamplePlayerContent::Frames data = SamplePlayerContent::playableFrames(s);
    const int channels = std::max(s->channels, 1);
    const double last = double(s->frames) - 1.0;
    const float fileRate = s->rate;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float target = noteGain_ * levelGain_;
    const float curveStep = speedStep_ * beatsPerSecond_;
    // Sample frames per beat of record movement. With a 44100 Hz sample at 120 BPM and neutral
    // settings this is 44100 * 0.5 = 22050, and a curve that rises one beat per beat then plays at
    // normal speed.
    const float framesPerBeat = pitchPerSpeed_ * rate_ * bendFactor_ * secondsPerBeat_;
    for (int i = 0; i < frames; ++i) {
        curveTime_ += curveStep;
        const float dp = activePos_->positionDelta(curveTime_, posSegment_, lastPos_);
        // The crossfader's gain is 0..1, whatever a curve (or its bows) says.
        const float f = std::clamp(activeFade_->fadeValue(curveTime_, fadeSegment_), 0.0f, 1.0f);
        const float step = framesPerBeat * dp;
        position_ += double(step);
        if (!std::isfinite(position_))
            position_ = -1.0; // a hostile curve: the record leaves the sample
        // The filter opens with the record's speed in either direction. At equal rates, half speed
        // gives 0.5 and normal speed or faster gives 1.
        const float coef = std::min(1.0f, std::fabs(step) * fileRate * invSampleRate_);
        float x[2] = {0.0f, 0.0f};
        if (position_ >= 0.0 && position_ < last) {
            // position_ is below last, the index of the final frame, so frame k + 1 exists for the
            // interpolation. A sample of one frame has last = 0 and stays silent.
            const int k = int(position_);
            const float u = float(position_ - k);
            for (int c = 0; c < std::min(channels, 2); ++c) {
                const size_t a = size_t(k) * size_t(channels) + size_t(c), b = a + size_t(channels);
                const float va = data.floats ? data.floats[a] : float(data.int16[a]) * (1.0f / 32768.0f);
                const float vb = data.floats ? data.floats[b] : float(data.int16[b]) * (1.0f / 32768.0f);
                x[c] = va + u * (vb - va);
            }
            if (channels == 1)
                x[1] = x[0];
            if (!data.floats && !data.int16)
                x[0] = x[1] = 0.0f;
        }
        // A two-pole low-pass per channel. With coef 1 the band state becomes x - low and the low
        // state then x, so the sound passes unchanged; with coef 0 both states stand still.
        bandLeft_ += coef * (x[0] + kGuard - bandLeft_ - lowLeft_);
        lowLeft_ += coef * bandLeft_;
        bandRight_ += coef * (x[1] + kGuard - bandRight_ - lowRight_);
        lowRight_ += coef * bandRight_;
        // Subtracts a slow average of the signal, so the level held by a stopped record dies away
        // instead of staying as an offset.
        const float yl = lowLeft_ - dcLeft_;
        dcLeft_ += dcCoef_ * yl;
        const float yr = lowRight_ - dcRight_;
        dcRight_ += dcCoef_ * yr;
        gain_ += (target * f - gain_) * gainCoef_;
        if (std::fabs(gain_) < kFlush)
            gain_ = 0.0f;
        if (std::fabs(bandLeft_) < kFlush)
            bandLeft_ = 0.0f;
        if (std::fabs(bandRight_) < kFlush)
            bandRight_ = 0.0f;
        outL[i] += yl * gain_;
        outR[i] += yr * gain_;
    }
    // A non-finite value would feed back through these states for good, so one bad block clears
    // them all.
    if (!std::isfinite(gain_ + lowLeft_ + lowRight_ + bandLeft_ + bandRight_ + dcLeft_ + dcRight_))
        gain_ = bandLeft_ = lowLeft_ = bandRight_ = lowRight_ = dcLeft_ = dcRight_ = 0.0f;
}

} // namespace Orb::Zx
