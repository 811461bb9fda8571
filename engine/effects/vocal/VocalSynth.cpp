/*
 * Makes child parts speak by shaping them with an all-pole lattice whose coefficients glide from
 * phoneme to phoneme. Text or high MIDI notes go through schedule into a ring of timed events.
 * process renders up to each event and applies it at its exact sample, which sets filter targets
 * and gains and plays a note on the first child. renderChunk mixes that child's sound, dry and
 * filtered, with the other children's filtered sound. New text is parsed in setData and reaches
 * playback by pointer exchange, so adoptText neither allocates nor frees.
 */
#include "engine/effects/vocal/VocalSynth.h"

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"
#include "engine/effects/vocal/VocalTables.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {

// A length above 0 marks a timed sound, 0 one that holds until the next. schedule looks just at
// the sign of voicing. A phoneme with shape -1 leaves the filter as the one before it set it.
struct Phoneme {
    const char* name;
    int32_t lengthMs;
    int32_t voicing;
    int32_t shape;       // row of kPhonemeShapes, -1 without a filter shape
    const char* logLine; // the line the engine log shows when the phoneme plays (no conversions)
};

// The order is fixed by its users: handleMidi plays notes 79 to 121 as entries 0 to 42, and the
// constants below, the "ah" in the default text and the vowel range in schedule are all positions
// in this table.
constexpr Phoneme kTable[VocalSynth::kPhonemes] = {
    {"STOP", 50, 0, -1, "VocalSynth: STOP"},  {"w", 0, 0, 0, "VocalSynth: w"},
    {"oo", 0, 0, 1, "VocalSynth: oo"},        {"oe", 0, 0, 2, "VocalSynth: oe"},
    {"o", 0, 0, 3, "VocalSynth: o"},          {"or", 0, 0, 4, "VocalSynth: or"},
    {"er", 0, 0, 5, "VocalSynth: er"},        {"a", 0, 0, 6, "VocalSynth: a"},
    {"u", 0, 0, 7, "VocalSynth: u"},          {"ah", 0, 0, 8, "VocalSynth: ah"},
    {"ae", 0, 0, 9, "VocalSynth: ae"},        {"eh", 0, 0, 10, "VocalSynth: eh"},
    {"i", 0, 0, 11, "VocalSynth: i"},         {"ee", 0, 0, 12, "VocalSynth: ee"},
    {"y", 0, 0, 13, "VocalSynth: y"},         {"m", 0, 0, 14, "VocalSynth: m"},
    {"n", 0, 0, 15, "VocalSynth: n"},         {"l", 0, 0, 16, "VocalSynth: l"},
    {"r", 0, 0, 17, "VocalSynth: r"},         {"ng", 0, 0, 18, "VocalSynth: ng"},
    {"b", 14, 120, -1, "VocalSynth: b"},      {"p", 44, 0, -1, "VocalSynth: p"},
    {"pf", 123, 0, -1, "VocalSynth: pf"},     {"wh", 160, 0, -1, "VocalSynth: wh"},
    {"f", 96, 0, -1, "VocalSynth: f"},        {"v", 0, 120, 19, "VocalSynth: v"},
    {"th", 109, 0, -1, "VocalSynth: th"},     {"dh", 90, 120, -1, "VocalSynth: dh"},
    {"d", 23, 120, -1, "VocalSynth: d"},      {"t", 63, 0, -1, "VocalSynth: t"},
    {"ts", 109, 0, -1, "VocalSynth: ts"},     {"s", 109, -120, -1, "VocalSynth: s"},
    {"z", 0, -120, 20, "VocalSynth: z"},      {"j", 90, -120, -1, "VocalSynth: j"},
    {"ch", 120, -120, -1, "VocalSynth: ch"},  {"hc", 123, -120, -1, "VocalSynth: hc"},
    {"sh", 130, -120, -1, "VocalSynth: sh"},  {"zh", 0, 0, -1, "VocalSynth: zh"},
    {"g", 40, -120, -1, "VocalSynth: g"},     {"k", 80, -120, -1, "VocalSynth: k"},
    {"hk", 130, 0, -1, "VocalSynth: hk"},     {"h", 109, 0, -1, "VocalSynth: h"},
    {"START", 0, 0, -1, "VocalSynth: START"},
};

constexpr int kOo = 2, kY = 14, kL = 17, kR = 18, kM = 15, kN = 16, kNg = 19;
constexpr int kLongestMs = 600000; // a delay or transition beyond ten minutes is read as ten minutes
// Added to the lattice input and used as the floor of voicing_, so that decaying values settle at
// a tiny level instead of sinking into slow subnormal numbers.
constexpr float kGuard = 1e-8f;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

const char* VocalSynth::phonemeName(int index) {
    return index >= 0 && index < kPhonemes ? kTable[index].name : "";
}

// The whole name must match, with case; "o" doesn't match "oo". An unknown name becomes STOP.
int VocalSynth::phonemeIndex(const char* name, int length) {
    for (int i = 0; i < kPhonemes; ++i)
        if (int(std::strlen(kTable[i].name)) == length &&
            std::memcmp(kTable[i].name, name, size_t(length)) == 0)
            return i;
    return kStop;
}

void VocalSynth::parseText(const char* text, int length, Text* out) {
    *out = Text{};
    if (!text || length <= 0)
        return;
    // "ah 25 80 ee 30" makes entry 0 "ah" with transition 25, then entry 1 with delay 80, "ee" and
    // transition 30, and the end mark goes into entry 2. The first entry's delay is not part of
    // the text. Stopping one entry short keeps room for that mark.
    int entry = 0, field = 0; // 0 phoneme, 1 transition, 2 the next entry's delay
    int i = 0;
    while (entry < kTextEntries - 1) {
        while (i < length && text[i] != 0 && uint8_t(text[i]) < uint8_t('!'))
            ++i;
        if (i >= length || text[i] == 0)
            break;
        int value = 0;
        if (isDigit(text[i])) {
            // Limiting the value at each digit keeps a long number from overflowing. A change
            // between digits and letters also ends a token, so "ah25" reads like "ah 25".
            for (; i < length && isDigit(text[i]); ++i)
                value = std::min(kLongestMs, value * 10 + (text[i] - '0'));
        } else {
            const int start = i;
            // The cast makes bytes from 0x80 up count as letters; as signed chars they would
            // compare below '!' and leave the loop stuck on them.
            while (i < length && text[i] != 0 && uint8_t(text[i]) >= uint8_t('!') && !isDigit(text[i]))
                ++i;
            value = phonemeIndex(text + start, i - start);
        }
        TextEntry& e = out->entries[entry];
        if (field == 0) {
            e.phoneme = value;
        } else if (field == 1) {
            e.transition = value;
        } else {
            ++entry;
            if (entry < kTextEntries - 1)
                out->entries[entry].delay = value;
        }
        field = (field + 1) % 3;
    }
    // The entry after the last one read ends the text (a phoneme without its transition counts).
    const int end = field == 0 ? entry : entry + 1;
    out->entries[std::min(end, kTextEntries - 1)].phoneme = -1;
}

VocalSynth::VocalSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    // Until a text arrives, a first held note says an l followed by "ah".
    current_ = new Text;
    current_->entries[0] = {0, 10, kL};
    current_->entries[1] = {80, 25, 9}; // "ah"
    current_->entries[2].phoneme = -1;
}

VocalSynth::~VocalSynth() {
    // A table is owned by exactly one of current_, pending_ and retired_, so each is freed once.
    delete current_;
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

bool VocalSynth::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    held_.clear();
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    // A missing, tiny or non-finite rate falls back to 44.1 kHz. The upper bound also keeps the
    // longest event delay within 32 bits (see push).
    sampleRate_ = rate >= 1000.0f && std::isfinite(rate) ? std::min(rate, 768000.0f) : 44100.0f;
    const int block = streamInfo ? streamInfo->getBlockSize() : 0;
    capacity_ = std::clamp(block, 64, 8192);
    channels_ = blockChannelCapacity(streamInfo);
    for (std::vector<float>* b : {&aL_, &aR_, &bL_, &bR_})
        b->assign(size_t(capacity_), 0.0f);
    rows_ = 3;
    float halved = sampleRate_;
    // Each halving doubles the interleaved rows, so a row runs near 14.7 or 16 kHz: 3 rows at 44.1
    // kHz, 6 at 96 kHz, 12 at 192 kHz and 48 at 768 kHz.
    while (halved > 64000.0f && rows_ < 48) {
        halved *= 0.5f;
        rows_ *= 2;
    }
    // 0.91875 is 14700 / 16000. It reads the shapes less stretched when the rows run near 16 kHz,
    // so the formants stay where they are at 44.1 kHz.
    rateFactor_ = halved > 46000.0f ? 0.91875f : 1.0f;
    for (ZxLatticeFilter* lattice : {&left_, &right_}) {
        // Both lattices are set up on the same coefficients_ and gain_, the ones renderChunk
        // glides.
        lattice->setup(coefficients_, kOrder, &gain_, rows_);
        if (lattice->stateBuffer)
            std::fill(lattice->stateBuffer, lattice->stateBuffer + rows_ * (kOrder + 1), 0.0f);
    }
    smoothing_ = 0.05f;
    unvoiced_ = false;
    voicing_ = 1.0f;
    dryGain_ = filterInputGain_ = 1.0f;
    hpLeft_ = hpRight_ = 0.0f;
    interval_ = std::max(1, int(sampleRate_ * 0.001f));
    // 1 makes the first rendered sample run a control step.
    countdown_ = 1;
    stereoLatched_ = stereo_;
    // Must follow rateFactor_, which the formant factor includes, and come before the first
    // schedule, which reads stopLength_.
    applyAllParameters();
    ringRead_ = ringWrite_ = 0;
    lastPhoneme_ = lastVowel_ = 0;
    phonemeNote_ = -1;
    startupFrames_ = long(0.1f * sampleRate_);
    tailFrames_ = 0;
    schedule(0, 0, kStop);
    return true;
}

void VocalSynth::applyParameter(int index, float x) {
    switch (index) {
    case kStereo: // the second lattice filters the right channels on their own
        stereo_ = x >= 0.5f;
        break;
    case kBody:
        // The exponential falls from about 602 at Body 0 to 67 at 1, so a higher setting slows the
        // one-pole that renderChunk subtracts and more low end stays.
        hpCoef_ = onePoleCoefficient(std::exp(6.4f - 2.2f * x) / sampleRate_);
        break;
    case kFormant:
        // 0.5 gives a factor of 1, the ends 0.67 and 1.33. apply reads it when a phoneme sets its
        // shape, so a change is heard from the next such phoneme on.
        formantFactor_ = (0.66f * x + 0.67f) * rateFactor_;
        break;
    case kFricatives:
        fricatives_ = x;
        break;
    case kStopLength:
        stopLength_ = x;
        break;
    case kTest3:
        test3_ = x;
        break;
    default: // Test1 and Test2 are stored only
        break;
    }
}

bool VocalSynth::setData(uint32_t code, const void* data, int size) {
    if (code == ZxPatch::kCodeSlots)
        return ZxMidiPart::setData(code, data, size);
    if (code != kDataText)
        return false;
    const char* text = static_cast<const char*>(data);
    // The data may lack a terminating zero, so size bounds the scan.
    int length = 0;
    while (text && length < size && text[length] != 0)
        ++length;
    text_.assign(text ? text : "", size_t(length));
    Text* parsed = new Text;
    parseText(text_.data(), length, parsed);
    // What comes back is a table that was never adopted, so it can be freed here. The retired one
    // is freed too, which lets adoptText take the new table without waiting for idle.
    delete pending_.exchange(parsed, std::memory_order_acq_rel);
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
    return length > 0;
}

const void* VocalSynth::getData(uint32_t code, int* size) {
    if (code == kDataText && !text_.empty())
        return dataAnswer(size, text_.c_str(), int(text_.size()) + 1);
    return ZxModule::getData(code, size);
}

void VocalSynth::idle() {
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
    ZxModule::idle();
}

// Swaps in a newly parsed table. Storing over a retired table that is still waiting would leak it,
// so the change is put off until idle or setData has freed that one. Nothing else fills retired_,
// so the check holds until the store.
void VocalSynth::adoptText() {
    // The table put aside last time must be gone before another can be.
    if (!pending_.load(std::memory_order_relaxed) || retired_.load(std::memory_order_acquire))
        return;
    Text* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (!next)
        return;
    retired_.store(current_, std::memory_order_release);
    current_ = next;
}

void VocalSynth::push(int ms, int transition, int phoneme) {
    // One slot stays empty, since equal indices mean an empty ring.
    const int next = (ringWrite_ + 1) % kRingEntries;
    if (next == ringRead_)
        return; // full: the event is dropped rather than overwriting one not yet applied
    ms = std::clamp(ms, 0, kLongestMs);
    // The delay counts from the previous event, not from now. 50 ms at 44.1 kHz are 2205 samples;
    // the longest delay at 768 kHz is 460,800,000, which still fits.
    ring_[ringWrite_] = {int32_t(double(sampleRate_) * 0.001 * double(ms)), transition, phoneme};
    ringWrite_ = next;
}

// Turns one phoneme into one to four ring events, using the last one scheduled to choose the
// joins. c must be a valid table index; the callers check notes and text entries for that.
void VocalSynth::schedule(int ms, int transition, int c) {
    const int d = lastPhoneme_;
    const Phoneme& p = kTable[c];
    if (p.lengthMs > 0) {
        // A timed sound after a held one gets a stop first and 50 ms for the voice to die away.
        // "ah" then "s" becomes STOP, 50 ms later y and s together, then s again 109 ms after
        // that.
        if (d != kStop && kTable[d].lengthMs == 0) {
            push(ms, 120, kStop);
            if (c == kStop) {
                lastPhoneme_ = kStop;
                return;
            }
            ms = 50;
        }
        // The short lead-in gives the filter a shape and turns the voice back on, which a phoneme
        // without a shape can't do for itself in apply.
        if (p.voicing != 0) {
            push(ms, 0, p.voicing > 0 ? kOo : kY);
            ms = 0;
        }
        push(ms, transition, c);
        // The second event holds the place for the sound's length, because the next phoneme's
        // delay counts from it. StopLength from 0.01 up replaces the table's length: 0.5 gives 100
        // ms.
        push(stopLength_ >= 0.01f ? int(200.0f * stopLength_) : p.lengthMs, 0, c);
    } else {
        // From a stop the filter jumps straight to the new shape, as there is nothing to glide
        // from. Liquids and nasals use fixed transitions in place of the one passed in.
        if (d == kStop)
            transition = 0;
        else if (c == kL || c == kR)
            transition = 30;
        else if (c == kM || c == kN || c == kNg)
            transition = 10;
        push(ms, transition, c);
    }
    lastPhoneme_ = c;
    if (c >= kOo && c <= 13)
        lastVowel_ = c;
}

void VocalSynth::apply(const Event& e) {
    const int c = e.phoneme >= 0 && e.phoneme < kPhonemes ? e.phoneme : kStop;
    const Phoneme& p = kTable[c];
    zxLogDeferred(kZxLogAlways, p.logLine);
    if (c == kStop) {
        // A stop just lets the voice fade; the filter shape and the fricative gains stay as they
        // are.
        unvoiced_ = true;
        return;
    }
    if (p.shape >= 0) {
        const float* shape = kPhonemeShapes[p.shape];
        gainTarget_ = shape[0];
        // Used once per control interval of about 1 ms, so after e.transition intervals the glide
        // has covered 1 - exp(-1.7), or 82 %, of the way. 25 gives 0.066 per step; 0 gives 1, a
        // jump.
        smoothing_ = e.transition >= 1 ? 1.0f - std::exp(-1.7f / float(e.transition)) : 1.0f;
        for (int k = 0; k < kOrder; ++k) {
            // shape[0] is the gain and shape[1] to shape[20] the coefficients, read at stretched
            // positions. With a factor of 0.8, k = 3 reads position 2.4, so 0.6 of shape[3] plus
            // 0.4 of shape[4]. Past position 18 the last coefficient is repeated, since i = 19
            // would read beyond the row.
            const float q = float(k) * formantFactor_;
            const int i = int(q);
            coefficientTargets_[k] =
                i > 18 ? shape[20] : shape[1 + i] + (shape[2 + i] - shape[1 + i]) * (q - float(i));
        }
        unvoiced_ = false;
    }
    // Fricatives 0.5 gives a gain of 1 and 1.0 gives 4, the +12 dB at the top of its display.
    // test3_ splits that gain between the dry path and the lattice input.
    const float f2 = 4.0f * fricatives_ * fricatives_;
    dryGain_ = f2 * (1.0f - test3_);
    filterInputGain_ = f2 * test3_;
    sendPhonemeNote(c);
}

void VocalSynth::sendPhonemeNote(int phoneme) {
    // The first child acts as the phoneme source only when another child is there to be the voice.
    if (childCount() < 2)
        return;
    ZxPartEntry* e = partSlots_[1].entry;
    if (!e || !e->node || !e->takesMidi || e->muted)
        return;
    // The previous phoneme's note ends first, so the source never holds more than one.
    if (phonemeNote_ >= 0) {
        const uint8_t off[3] = {0x80, uint8_t(phonemeNote_), 0};
        e->node->handleMidi(off);
    }
    // Phonemes 0 to 42 map to notes 67 to 109, so the number stays within the MIDI range.
    phonemeNote_ = 67 + phoneme;
    ZxNoteEvent note;
    note.note = uint8_t(phonemeNote_);
    note.velocity = 64;
    uint8_t bytes[sizeof note];
    std::memcpy(bytes, &note, sizeof note);
    e->node->handleMidi(bytes);
}

int VocalSynth::childCount() const {
    if (!patch_ || !partSlots_)
        return 0;
    int count = 0;
    // Slots lie flat with each child followed by its own descendants: a child in slot 1 with 2
    // descendants puts the next child in slot 4.
    for (int i = 1; i <= partSlots_->descendants && partSlots_[i].entry; i += partSlots_[i].descendants + 1)
        ++count;
    return count;
}

bool VocalSynth::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    const int type = m[0] & 0xF0;
    const bool noteType = type == 0x90 || type == kEventNote;
    const int note = m[1] & 0x7F;
    if (noteType && m[2] > 0) {
        // High notes speak phonemes and are not passed on to the children. Velocity shortens the
        // transition: 1 gives 289, 64 gives 43 and 127 gives 6. Notes 122 to 127 are swallowed.
        if (note >= 79) {
            if (note <= 121)
                schedule(0, int(std::exp(5.7f - 0.03f * float(m[2]))), note - 79);
            return true;
        }
        // The text starts with the first held note; further notes played over it change the pitch
        // without starting it again. Adopting here lets a new text count even if the note comes
        // before the next block.
        if (held_.count == 0) {
            adoptText();
            for (const TextEntry& t : current_->entries) {
                if (t.phoneme < 0)
                    break;
                if (t.phoneme < kPhonemes)
                    schedule(t.delay, t.transition, t.phoneme);
            }
        }
        held_.add(note);
        return ZxMidiPart::handleMidi(m);
    }
    if (type == 0x80 || type == 0x90 || (type == kEventNote && m[2] == 0)) {
        if (note > 78)
            return true;
        held_.remove(note);
        // Releasing the last note drops the events not yet spoken, then closes with a stop.
        if (held_.count == 0) {
            ringRead_ = ringWrite_ = 0;
            schedule(0, 20, kStop);
        }
        return ZxMidiPart::handleMidi(m);
    }
    return ZxMidiPart::handleMidi(m);
}

void VocalSynth::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (!outputs || !status || frames <= 0)
        return;
    adoptText();
    int done = 0;
    while (done < frames) {
        int n = frames - done;
        // Just the event at the head counts down, as the later ones are timed from it. The piece
        // ends where it falls due, and events with no delay between them are applied together
        // before rendering goes on.
        if (ringRead_ != ringWrite_)
            n = std::clamp(ring_[ringRead_].samples, 0, n);
        if (n > 0) {
            render(outputs, offset + done, n, status);
            done += n;
            if (ringRead_ != ringWrite_)
                ring_[ringRead_].samples -= n;
        }
        while (ringRead_ != ringWrite_ && ring_[ringRead_].samples <= 0) {
            const Event e = ring_[ringRead_];
            ringRead_ = (ringRead_ + 1) % kRingEntries;
            apply(e);
        }
    }
}

void VocalSynth::render(float** outputs, int offset, int n, unsigned* status) {
    // The work buffers hold capacity_ frames, so a longer piece is rendered in parts.
    for (int done = 0; done < n; done += capacity_)
        renderChunk(outputs, offset + done, std::min(capacity_, n - done), status);
}

void VocalSynth::renderChunk(float** outputs, int offset, int n, unsigned* status) {
    bool sounded = false;
    if (patch_ && partSlots_) {
        // The first child into A, the others into B; channels above the pair go to the outputs.
        float* a[ZxPatch::kMaxChannels] = {aL_.data(), aR_.data()};
        float* b[ZxPatch::kMaxChannels] = {bL_.data(), bR_.data()};
        for (int c = 2; c < channels_; ++c)
            a[c] = b[c] = outputs[c] ? outputs[c] + offset : nullptr;
        const int last = partSlots_->descendants;
        for (int i = 1; i <= last; i += partSlots_[i].descendants + 1) {
            if (!partSlots_[i].entry || !partSlots_[i].entry->node)
                break;
            // Each child gets its own status, so a silent one can't hide the sound of another.
            unsigned s = orbPlugin::kStatusInputSilent | orbPlugin::kStatusOutputSilent;
            patch_->processPartSlot(i == 1 ? a : b, n, &s, 0, &partSlots_[i]);
            if (!(s & orbPlugin::kStatusOutputSilent))
                sounded = true;
        }
    }
    // The right lattice doesn't run in mono and still holds what it had when stereo was last on;
    // clearing it keeps that from sounding. Latching once per chunk keeps the mode fixed through
    // the loop.
    if (stereo_ != stereoLatched_) {
        stereoLatched_ = stereo_;
        hpRight_ = 0.0f;
        if (right_.stateBuffer)
            std::fill(right_.stateBuffer, right_.stateBuffer + rows_ * (kOrder + 1), 0.0f);
    }
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int i = 0; i < n; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = interval_;
            // smoothing_ lies above 0 and at most at 1, so each step stays between the present
            // value and the target and can't overshoot.
            gain_ += (gainTarget_ - gain_) * smoothing_;
            for (int k = 0; k < kOrder; ++k)
                coefficients_[k] += (coefficientTargets_[k] - coefficients_[k]) * smoothing_;
            // Takes a tenth of the way per interval in both directions, so the voice is down to a
            // tenth after about 22 ms.
            voicing_ += ((unvoiced_ ? kGuard : 1.0f) - voicing_) * 0.1f;
        }
        const float u = left_.tick(aL_[size_t(i)] * filterInputGain_ + voicing_ * bL_[size_t(i)] + kGuard);
        // Subtracting a slow follower of the lattice output removes its low end; Body sets the
        // follower's speed.
        const float y = u - hpLeft_;
        hpLeft_ += y * hpCoef_;
        float right = y;
        // In mono just the left inputs are filtered and both outputs get that result, while the
        // dry part keeps its two channels.
        if (stereoLatched_) {
            const float v =
                right_.tick(bR_[size_t(i)] * voicing_ + aR_[size_t(i)] * filterInputGain_ + kGuard);
            right = v - hpRight_;
            hpRight_ += right * hpCoef_;
        }
        outL[i] += aL_[size_t(i)] * dryGain_ + y;
        outR[i] += aR_[size_t(i)] * dryGain_ + right;
        // Cleared right after use so that the children of the next chunk start from silence.
        aL_[size_t(i)] = aR_[size_t(i)] = bL_[size_t(i)] = bR_[size_t(i)] = 0.0f;
    }
    if (std::abs(hpLeft_) < 1e-20f)
        hpLeft_ = 0.0f;
    if (std::abs(hpRight_) < 1e-20f)
        hpRight_ = 0.0f;
    // The output counts as sounding for another 0.2 s after the last child falls silent, so the
    // lattice can ring out.
    if (sounded)
        tailFrames_ = long(0.2f * sampleRate_);
    else
        tailFrames_ = std::max(0L, tailFrames_ - n);
    if (sounded || tailFrames_ > 0)
        *status &= ~orbPlugin::kStatusOutputSilent;
    if (startupFrames_ > 0) {
        startupFrames_ -= n;
        *status &= ~orbPlugin::kStatusInputSilent;
    }
}

namespace {
// These just set how values are shown; applyParameter does its own mapping from 0..1, so a change
// of range has to be made in both places.
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeBiPercent kBodyType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kFormantType("%.2f", "", -12.0f, 12.0f);
const kxParameterTypedB kFricativesType("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo VocalSynth::kParameters[kParameterCount] = {
    {.index = kStereo, .id = "Stereo", .defaultValue = 0.0f, .name = "Stereo", .type = &kOnOffType},
    {.index = kBody, .id = "Body", .defaultValue = 0.5f, .name = "Body", .type = &kBodyType},
    {.index = kFormant, .id = "Formant", .defaultValue = 0.5f, .name = "Formant", .type = &kFormantType},
    {.index = kFricatives,
     .id = "Fricatives",
     .defaultValue = 0.5f,
     .name = "Fricatives",
     .type = &kFricativesType},
    {.index = kStopLength,
     .id = "StopLength",
     .defaultValue = 0.0f,
     .name = "Stop Length",
     .type = &kPercentType},
    {.index = kTest1, .id = "Test1", .defaultValue = 0.25f, .name = "a", .type = &kPercentType},
    {.index = kTest2, .id = "Test2", .defaultValue = 0.25f, .name = "b", .type = &kPercentType},
    {.index = kTest3, .id = "Test3", .defaultValue = 0.25f, .name = "fric filt", .type = &kPercentType},
    {.index = kText, .id = "Text", .section = int32_t(orb::fourCC("text")), .name = "Text"},
};

} // namespace Orb::Zx
