/*
 * Turns held keys and drawbar levels into one integer weight per wheel, mixes the weighted loops
 * into a ring, and reads that ring with linear interpolation at a rate set by the bend and the
 * file. The main thread publishes a loaded file through loaded_; process picks it up, rebuilds
 * stale weights, renders just enough wheel samples and then reads them out. weights_ are targets,
 * while contacts_ glide towards them and are what is mixed. prepare has to run first, because it
 * allocates the ring and process returns early without one.
 */
#include "engine/instruments/keyboards/TonewheelOrgan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

namespace {

constexpr uint32_t kCodePatch = 0x5A787070; // 'Zxpp'
constexpr float kWordScale = 1e-9f;         // mix units to output
constexpr float kClickSeconds = 0.003f;     // the click's decay time constant
constexpr float kClickScale = 0.15f;        // a click at "KeyClick" 1 peaks near 0.3
// 24 + 12 * 8 - 1 = 119, the last wheel of the top octave.
constexpr int kHighestNote = TonewheelLayout::kLowestNote + 12 * TonewheelLayout::kOctaves - 1;

const kxParameterTypeInt kDrawbarType("%d", nullptr, 0, 8);
const kxParameterTypePercent kLeakageType("%.0f", "%", 0.0f, 100.0f);

#define ORGAN_DRAWBAR(i, id, name, def) \
    kxParameterInfo { i, id, 0, def, name, &kDrawbarType, nullptr, 0, {0, 0} }

} // namespace

const kxParameterInfo TonewheelOrgan::kParameters[kParameterCount] = {
    ORGAN_DRAWBAR(kDrawbar1, "Drawbar1", "16'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar2, "Drawbar2", "5 1/3'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar3, "Drawbar3", "8'", 1.0f),
    ORGAN_DRAWBAR(kDrawbar4, "Drawbar4", "4'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar5, "Drawbar5", "2 2/3'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar6, "Drawbar6", "2'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar7, "Drawbar7", "1 3/5'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar8, "Drawbar8", "1 1/3'", 0.0f),
    ORGAN_DRAWBAR(kDrawbar9, "Drawbar9", "1'", 0.0f),
    {kLeakage, "Leakage", 0, 0.0f, "Leakage", &kLeakageType, nullptr, 0, {0, 0}},
    {kKeyClick, "KeyClick", 0, 0.0f, "Key Click", &kxOnOffType, nullptr, 0, {0, 0}},
    {kContent, "Content", int32_t(orb::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, kxParamInternal, {0, 0}},
};

// Without a parent, or when the parent has no patch to give, store_ stays null and setData refuses
// each path, so the generator remains silent.
TonewheelOrgan::TonewheelOrgan(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<TonewheelOrgan, kxDSP>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    int size = 0;
    if (const void* patch = parent ? parent->getData(kCodePatch, &size) : nullptr)
        store_ = static_cast<ZxPatch*>(const_cast<void*>(patch))->content();
}

// The exchange takes the item out of loaded_ before its hold is given back; released_ then drops
// the replaced files still in its list.
TonewheelOrgan::~TonewheelOrgan() {
    if (ZxContentItem* item = loaded_.exchange(nullptr))
        releaseContentItem(item);
    released_.clear();
}

bool TonewheelOrgan::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    const float sr = this->streamInfo ? this->streamInfo->getSampleRate() : 0.0f;
    sampleRate_ = sr > 0.0f && std::isfinite(sr) ? sr : 44100.0f;
    const int block = this->streamInfo ? this->streamInfo->getBlockSize() : 0;
    // The reader takes at most two ring samples per output sample, so one block never needs more
    // than twice its length (and the render is bounded by the free space as well).
    ringLength_ = 2 * std::clamp(block, 64, 1 << 16) + 16;
    ring_.allocate(ringLength_, 0);
    writeIndex_ = readIndex_ = 0;
    phase_ = held0_ = 0.0f;
    held_.clear();
    heldChange_ = -1;
    clearWeights();
    for (auto& row : contacts_)
        std::fill(std::begin(row), std::end(row), 0);
    std::fill(std::begin(positions_), std::end(positions_), 0);
    clickEnv_ = 0.0f;
    // Factor per output sample: at 44100 Hz, exp(-1 / 132.3) is about 0.9925, so the click falls
    // to 1/e in 3 ms at any sample rate.
    clickDecay_ = std::exp(-1.0f / (kClickSeconds * sampleRate_));
    playing_ = nullptr; // taken again below, with the rate renewed for this stream
    takeData();
    applyAllParameters();
    return true;
}

// Receives normalised values. Drawbar changes reach the wheels through updateWeights, while
// leakage and click are read straight from their members during rendering and need no rebuild.
void TonewheelOrgan::applyParameter(int index, float x) {
    // The drawbars lead the enum, so index also addresses drawbarGain_. A value of 0.5 gives
    // int(4.5) = 4, which is level 280.
    if (index >= kDrawbar1 && index <= kDrawbar9) {
        // The table is a level per setting step (about 3 dB a step), the same for every drawbar.
        drawbarGain_[index] = kDrawbarScale[std::min(int(8.0f * x + 0.5f), 8)];
        // Only marked here: process rebuilds once per block however many drawbars moved.
        weightsStale_ = true;
    } else if (index == kLeakage) {
        // The 0.95 rounds almost everything up: 0 stays 0, a setting of 4 % already gives
        // int(1.03) = 1, and 100 % gives 50.
        leakage_ = int32_t(x * x * 50.0f + 0.95f);
    } else if (index == kKeyClick) {
        keyClick_ = x * x * 0.00012207404f;
    }
}

// ---- data ----

bool TonewheelOrgan::setData(uint32_t code, const void* data, int size) {
    // Loads and checks the file completely before publishing it, so each failure path leaves
    // loaded_ as it was. An item that fails the layout check is released here, because nobody else
    // knows of it yet.
    if (code != kContent)
        return false;
    const char* text = static_cast<const char*>(data);
    // The text need not be zero-terminated within size; strnlen bounds the scan and the string
    // copy below supplies the terminator.
    const size_t length = text && size > 0 ? strnlen(text, size_t(size)) : 0;
    if (length == 0 || !store_)
        return false;
    const std::string path(text, length);
    ZxContentItem* item = store_->load(path.c_str(), true, false);
    if (!item)
        return false;
    TonewheelLayout layout;
    if (!item->data || !readTonewheelLayout(item->data, item->size, &layout)) {
        releaseContentItem(item);
        return false;
    }
    // The exchange publishes the item with release ordering, so the audio thread's acquire load
    // sees its contents complete.
    if (ZxContentItem* previous = loaded_.exchange(item, std::memory_order_acq_rel)) {
        if (previous == item)
            releaseContentItem(item); // the same file again: the store shared it, one hold is enough
        else
            released_.append(previous); // let go once the audio thread reads the new one
    }
    return true;
}

// The returned pointer belongs to the loaded item and is not a copy, so it lasts no longer than
// that item does.
const void* TonewheelOrgan::getData(uint32_t code, int* size) {
    ZxContentItem* item = loaded_.load(std::memory_order_acquire);
    if (code != kContent || !item || !item->name) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // Counts the terminating zero as well.
    if (size)
        *size = int(std::strlen(item->name) + 1);
    return item->name;
}

void TonewheelOrgan::idle() {
    released_.sweep();
    ZxModule::idle();
}

// Compares the published item with the one playing and sets up the reader again only when they
// differ. prepare clears playing_ first to force this path, as rateFactor_ depends on the sample
// rate.
void TonewheelOrgan::takeData() {
    ZxContentItem* item = loaded_.load(std::memory_order_acquire);
    if (item != playing_) {
        playing_ = item;
        // Cleared before the layout is read, so a null item or a refused header leaves process
        // with nothing to play.
        wheelData_ = nullptr;
        if (item && readTonewheelLayout(item->data, item->size, &layout_)) {
            wheelData_ = reinterpret_cast<const int16_t*>(item->data);
            // Wheel frames per output sample: a stored value of 0 gives 1.0 at 44100 Hz and 0.5 at
            // 88200 Hz. The positions restart because an old one could lie beyond the end of a
            // shorter new block.
            rateFactor_ = std::exp(layout_.logRate) * 44100.0f / sampleRate_;
            std::fill(std::begin(positions_), std::end(positions_), 0);
        }
    }
    // What was replaced before the file now playing is read by nobody any more.
    while (released_.waiting())
        released_.handOverWaiting(store_);
}

// ---- keys ----

void TonewheelOrgan::clearWeights() {
    // Only the targets are zeroed. contacts_ keep their values, so sounding wheels glide down
    // instead of stopping dead.
    for (auto& row : weights_)
        std::fill(std::begin(row), std::end(row), 0);
}

// Has to follow each change of weights_, since the steps are measured from where the contacts
// stand now. Rounding up ends each glide within 96 samples: a distance of 280 gives (280 + 95) /
// 96 = 3, which arrives in 94 samples because renderWheels clips the last step.
void TonewheelOrgan::setContactSteps() {
    for (int k = 0; k < TonewheelLayout::kClasses; ++k)
        for (int j = 0; j < TonewheelLayout::kOctaves; ++j) {
            const int32_t distance = std::abs(weights_[k][j] - contacts_[k][j]);
            contactSteps_[k][j] = std::max<int32_t>(1, (distance + kContactFrames - 1) / kContactFrames);
        }
}

// Rebuilds the targets from zero rather than adding and subtracting keys: once a sum has hit the
// weight limit, taking one key's share away again would give a wrong remainder.
void TonewheelOrgan::updateWeights() {
    clearWeights();
    for (int n = 0; n < held_.count; ++n) {
        const int key = held_.notes[n];
        for (int d = 0; d < kDrawbars; ++d) {
            if (drawbarGain_[d] == 0)
                continue;
            // A partial outside the wheels' range folds back by octaves into it.
            int note = key + kDrawbarSemitones[d];
            // Key 100 with the 1' drawbar asks for note 136, which folds to 124 and then 112:
            // pitch class 4, octave (112 - 24) / 12 = 7.
            while (note < TonewheelLayout::kLowestNote)
                note += 12;
            while (note > kHighestNote)
                note -= 12;
            // The lowest note is a multiple of 12, so note % 12 is the pitch class directly.
            int32_t& w = weights_[note % 12][(note - TonewheelLayout::kLowestNote) / 12];
            w = std::min(w + drawbarGain_[d], kMaxWheelWeight);
        }
    }
    // Remembering the change count lets process skip the rebuild until a key or a drawbar moves
    // again.
    heldChange_ = held_.changeCount;
    weightsStale_ = false;
    setContactSteps();
}

bool TonewheelOrgan::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    const int key = m[1] & 0x7F;
    // The whole status byte is compared, so a note-on for another channel, such as 0x91, is
    // refused.
    switch (m[0]) {
    case kEventNote:
    case kEventExtendedNote:
    case 0x90:
        if ((m[2] & 0x7F) == 0) {
            held_.remove(key);
        } else if (!held_.contains(key)) {
            // A repeated note-on for a key already held neither adds it twice nor starts the click
            // again.
            held_.add(key);
            clickEnv_ = 1.0f;
        }
        return true;
    case 0x80:
        held_.remove(key);
        return true;
    case kEventTuning: {
        // The generator's own range: two semitones each way, whatever the event's ranges.
        float semitones = 0.0f, offset = 0.0f, position = 0.0f;
        if (!readTuningSemitones(m, &semitones, &offset, &position))
            return false;
        // Position 1 gives 2^(1/6), about 1.122. Position -1 gives 0.891, which the next step
        // multiplies by 0.01, so the wheels nearly stand still.
        pitchFactor_ = std::exp2(offset / 12.0f + position * 2.0f / 12.0f);
        if (position < 0.0f)
            pitchFactor_ *= 1.0f + 0.99f * position; // full down-bend runs the motor down
        return true;
    }
    case 0xB0:
        if (m[1] == 120 || m[1] == 123) {
            // Storing the new change count marks the zeroed targets as current; the contacts still
            // glide down in the following blocks.
            held_.clear();
            clearWeights();
            setContactSteps();
            heldChange_ = held_.changeCount;
        }
        return true;
    default:
        return false;
    }
}

// ---- audio ----

int TonewheelOrgan::renderWheels(int from, int count) {
    // Adds count samples to the ring from cell from without wrapping, so the caller splits at the
    // ring's end. The cells must be zero beforehand, which the reader in process sees to as it
    // passes them. Returns 1 when at least one pitch class was mixed.
    float* cells = ring_.data + from;
    int mixed = 0;
    for (int k = 0; k < TonewheelLayout::kClasses; ++k) {
        int32_t* contact = contacts_[k];
        const int32_t* target = weights_[k];
        const int32_t* step = contactSteps_[k];
        int32_t w[TonewheelLayout::kOctaves];
        int32_t sum = 0;
        bool gliding = false;
        for (int j = 0; j < TonewheelLayout::kOctaves; ++j) {
            sum += w[j] = contact[j] + leakage_;
            gliding = gliding || contact[j] != target[j];
        }
        const int32_t length = layout_.length[k];
        int32_t position = positions_[k];
        // A class with no weight still turns: its position advances by 8 words per frame, modulo
        // the loop, so the classes keep their relation to each other while silent.
        if (sum == 0 && !gliding) {
            position = int32_t((int64_t(position) + 8 * int64_t(count)) % length);
        } else {
            const int16_t* block = wheelData_ + layout_.start[k];
            for (int n = 0; n < count; ++n) {
                // Recomputed on each sample, so the glide work stops as soon as all eight contacts
                // have arrived.
                if (gliding) {
                    gliding = false;
                    for (int j = 0; j < TonewheelLayout::kOctaves; ++j) {
                        contact[j] = contact[j] < target[j] ? std::min(contact[j] + step[j], target[j])
                                                            : std::max(contact[j] - step[j], target[j]);
                        w[j] = contact[j] + leakage_;
                        gliding = gliding || contact[j] != target[j];
                    }
                }
                const int16_t* frame = block + position;
                // Fits 32 bits at the limits: 8 * (8000 + 50) * 32768 = 2,110,259,200, just under
                // 2^31. Raising the weight limit or the leakage range needs this sum checked
                // again.
                int32_t s = 0;
                for (int j = 0; j < TonewheelLayout::kOctaves; ++j)
                    s += w[j] * int32_t(frame[j]);
                cells[n] += float(s) * kWordScale;
                // The length is a positive multiple of 8, so the position stays on a frame start
                // and one subtraction is enough to wrap.
                position += 8;
                if (position >= length)
                    position -= length;
            }
            mixed = 1;
        }
        positions_[k] = position;
    }
    return mixed;
}

// The order matters: parameters and data come first because the weights and the rate depend on
// them, and the ring is filled before the loop reads it.
void TonewheelOrgan::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    takeData();
    if (!wheelData_ || frames <= 0 || !outputs || !outputs[0] || !outputs[1] || offset < 0 || !ring_.data)
        return;
    if (weightsStale_ || held_.changeCount != heldChange_)
        updateWeights();
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // A rate of at most 2 keeps h at 1 or below, so one half step never passes more than one ring
    // sample.
    const float rate = std::clamp(pitchFactor_ * rateFactor_, 0.0f, kMaxRate);
    const int L = ringLength_;
    int available = writeIndex_ - readIndex_;
    if (available < 0)
        available += L;
    // The ring is filled to exactly the samples this block reads and two more, counted by stepping
    // the reader's phase as the loop below does: the wheel sample that a key or drawbar change
    // first reaches is then the same whatever the block size. Never past the free cells: unread
    // samples stay as they are.
    const float h = 0.5f * rate;
    // With 64 frames at rate 1 and phase 0, the phase ends at exactly 1.0, which does not wrap, so
    // reads is 63 and an empty ring is given 65 samples.
    int reads = 0;
    float p = phase_;
    for (int n = 0; n < 2 * frames; ++n) {
        p += h;
        if (p > 1.0f) {
            p -= 1.0f;
            ++reads;
        }
    }
    // One cell always stays free, because equal indices mean an empty ring and a full one would
    // look the same.
    const int need = std::min(reads + 2 - available, L - 1 - available);
    bool sound = false;
    if (need > 0) {
        const int first = std::min(need, L - writeIndex_);
        sound = renderWheels(writeIndex_, first) != 0;
        // The call stands before the || so that a sounding first part cannot skip rendering the
        // second.
        if (need > first)
            sound = renderWheels(0, need - first) != 0 || sound;
        writeIndex_ = (writeIndex_ + need) % L;
    }
    float* ring = ring_.data;
    const float click = keyClick_ * kClickScale;
    for (int n = 0; n < frames; ++n) {
        float out = 0.0f;
        // Each output sample is the sum, not the mean, of two interpolated points half a step
        // apart.
        for (int half = 0; half < 2; ++half) {
            phase_ += h;
            if (phase_ > 1.0f) {
                phase_ -= 1.0f;
                held0_ = ring[readIndex_];
                // Zeroed once consumed, because renderWheels adds to the cells instead of
                // overwriting them.
                ring[readIndex_] = 0.0f;
                readIndex_ = readIndex_ + 1 < L ? readIndex_ + 1 : 0;
            }
            out += held0_ + (ring[readIndex_] - held0_) * phase_;
        }
        // The ring holds samples rendered by earlier blocks: a block that renders no new one
        // (a short block at a low rate) still plays them.
        sound = sound || out != 0.0f;
        if (clickEnv_ > 0.0f) {
            out += clickEnv_ * click * float(platform::rand() - 16384);
            // Cut to zero below 1e-4, about 28 ms after the key. The envelope runs down even with
            // the click turned off, but then it does not count as sound.
            clickEnv_ = clickEnv_ > 1e-4f ? clickEnv_ * clickDecay_ : 0.0f;
            sound = sound || click > 0.0f;
        }
        left[n] += out;
        right[n] += out;
    }
    if (sound && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
}

} // namespace Orb::Zx
