/*
 * Loads a file path into one of two owned players and starts or stops that player from the audio
 * callback. A path arrives through setData, which first requests a stop, loads the file if it
 * differs from the last one loaded, then requests play. Those requests are atomic flags that
 * process compares with the playing state at each block, turning a difference into note messages
 * for the players. Parameter changes go through setParameter to both players, so either one is
 * ready whichever kind of file comes next. prepare has to run before process, since it prepares
 * the players and sets the ducking speed for the sample rate.
 */
#include "engine/instruments/live/Preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr int32_t kText = int32_t(orb::fourCC("text"));
constexpr float kDuckFloor = 1e-6f; // -120 dB

const kxParameterTypeString kPlayType("Stop|Play");
const kxParameterTypeInt kPitchType("%+d", "Semi", -12, 24);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeInt kOutputType("%d", "", 1, 31);

// A REX loop: the path ends in one of these, in exactly this case, after at least one character.
bool isRexPath(const std::string& path) {
    static const char* const kEndings[] = {".rex", ".REX", ".rx2", ".RX2"};
    // Also keeps size() - 4 below from wrapping around on short strings.
    if (path.size() <= 4)
        return false;
    // The match is by exact case: "loop.rx2" is a REX loop, while "loop.Rx2" goes to the
    // stretcher.
    for (const char* e : kEndings)
        if (path.compare(path.size() - 4, 4, e) == 0)
            return true;
    return false;
}

} // namespace

// Rows follow the order of the Parameter enum. Content has to stay last, because the public count
// of 6 covers the first six rows.
const kxParameterInfo Preview::kParameters[kParameterCount] = {
    {kPlay, "Play", 0, 0.0f, "Play", &kPlayType, nullptr, 0, {0, 0}},
    {kPitch, "Pitch", 0, 0.5f, "Pitch", &kPitchType, nullptr, 0, {0, 0}},
    {kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0, {0, 0}},
    {kSync, "Sync", 0, 1.0f, "Sync", &kxOnOffType, nullptr, 0, {0, 0}},
    {kDuck, "Duck", 0, 0.0f, "Duck", &kxOnOffType, nullptr, 0, {0, 0}},
    {kOutput, "Out", 0, 0.0f, "Output", &kOutputType, nullptr, 0, {0, 0}},
    {kContent, "Content", kText, 0.0f, nullptr, nullptr, nullptr, kxParamInternal, {0, 0}},
};

Preview::Preview(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule<Preview, kxDSP>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    int size = 0;
    // Without a parent, or when it gives no patch, streamManager_ stays null and process renders
    // into the module's own outputs.
    if (parent)
        if (const void* p = parent->getData(ZxPatch::kCodePatch, &size)) {
            auto* patch = static_cast<ZxPatch*>(const_cast<void*>(p));
            streamManager_ = patch->streamManager();
            contentStore_ = patch->content();
        }
    stretcher_ = std::make_unique<Stretcher>(parent, streamInfo);
    slicePlayer_ = std::make_unique<SlicePlayer>(parent, streamInfo);
    stretcher_->setPreviewLoad(true);
    slicePlayer_->setPreviewLoad(true);
}

// Defined here rather than in the header, where Stretcher and SlicePlayer are only forward
// declared: unique_ptr needs the complete types to delete them.
Preview::~Preview() = default;

bool Preview::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    stretcher_->prepare(info);
    slicePlayer_->prepare(info);
    playRequest_.store(false);
    playing_.store(false);
    restart_.store(false);
    duckGain_ = 1.0f;
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    // Per-sample step of a one-pole fade with a time constant of 1/32 s, about 31 ms, at any rate.
    // At 44100 Hz it is about 0.00073. A missing or non-finite rate falls back to 44100.
    duckCoef_ = 32.0f / (rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f);
    // Cleared before the loop below re-applies the values, otherwise a stored Play of 1 would
    // start the audition again.
    values[kPlay] = 0.0f;
    for (int i = 0; i < kPublicParameters; ++i)
        setParameter(i, values[i]);
    return true;
}

void Preview::setParameter(int index, float value) {
    ZxModule<Preview, kxDSP>::setParameter(index, value);
    // The effect is taken from the stored values[index], not from the argument. NaN and the
    // internal Content parameter have no effect here.
    if (index >= 0 && index < kPublicParameters && !std::isnan(value))
        applyParameter(index, values[index]);
}

void Preview::applyParameter(int index, float x) {
    switch (index) {
    case kPlay:
        playRequest_.store(x >= 0.5f);
        // An explicit play or stop overrides a start still pending in audition, which tests this
        // flag once the load is done.
        startAfterLoad_ = false;
        break;
    case kPitch:
        // Maps the parameter onto the middle half of the players' range: 0, 0.5 and 1 become 0.25,
        // 0.5 and 0.75.
        stretcher_->setParameter(Stretcher::kPitch, x / 2.0f + 0.25f);
        slicePlayer_->setParameter(SlicePlayer::kPitch, x / 2.0f + 0.25f);
        break;
    case kLevel:
        stretcher_->setParameter(Stretcher::kLevel, x);
        slicePlayer_->setParameter(SlicePlayer::kLevel, x);
        break;
    case kSync: {
        const bool on = x >= 0.5f;
        sync_.store(on);
        stretcher_->setParameter(Stretcher::kTempoSync, on ? 1.0f : 0.0f);
        stretcher_->setParameter(Stretcher::kMode, on ? 0.0f : 1.0f);
        slicePlayer_->setParameter(SlicePlayer::kPreviewInSync, on ? 1.0f : 0.0f);
        break;
    }
    case kDuck:
        duck_.store(x >= 0.5f);
        break;
    case kOutput:
        // Rounds to the nearest bus, so 0.5 gives 15.5 and then bus 16. The clamp keeps the index
        // within 0 to 31.
        outputBus_.store(std::clamp(int32_t(std::lround(x * 31.0f)), 0, 31));
        break;
    default:
        break;
    }
}

void Preview::hostInfoChanged(unsigned changeMask, double value) {
    kxDSP::hostInfoChanged(changeMask, value);
    stretcher_->hostInfoChanged(changeMask, value);
    slicePlayer_->hostInfoChanged(changeMask, value);
}

// ---- messages ----

void Preview::requestPlay() {
    // Set before the play request: process reads the request first, so a block that sees the new
    // request also sees the restart.
    restart_.store(true);
    setParameter(kPlay, 1.0f); // clears startAfterLoad and requests play
}

bool Preview::audition(const char* text, int size) {
    if (!text || size < 1)
        return false;
    // The text may lack a terminator within size, so the length is bounded by it.
    const std::string path(text, strnlen(text, size_t(size)));
    if (path.empty())
        return false;
    // Stop: the audio thread ends what plays (a failed load leaves it stopped).
    restart_.store(false);
    setParameter(kPlay, 0.0f);
    const bool rex = isRexPath(path);
    // Has to follow the stop above, because applying Play clears this flag.
    startAfterLoad_ = true;
    if (path != path_) {
        const int textSize = int(path.size()) + 1;
        if (rex) {
            if (!slicePlayer_->setData(SlicePlayer::kContent, path.c_str(), textSize))
                return false;
            slicePlayer_->setParameter(SlicePlayer::kUseRootNote, 1.0f);
        } else if (!stretcher_->setData(Stretcher::kContent, path.c_str(), textSize)) {
            return false;
        }
        // Remembered only once loaded: a failed file given again is tried again.
        path_ = path;
    }
    // Switched only after a successful load, so until then process and getData keep addressing the
    // previous player. The same path given again skips the load and just replays.
    isRex_.store(rex);
    if (startAfterLoad_)
        requestPlay();
    return true;
}

bool Preview::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kContent:
        return audition(static_cast<const char*>(data), size);
    case kUnsharedCode:
        stretcher_->setRegisterContent(false);
        return true;
    case kOwnOutputsCode:
        // Nothing in this class clears the flag again, so the choice holds for the life of the
        // module.
        ownOutputs_.store(true);
        return true;
    default:
        return false;
    }
}

const void* Preview::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    const bool rex = isRex_.load();
    switch (code) {
    case ZxPatch::kCodePatch:
        // The players ask for the patch through their parent; a caller asking the Preview gets
        // the same answer.
        return dspParent ? dspParent->getData(code, size) : nullptr;
    case kInfoCode:
        return rex ? slicePlayer_->getData(SlicePlayer::kContentInfo, size)
                   : stretcher_->getData(Stretcher::kContentInfo, size);
    // The slice player counts as sounding while lastSlice is 0 or more, the stretcher while
    // playPosition is 0 or more. A view block smaller than its struct is not read and answers 0.
    // The byte lives in a member so the returned pointer stays valid; the next query overwrites
    // it.
    case kPlayingCode: {
        int n = 0;
        bool sounding = false;
        if (rex) {
            if (const void* v = slicePlayer_->getData(SlicePlayer::kViewCode, &n); v && n >= int(sizeof(SliceView)))
                sounding = std::atomic_ref<int32_t>(const_cast<SliceView*>(static_cast<const SliceView*>(v))->lastSlice)
                               .load(std::memory_order_relaxed) >= 0;
        } else if (const void* v = stretcher_->getData(Stretcher::kViewData, &n); v && n >= int(sizeof(StretcherView))) {
            sounding = std::atomic_ref<double>(const_cast<StretcherView*>(static_cast<const StretcherView*>(v))->playPosition)
                           .load(std::memory_order_relaxed) >= 0.0;
        }
        playingAnswer_ = sounding ? 1 : 0;
        *size = 1;
        return &playingAnswer_;
    }
    default:
        return nullptr;
    }
}

void Preview::idle() {
    stretcher_->idle();
    slicePlayer_->idle();
    ZxModule<Preview, kxDSP>::idle();
}

// ---- audio ----

void Preview::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0 || offset < 0)
        return;
    // The bar this block lies in; with the transport stopped (or no usable bar length) every
    // block counts as a new bar, so a start never waits.
    int64_t bar = lastBar_ + 1;
    if (streamInfo && streamInfo->isPlaying()) {
        const double length = streamInfo->getBarLength();
        // A zero bar length gives infinity or NaN here, which the next test rejects. Its 1e15
        // limit keeps the cast to int64_t in range.
        const double b = (streamInfo->getSongPosition() - streamInfo->getPositionOffset()) / length;
        if (length > 0.0 && std::isfinite(b) && std::fabs(b) < 1e15)
            bar = int64_t(b);
    }
    const bool request = playRequest_.load();
    const bool rex = isRex_.load();
    const bool restart = request && restart_.load();
    // A stop takes effect in this block, while a start with Sync on waits until the bar number
    // changes. The restart flag covers a stop and a start that both arrive between two blocks:
    // request and playing_ are then both true and would show no difference.
    if ((request != playing_.load() || restart) && (!sync_.load() || !request || bar != lastBar_)) {
        playing_.store(request);
        if (restart)
            restart_.store(false);
        // Both players get their note-off, since isRex_ may have changed since the last start and
        // the sounding player may be the other one.
        const uint8_t stopSlices[3] = {0x80, uint8_t(kRexKey), 64};
        const uint8_t stopFile[3] = {0x80, uint8_t(kFileKey), 64};
        slicePlayer_->handleMidi(stopSlices);
        stretcher_->handleMidi(stopFile);
        if (request) {
            ZxNoteEvent note;
            note.note = uint8_t(rex ? kRexKey : kFileKey);
            note.velocity = 100;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&note);
            if (rex)
                slicePlayer_->handleMidi(bytes);
            else
                stretcher_->handleMidi(bytes);
        }
    }
    lastBar_ = bar;

    // Ducking: what the patch mixed into these buffers so far follows the gain.
    if (!duck_.load()) {
        duckGain_ = 1.0f;
    } else if (outputs && (playing_.load() || duckGain_ < 1.0f)) {
        // Runs before the players render, so the audition itself is not ducked when it shares
        // these buffers. After a stop the gain glides back up to 1.
        const float target = playing_.load() ? kDuckFloor : 1.0f;
        float g = duckGain_;
        float* left = outputs[0] ? outputs[0] + offset : nullptr;
        float* right = outputs[1] ? outputs[1] + offset : nullptr;
        for (int i = 0; i < frames; ++i) {
            g += (target - g) * duckCoef_;
            if (left)
                left[i] *= g;
            if (right)
                right[i] *= g;
        }
        // The glide only approaches 1, so above 0.99 (a step of under 0.1 dB) it snaps there,
        // which ends the per-sample work in later blocks.
        duckGain_ = target == 1.0f && g > 0.99f ? 1.0f : g;
    }

    // The players: into the module's outputs, or into the chosen bus.
    float** bus = nullptr;
    if (!ownOutputs_.load() && streamManager_)
        bus = streamManager_->busBuffers(outputBus_.load(), 2);
    // Starts as silent so that a cleared bit shows a player sounded. The caller's status is
    // updated only when rendering into the module's outputs; audio sent to a bus leaves it
    // untouched.
    unsigned local = orbPlugin::kStatusOutputSilent;
    if (bus && bus[0] && bus[1]) {
        stretcher_->process(const_cast<const float**>(bus), bus, frames, &local, offset);
        slicePlayer_->process(const_cast<const float**>(bus), bus, frames, &local, offset);
    } else if (outputs && outputs[0] && outputs[1]) {
        stretcher_->process(inputs, outputs, frames, &local, offset);
        slicePlayer_->process(inputs, outputs, frames, &local, offset);
        // The patch passes on what a part reports as sounding.
        if (status && !(local & orbPlugin::kStatusOutputSilent))
            *status &= ~orbPlugin::kStatusOutputSilent;
    }
}

} // namespace Orb::Zx
