/*
 * Plays one slice of a sample as one pool voice. start turns the slice record, the event and the
 * settings into a reading plan kept in the voice's own state block; render follows that plan from
 * call to call, and release, kill and stolen mark the voice and let its envelopes go. A reading
 * runs forward, may turn at a splice into a backward tail, or runs backward from the outset after
 * a wait. start has to come first, because the other calls work on what it stored, and the voice
 * is done once render returns false.
 */
#include "engine/instruments/sampleplayers/SlicePlayerVoice.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/instruments/sampleplayers/SamplePlayerContent.h"

namespace Orb::Zx {

namespace {

constexpr double kSemitone = 0.057762265046662105; // ln 2 / 12
// Output frames between updates of envelopes, pitch and filter. It also bounds how much of the mix
// buffers one pass of render uses.
constexpr int kControlPeriod = 32;

// The reading phases of a voice.
enum Phase : int32_t {
    kForward,  // head A forward (shortened slices fade it out)
    kSplice,   // head A runs on past the splice while head B fades in backwards from it
    kTail,     // head B backwards, fading out over the tail
    kBackward, // a reversed slice: head B backwards at full level
    kEnded
};

// Lives in the voice's raw state block, hence the checks below for trivial copying and size. end
// and both heads are in file frames relative to first; the wait and choke countdowns and extension
// are in output frames.
struct VoiceState {
    const Sample* sample;
    SamplePlayerContent::Frames data;
    int32_t channels;
    int32_t first;  // file frame that frame 0 of the read counts from
    int32_t length; // readable frames from first
    int32_t end;    // frames of the forward reading
    int32_t fadeLength;
    int32_t extension;
    int32_t waitCountdown;
    int32_t chokeCountdown;
    bool chokeable;
    int32_t note;
    int32_t phase;
    double headA, headB;
    float fadeRate; // shortened: 1 / fade frames
    // The forward fade counts this in file frames, so its length follows the slice at every pitch;
    // the splice and the tail count output frames.
    float fadeDone; // frames of the current fade done
    float fadeFrames;
    // File frames per output frame from sample rate, slice pitch, root key and event tuning. The
    // player's pitch ratio and the pitch envelope are multiplied in later to give headStep.
    float rateRatio;
    float headStep;
    float cutoffOffset;
    float resonance;
    float sliceGain;
    float pan;
    float gain, gainStep;
    int32_t controlCountdown;
    int32_t seenVersion;
    ZxEnvelope filterEnv, ampEnv;
    SamplePlayerFilter filter;
};
static_assert(std::is_trivially_copyable_v<VoiceState>);
static_assert(ZxVoice::kStateOffset + sizeof(VoiceState) <= ZxVoiceManager::kDefaultBlockSize,
              "the slice voice fits the pool's voice block");

VoiceState& stateOf(ZxVoice* voice) { return *voice->state<VoiceState>(); }

// Channel c of frame i (relative to first) by linear interpolation; outside the readable
// frames: silence.
float readAt(const VoiceState& v, double position, int c) {
    // Written as a negated comparison so that a NaN position also ends up here, before the cast to
    // int.
    if (!(position >= 0.0) || position > double(v.length - 1))
        return 0.0f;
    const int i = int(position);
    const float f = float(position - i);
    // On the last frame both neighbours are the same one: with length 100, position 99 gives i =
    // 99 and j = 99.
    const int j = std::min(i + 1, v.length - 1);
    const size_t a = size_t(v.first + i) * size_t(v.channels) + size_t(c);
    const size_t b = size_t(v.first + j) * size_t(v.channels) + size_t(c);
    if (v.data.floats)
        return v.data.floats[a] + f * (v.data.floats[b] - v.data.floats[a]);
    const float x = float(v.data.int16[a]), y = float(v.data.int16[b]);
    return (x + f * (y - x)) * (1.0f / 32768.0f);
}

// Reads up to n frames into l and r; answers the frames read (fewer once the reading ended).
int readFrames(VoiceState& v, float* l, float* r, int n) {
    // Only the first two channels are heard, but readAt still strides by the file's full channel
    // count.
    const int channels = std::min(v.channels, 2);
    const float step = v.headStep;
    int i = 0;
    for (; i < n && v.phase != kEnded; ++i) {
        float x[2] = {0.0f, 0.0f};
        switch (v.phase) {
        case kForward: {
            if (v.headA >= double(v.end)) {
                // The splice divides by fadeLength - 1, so it needs a fade of at least two frames.
                if (v.extension > 0 && v.fadeLength > 1) {
                    v.phase = kSplice;
                    v.headB = double(v.end + v.fadeLength - 2);
                    v.fadeDone = 0.0f;
                    v.fadeFrames = float(v.fadeLength - 1);
                } else {
                    v.phase = kEnded;
                }
                // Cancels the loop's increment: the same output frame is tried again in the new
                // phase, leaving no gap, and at the end i counts only frames really written.
                --i;
                continue;
            }
            float w = 1.0f;
            if (v.fadeRate > 0.0f) {
                const float t = std::min(v.fadeDone * v.fadeRate, 1.0f);
                w = std::cos(1.5707964f * t);
                v.fadeDone += step;
                if (t >= 1.0f) {
                    v.phase = kEnded;
                    --i;
                    continue;
                }
            }
            for (int c = 0; c < channels; ++c)
                x[c] = w * readAt(v, v.headA, c);
            v.headA += step;
            break;
        }
        case kSplice: {
            const float t = std::min(v.fadeDone / v.fadeFrames, 1.0f);
            for (int c = 0; c < channels; ++c)
                x[c] = (1.0f - t) * readAt(v, v.headA, c) + t * readAt(v, v.headB, c);
            v.headA += step;
            v.headB -= step;
            v.fadeDone += 1.0f;
            if (v.fadeDone >= v.fadeFrames) {
                v.phase = kTail;
                v.fadeDone = 0.0f;
                // Counted in output frames, so the tail lasts the same time at every pitch, unless
                // head B reaches frame 0 first.
                v.fadeFrames = float(std::max(v.extension, 1));
            }
            break;
        }
        case kTail:
        case kBackward: {
            if (v.headB < 0.0) {
                v.phase = kEnded;
                --i;
                continue;
            }
            float w = 1.0f;
            if (v.phase == kTail) {
                w = 1.0f - std::min(v.fadeDone / v.fadeFrames, 1.0f);
                v.fadeDone += 1.0f;
                if (v.fadeDone > v.fadeFrames) {
                    v.phase = kEnded;
                    --i;
                    continue;
                }
            }
            for (int c = 0; c < channels; ++c)
                x[c] = w * readAt(v, v.headB, c);
            v.headB -= step;
            break;
        }
        default:
            break;
        }
        l[i] = x[0];
        r[i] = channels == 2 ? x[1] : x[0];
    }
    return i;
}

} // namespace

void SlicePlayerVoice::start(ZxVoice* voice, const SlicePlayerSettings& s, const SliceNote& e, const SliceRecord& slice,
                             const SliceRecord& next) {
    VoiceState& v = stateOf(voice);
    // Clears whatever an earlier note left in the block, including the envelopes' time modifiers,
    // which are therefore set further down.
    v = VoiceState{};
    const Sample* sample = slice.sample;
    v.sample = sample;
    v.note = e.note;
    v.chokeable = false;
    v.chokeCountdown = e.flag ? int32_t(0.03f * s.sampleRate) : 0;
    v.seenVersion = s.paramVersion;
    // Stays ended until a reading is set up, so a slice without a sample returns with nothing to
    // read.
    v.phase = kEnded;
    if (!sample || sample->frames <= 0)
        return;
    v.data = SamplePlayerContent::playableFrames(sample);
    v.channels = std::max(sample->channels, 1);
    const int frames = sample->frames;

    double ratio = double(sample->rate) * s.invSampleRate;
    const float c = slice.pitch - 0.5f;
    // A signed square around 0.5, fine near the centre and coarse at the ends. The factor is 8 ln
    // 2: pitch 0.75 gives 0.0625 * 5.545 = 0.347, a ratio of 1.41 (six semitones up), and pitch 1
    // gives a ratio of 4.
    if (c != 0.0f)
        ratio *= std::exp(double(std::fabs(c) * c) * 5.5451775);
    if (s.useRootNote && sample->rootKey > 0)
        ratio *= std::exp(double(60 - SamplePlayerContent::foldRootKey(sample->rootKey)) * kSemitone);
    if (e.extended)
        ratio *= std::exp(double(e.fine) * kSemitone);
    v.rateRatio = std::isfinite(ratio) && ratio > 0.0 ? float(ratio) : 1.0f;

    // The first frame, and what may be read from it.
    const int first = std::clamp(slice.start, 0, frames - 1);
    v.first = first;
    v.length = frames - first;
    v.fadeLength = s.fadeLength;

    // The middle of the control, 0.5, leaves the slice as it is; above it the slice is lengthened,
    // below it faded early.
    const float h = 2.0f * s.extension - 1.0f;
    int len = slice.end - first;
    if (h > 0.01f) {
        v.extension = int32_t(h * std::clamp(slice.tail, 0.0f, 0.35f) * float(len));
        // The forward part stops one fade before slice.rev, so the splice turns around at that
        // point. Without a usable rev the slice keeps its plain length and gets no tail.
        if (v.extension >= 1 && slice.rev > first)
            len = slice.rev - first - v.fadeLength;
        else
            v.extension = 0;
    } else if (h < -0.01f) {
        // With extension 0, h is -1 and the fade spans 0.67 of the slice; with 0.25 it spans all
        // of it. Closer to 0.5 the fade is longer than the slice, and end stops the reading first.
        v.fadeRate = 1.0f / ((0.66f * h + 1.33f) * float(std::max(len, 1)));
    }
    int u = std::max(len, 1);
    if (first + u > frames)
        u = std::max(frames - v.extension - first, 1);
    // The lengthened reading runs one fade past u and reads back from there: keep it in the file.
    if (v.extension > 0 && first + u + v.fadeLength > frames)
        v.extension = 0;
    v.end = u;

    const float velocity = float(e.velocity) / 127.0f;
    v.ampEnv.timeMod[ZxEnvelope::Attack] = s.start != 0.0f ? 0.025f : 0.0f;
    const double beats = e.beats > 0.0f ? double(e.beats)
                         : s.reverseHold ? double(next.position - slice.position)
                                         : 0.0;
    // Reversed by the held key or by an extended event that brings its own beats; the event's
    // beats win over the distance to the next slice.
    if ((s.reverseHold || (e.extended && e.beats > 0.0f)) && std::isfinite(beats)) {
        v.ampEnv.timeMod[ZxEnvelope::Attack] = 0.2f;
        v.extension = 0;
        v.fadeRate = 0.0f;
        const double speed = double(s.pitchRatio) * v.rateRatio;
        // f is the output frames the slice needs, span the frames available. At speed 1 with 22050
        // available, a slice of 11025 waits 11025 frames first, while one of 30000 starts at frame
        // 22049; both reach frame 0 on the beat.
        const double f = double(u) / speed;
        const double span = std::max(beats, 0.0) * s.samplesPerBeat;
        if (f < span)
            v.waitCountdown = int32_t(std::min(span - f, 1e9));
        else
            u = std::max(std::min(int(span * speed), u), 8);
        u = std::min(u, v.length); // a reversed slice never reads past the file
        v.headB = double(u - 1);
        v.phase = kBackward;
    } else {
        // The cube gives fine control near the beginning: start 0.5 skips one eighth of the
        // reading.
        const double p = double(s.start) * s.start * s.start * u;
        v.headA = p;
        v.phase = kForward;
    }

    v.pan = std::clamp(slice.pan, 0.0f, 1.0f);
    float decay = (slice.decay - 1.0f) * s.decayValue;
    float eventCutoff = 0.0f;
    if (e.extended) {
        // Both pans centre on 0.5, so an event pan of 0.5 leaves the slice's own pan unchanged.
        v.pan = std::clamp(e.pan + v.pan - 0.5f, 0.0f, 1.0f);
        eventCutoff = (e.level - 1.0f) * 6.9f;
        decay += (e.decay - 1.0f) * s.decayValue;
    }
    v.ampEnv.timeMod[ZxEnvelope::Decay] = std::isfinite(decay) ? decay : 0.0f;
    v.cutoffOffset = (slice.cutoff - 1.0f) * 6.9f + eventCutoff;
    v.resonance = std::clamp(slice.resonance, 0.0f, 1.0f);
    v.filterEnv.start(s.filterEnv, velocity, 0.0f);
    v.filter.reset(250.0f * s.invSampleRate);
    // Slice level 0.5 is unity (4 * 0.25) and 1 is four times that.
    v.sliceGain = e.gain * 4.0f * slice.lev * slice.lev;
    if (!std::isfinite(v.sliceGain))
        v.sliceGain = 0.0f;
    v.gain = v.ampEnv.start(s.ampEnv, velocity, 0.0f) * v.sliceGain * s.levelGain;
    // Makes the first rendered frame compute its step, filter and gain ramp at once.
    v.controlCountdown = 0;
}

bool SlicePlayerVoice::render(ZxVoice* voice, const SlicePlayerSettings& s, float* left, float* right, int n,
                              float* mixLeft, float* mixRight) {
    VoiceState& v = stateOf(voice);
    const int calls = n;
    // 1. Waiting for a reversed slice's turn.
    if (v.waitCountdown >= n) {
        // The envelopes don't step while waiting, so the attack begins with the first frame read.
        v.waitCountdown -= n;
        n = 0;
    } else if (v.waitCountdown > 0) {
        left += v.waitCountdown;
        right += v.waitCountdown;
        n -= v.waitCountdown;
        v.waitCountdown = 0;
    }
    // 2. Refresh.
    if (s.paramVersion != v.seenVersion) {
        v.seenVersion = s.paramVersion;
        v.filterEnv.refresh();
        v.ampEnv.refresh();
    }
    // 3. Reading and mixing in control periods.
    for (int i = 0; i < n;) {
        // The countdown is kept in the voice, so a control period and its gain ramp carry on
        // across render calls of any size.
        if (v.controlCountdown <= 0) {
            v.controlCountdown = kControlPeriod;
            v.filterEnv.step();
            const float fe = v.filterEnv.value();
            const float bend = std::exp(std::clamp(fe * s.pitchEnvDepth, -20.0f, 20.0f));
            // The lower bound keeps the heads moving, so a reading always reaches its end.
            v.headStep = std::clamp(bend * s.pitchRatio * v.rateRatio, 1e-4f, 64.0f);
            // A copy, because the settings are shared by all voices. Slice resonance 0 keeps the
            // common damping and 1 brings it to 0.003.
            SamplePlayerFilterSettings f = s.filter;
            f.damping += (0.003f - f.damping) * v.resonance;
            float level = s.levelGain * v.sliceGain;
            level *= v.filter.setup(s.cutoff + v.cutoffOffset + fe * s.filterEnvDepth, f, 2.0f * v.headStep);
            v.ampEnv.step();
            const float o = std::max(v.ampEnv.value(), 0.0f);
            v.gainStep = (level * o - v.gain) / float(kControlPeriod);
        }
        const int k = std::min(n - i, int(v.controlCountdown));
        const int got = readFrames(v, mixLeft, mixRight, k);
        // Once the reading has ended the filter is fed silence, which lets it ring out.
        std::fill(mixLeft + got, mixLeft + k, 0.0f);
        std::fill(mixRight + got, mixRight + k, 0.0f);
        const float path = v.filter.pathGain();
        v.filter.filterInto(mixLeft, v.channels >= 2 ? mixRight : nullptr, k, left + i, right + i, &v.gain,
                            v.gainStep, path * (1.0f - v.pan), path * v.pan);
        v.controlCountdown -= k;
        i += k;
    }
    // 4. Choke timer, priority and the end.
    if (v.chokeCountdown > 0) {
        // Counts the whole call, including frames spent waiting. Only events with the flag start
        // this timer, about 1323 frames at 44.1 kHz.
        v.chokeCountdown -= calls;
        if (v.chokeCountdown <= 0)
            v.chokeable = true;
    }
    voice->priority = float(voice->voiceState) + voice->rank + v.gain;
    // A finished amplitude envelope ends the voice even if there are frames left to read or to
    // wait for.
    if (v.ampEnv.finished())
        return false;
    if (v.phase != kEnded || v.waitCountdown > 0)
        return true;
    // Nothing is left to read, but the voice stays until the filter has died away, so its tail
    // isn't cut off.
    return v.filter.ringing();
}

void SlicePlayerVoice::release(ZxVoice* voice) {
    voice->voiceState = ZxVoice::kReleased;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(false);
}

// Without hard this does the same as release; with it the voice is marked killed and the amplitude
// envelope gets the hard release.
void SlicePlayerVoice::kill(ZxVoice* voice, bool hard) {
    voice->voiceState = hard ? ZxVoice::kKilled : ZxVoice::kReleased;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(hard);
}

// For a voice the pool takes away: the same steps as a hard kill.
void SlicePlayerVoice::stolen(ZxVoice* voice) {
    voice->voiceState = ZxVoice::kKilled;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(true);
}

int SlicePlayerVoice::note(ZxVoice* voice) { return stateOf(voice).note; }
const Sample* SlicePlayerVoice::sample(ZxVoice* voice) { return stateOf(voice).sample; }
bool SlicePlayerVoice::chokeable(ZxVoice* voice) { return stateOf(voice).chokeable; }
// Output frames left before a reversed slice starts to sound; 0 for a forward one.
int SlicePlayerVoice::waiting(ZxVoice* voice) { return stateOf(voice).waitCountdown; }

} // namespace Orb::Zx
