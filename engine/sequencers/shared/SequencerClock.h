#pragma once
// The musical clock every sequencing part keeps, and its groove.
//
// SequencerClock counts the samples a part has rendered (an absolute 64-bit count) and derives
// its position in beats from that count and an anchor: position = anchor beat + (samples since
// the anchor) x beats per sample, in double precision. Moving the position (a host re-sync, a
// loop wrap) moves the anchor; a tempo or speed change re-anchors at the current sample first.
// No block-by-block float accumulation takes place, so the block size moves no note: a beat
// maps to the same absolute sample whether the host renders 1 frame or 1536 at a time.
//
// Use from a part, all on the audio thread (prepare on the main thread while nothing renders):
//   prepare / hostInfoChanged: refreshRates(stream)      -- tempo, rate, bar length
//   process start:             refreshRates(stream)      -- cheap; re-anchors only on a change
//   firing at a block offset:  setNow(offset)            -- "now" is that sample
//   scheduling beat t:         delayTo(t)                -- samples from the block start
//   process end:               endBlock(frames)
//   host sync:                 syncPosition(...) then setPosition(...)
//
// SequencerGroove computes the timing offset (beats, never negative) of a position for the
// groove modes of the sequencers, and the 16-entry table editors display.
#include <cstdint>

#include "platform/Random.h"

class kxStreamInfo;
class kxDSP_Parent;

namespace Orb::Zx {

class ZxEventQueue;

class SequencerClock {
public:
    enum SyncMode { kSyncBar = 0, kSyncBeat = 1, kSyncSixteenth = 2, kSyncOff = 3 };
    static constexpr double kDefaultTempo = 120.0;
    static constexpr double kDefaultSampleRate = 48000.0;
    // A host jump of this many beats or less, either way, does not re-sync.
    static constexpr double kJumpTolerance = 0.01;
    // Host change mask bits (hostInfoChanged).
    static constexpr unsigned kHostPlaying = 0x01, kHostStopped = 0x02, kHostStarted = 0x04,
                              kHostJumped = 0x08, kHostTempo = 0x20, kHostBarLength = 0x40;

    // ---- rates ----
    // [audio thread] Takes tempo, sample rate and bar length from the stream. A tempo that is
    // not positive and finite, or a sample rate that is not, is ignored: the rates keep their
    // last valid values (kDefaultTempo at kDefaultSampleRate before any). The bar length is
    // folded into 2..7 beats by halving or doubling (12 -> 6, 1 -> 2). Answers true when the
    // effective rate changed (the position was re-anchored at the current sample). The waits
    // of the part's queue, when given, follow the new tempo (ZxEventQueue::followRate), so an
    // event queued before the change still lands on its beat.
    bool refreshRates(kxStreamInfo* stream, ZxEventQueue* queue = nullptr);
    // [audio thread] The part's speed factor (4 = "1/1 Note" .. 0.25 = "1/16 Note").
    void setSpeedFactor(double factor);
    double speedFactor() const { return speedFactor_; }
    double barLength() const { return barLength_; }
    double sampleRate() const { return sampleRate_; }
    double tempo() const { return tempo_; }
    // Samples per pattern beat (host samples per beat / speed factor) and its inverse.
    double effSamplesPerBeat() const { return effSamplesPerBeat_; }
    double effBeatsPerSample() const { return effBeatsPerSample_; }
    static double foldBarLength(double beats);

    // ---- sample timeline ----
    // [audio thread] "Now" is the given offset into the current block.
    void setNow(int offset) { now_ = blockStart_ + offset; }
    // [audio thread] The block of frames is done: now is the start of the next one.
    void endBlock(int frames) {
        blockStart_ += frames;
        now_ = blockStart_;
    }
    int64_t now() const { return now_; }
    int64_t blockStart() const { return blockStart_; }

    // ---- position (beats inside the part's pattern) ----
    double position() const { return anchorBeat_ + double(now_ - anchorSample_) * effBeatsPerSample_; }
    // [audio thread] The position now becomes beats.
    void setPosition(double beats) {
        anchorBeat_ = beats;
        anchorSample_ = now_;
    }
    // [audio thread] Moves the position by delta beats (a loop wrap) without re-anchoring.
    void shiftPosition(double delta) { anchorBeat_ += delta; }
    // [audio thread] Samples from the block start to the sample on which beat lies (the first
    // sample at or after it), never before now. Saturates at INT32_MAX.
    int32_t delayTo(double beat) const;

    // ---- host ----
    // Whether a host change asks a running part to re-sync: a start, or a jump of more than
    // kJumpTolerance beats.
    static bool wantsResync(unsigned mask, double jump) {
        return (mask & kHostStarted) || jump > kJumpTolerance || jump < -kJumpTolerance;
    }
    // The pattern position the host position asks for, with a loop loopStart..loopEnd:
    // hostBeats is (song position - reference position), before the speed factor. keep: 0
    // with restart, else current. Bar sync takes the loop length as the period unless it is
    // shorter than a bar or longer than 16 beats (then the bar); a result within 0.02 beat of
    // the period's end is moved one period back, so a note due right at the wrap is not lost.
    double syncPosition(int mode, bool restart, bool keep, double hostBeats, double loopStart, double loopEnd,
                        double current) const;
    // Where a key played for recording lands: the position while running, else where a start
    // would put it; before the loop's first event it counts up from one loop length back.
    double recordPosition(bool running, int mode, double hostBeats, double loopStart, double loopEnd) const {
        const double p = running ? position() : syncPosition(mode, true, false, hostBeats, loopStart, loopEnd, position());
        return p < 0.0 ? p + (loopEnd - loopStart) : p;
    }

private:
    bool takeRates(kxStreamInfo* stream);
    void reanchor() {
        anchorBeat_ = position();
        anchorSample_ = now_;
    }
    void updateEffectiveRates();

    double tempo_ = kDefaultTempo;
    double sampleRate_ = kDefaultSampleRate;
    double samplesPerBeat_ = kDefaultSampleRate * 60.0 / kDefaultTempo;
    double speedFactor_ = 1.0;
    double barLength_ = 4.0;
    double effSamplesPerBeat_ = samplesPerBeat_;
    double effBeatsPerSample_ = 1.0 / samplesPerBeat_;
    int64_t blockStart_ = 0;
    int64_t now_ = 0;
    int64_t anchorSample_ = 0;
    double anchorBeat_ = 0.0;
};

class SequencerGroove {
public:
    enum Mode { kMaster, kSwing32, kSwing16, kSwing8, kSwing4, kLaidBack, kAhead, kRandom, kModeCount };
    static constexpr int kTableEntries = 16;
    static constexpr int kMasterBytes = kTableEntries * 4;
    // The largest offset of the Random mode, in beats.
    static constexpr float kRandomSpan = 0.05f;

    // [any thread] Mode (out of range: Master) and depth 0..1 (not finite: 0).
    void setMode(int mode);
    void setDepth(float depth);
    int mode() const { return mode_; }
    float depth() const { return depth_; }
    // Swing period of the mode: 0.125, 0.25, 0.5, 1 beats for the four swing modes, else 0.
    static float swingPeriod(int mode);

    // Offset in beats of a position, before depth. Master asks parent for 'mgrv' (valid only as
    // exactly 16 floats, else 0), moved later as a whole when its earliest entry is negative so
    // that this entry gives 0; Random draws from rng. Positions that are negative or not
    // finite fold into the bar like any other.
    float offsetAt(double position, double barLength, kxDSP_Parent* parent,
                   platform::RandomStream& rng) const;
    // The display table: entry i is the offset of position i / 4, times depth.
    void buildTable(float* table, double barLength, kxDSP_Parent* parent, platform::RandomStream& rng) const;

private:
    int mode_ = kMaster;
    float depth_ = 1.0f;
};

} // namespace Orb::Zx
