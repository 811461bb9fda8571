#pragma once
// The feedback network behind each tube oscillator: comb lines tuned to the oscillator period,
// or a wave table rewritten by a saturating feedback and read at the pitch of every copy.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Random.h"

namespace tube {

enum DelayMode : int32_t {
    DelayOff = 0,            // no network: the plain waveform sum
    DelayComb = 1,           // two delay lines per copy, tuned to the oscillator period
    DelayRepitch = 2,        // one shared wave table read at every copy's pitch
    DelayRepitchEconomy = 3, // as Repitch; the multi-copy forms read the table unfiltered
};

// A delay line written downwards, with one guard element mirroring element 0 so that a tap
// can interpolate without wrapping.
struct CombLine {
    static constexpr int kLength = 2500;
    int32_t write = 0;
    int32_t oldRead = 100, newRead = 100;
    float oldFraction = 0.0f, newFraction = 0.0f;
    float data[kLength + 1];

    void clear() { std::memset(data, 0, sizeof(float) * kLength); }
    // Reads at index r with fraction f, then moves r down by one.
    float tap(int32_t& r, float f) const {
        const float a = data[r];
        const float v = a + (data[r + 1] - a) * f;
        r = (r == 0) ? kLength - 1 : r - 1;
        return v;
    }
    void push(float v) {
        data[write] = v;
        if (write == 0) {
            data[kLength] = data[0];
            write = kLength - 1;
        } else {
            --write;
        }
    }
    // Places the new tap length samples behind the write index.
    void setNewTap(float length) {
        const int32_t whole = int32_t(length);
        int32_t r = write + whole;
        if (r >= kLength)
            r -= kLength;
        newRead = r;
        newFraction = length - float(whole);
    }
};

struct CombPair {
    CombLine feedback; // adds the DC-free output once more after half to one period
    float dcState = 0.0f;
    CombLine loop; // recirculates the waveform once per period, limited to +-0.5
};

// The Repitch wave-table reader of one copy.
struct TableReader {
    float readPosition = 0.0f;
    int32_t lastIndex = 0;
    float previousValue = 0.0f;
    float filteredValue = 0.0f;
    float smoothed = 0.0f;
};

// The feedback delay of one oscillator object with N copies.
template <int N> class OscFeedbackDelay {
public:
    static constexpr int kTableSize = 8192;

    // [audio thread]
    void reset(float sampleRate, const float* sourceTable, int delayMode) {
        sampleRate_ = sampleRate;
        dcCoefficient_ = (1.0f / sampleRate) * 100.0f;
        if (initialised_ && delayMode <= 0)
            return;
        for (int k = 0; k < N; ++k) {
            CombPair& c = comb_[k];
            for (CombLine* line : {&c.feedback, &c.loop}) {
                line->clear();
                line->data[CombLine::kLength] = 0.0f;
                line->write = 0;
                line->oldRead = line->newRead = 100;
                line->oldFraction = line->newFraction = 0.0f;
            }
            c.dcState = 0.0f;
            readers_[k] = TableReader{};
        }
        crossfade_ = 1.0f;
        crossfadeStep_ = 0.0f;
        firstPrepare_ = true;
        sourceTable_ = sourceTable;
        std::memcpy(waveTable_, sourceTable, sizeof(waveTable_));
        std::memset(feedbackBuffer_, 0, sizeof(feedbackBuffer_));
        processIndex_ = writeIndex_ = readIndex_ = 0;
        smoothedFeedback_ = 0.0f;
        tableDc_ = 0.0f;
        initialised_ = true;
        filterScale_ = sampleRate * 1e-8f;
        stepsPerSample_ = int32_t((1.0f / sampleRate) * 441000.0f);
    }

    // [audio thread]
    void prepare(const float* increments, float delayTime, float delayAmount, int blockLength, int delayMode,
                 bool clear, platform::RandomStream& random) {
        delayMode_ = delayMode;
        if (delayMode < 1)
            return;
        feedbackAmount_ = delayAmount;
        feedbackHalf_ = (delayAmount + 1.0f) * 0.5f;
        if (delayMode >= DelayRepitch) {
            if (clear) {
                std::memset(feedbackBuffer_, 0, sizeof(feedbackBuffer_));
                float v = delayTime + float(random.next()) * 6.103702e-7f - 0.01f;
                v = std::fmin(std::fmax(v, 0.0f), 1.0f);
                setReadOffset(v);
            }
            if (delayTime != lastDelayTime_)
                setReadOffset(delayTime);
            lastDelayTime_ = delayTime;
            return;
        }
        for (int k = 0; k < N; ++k) {
            const float a = increments[k];
            CombPair& c = comb_[k];
            if (clear) {
                c.feedback.clear();
                c.feedback.write = 0;
                c.dcState = 0.0f;
                c.feedback.oldRead = 100;
                c.feedback.oldFraction = 0.0f;
            } else {
                c.feedback.oldRead = c.feedback.newRead;
                c.feedback.oldFraction = c.feedback.newFraction;
            }
            c.feedback.setNewTap(clampLength((delayTime + 1.0f) * 0.5f / a));
            c.loop.oldRead = c.loop.newRead;
            c.loop.oldFraction = c.loop.newFraction;
            c.loop.setNewTap(clampLength(1.0f / a));
            if (firstPrepare_) {
                c.feedback.oldRead = c.feedback.newRead;
                c.feedback.oldFraction = c.feedback.newFraction;
                c.loop.oldRead = c.loop.newRead;
                c.loop.oldFraction = c.loop.newFraction;
            }
        }
        crossfade_ = 0.0f;
        firstPrepare_ = false;
        crossfadeStep_ = 1.0f / float(blockLength > 0 ? blockLength : 1);
        lastDelayTime_ = delayTime;
    }

    int mode() const { return delayMode_; }

    // Forgets the state, so that the next reset clears everything. [audio thread]
    void forget() {
        initialised_ = false;
        lastDelayTime_ = 0.0f;
        delayMode_ = DelayOff;
    }

    // Runs the comb network over the copies' waveforms x; returns the sum of the outputs.
    // [audio thread]
    float renderComb(const float* x) {
        if (crossfade_ < 1.0f)
            crossfade_ += crossfadeStep_;
        const float cf = crossfade_;
        const float c = feedbackAmount_;
        float sum = 0.0f;
        for (int k = 0; k < N; ++k) {
            CombPair& p = comb_[k];
            const float o2old = p.loop.tap(p.loop.oldRead, p.loop.oldFraction);
            const float o2new = p.loop.tap(p.loop.newRead, p.loop.newFraction);
            const float o1old = p.feedback.tap(p.feedback.oldRead, p.feedback.oldFraction);
            const float o1new = p.feedback.tap(p.feedback.newRead, p.feedback.newFraction);
            const float o2 = cf * o2new + (1.0f - cf) * o2old;
            const float o1 = cf * o1new + (1.0f - cf) * o1old;
            p.dcState += (o2 - p.dcState) * dcCoefficient_;
            const float y = o2 - p.dcState;
            p.feedback.push(y);
            const float v = o1 * c + x[k] + y * feedbackHalf_;
            p.loop.push((std::fabs(v + 0.5f) - std::fabs(v - 0.5f)) * 0.5f);
            sum += y;
        }
        return sum;
    }

    // Rewrites the wave table and reads it at every copy's pitch; s are the copies' own
    // signals that the readers add, smoothed. [audio thread]
    float renderRepitch(const float* increments, const float* s, bool forceDirect) {
        const float c = feedbackAmount_;
        for (int step = 0; step < stepsPerSample_; ++step) {
            const float t = waveTable_[processIndex_];
            tableDc_ += (t - tableDc_) * dcCoefficient_;
            const float y = t - tableDc_;
            smoothedFeedback_ += (y * feedbackHalf_ - smoothedFeedback_) * 0.1f;
            const float z = feedbackBuffer_[readIndex_] * c + smoothedFeedback_ + sourceTable_[processIndex_];
            feedbackBuffer_[writeIndex_] = y;
            waveTable_[processIndex_] = z < -1.0f  ? -0.666667f
                                        : z > 1.0f ? 0.6666667f
                                                   : z - z * z * z * 0.3333333f;
            processIndex_ = (processIndex_ + 1) & (kTableSize - 1);
            writeIndex_ = (writeIndex_ + 1) & (kTableSize - 1);
            readIndex_ = (readIndex_ + 1) & (kTableSize - 1);
        }
        const bool direct = double(increments[0]) > 0.01 || forceDirect;
        const float d = direct ? 0.0f : std::fmin(1.0f, filterScale_ / increments[0]);
        float sum = 0.0f;
        for (int k = 0; k < N; ++k) {
            TableReader& r = readers_[k];
            float pos = r.readPosition + 16384.0f * increments[k];
            if (pos >= float(kTableSize))
                pos = float(std::fmod(double(pos), double(kTableSize)));
            r.readPosition = pos;
            const int32_t b = int32_t(pos);
            const int32_t cIndex = (b + 1) & (kTableSize - 1);
            const float f = pos - float(b);
            float value;
            if (direct) {
                r.lastIndex = cIndex;
                r.previousValue = waveTable_[b];
                value = r.previousValue + (waveTable_[cIndex] - r.previousValue) * f;
            } else {
                while (r.lastIndex != cIndex) {
                    r.previousValue = r.filteredValue;
                    r.filteredValue += (waveTable_[r.lastIndex] - r.filteredValue) * d;
                    r.lastIndex = (r.lastIndex + 1) & (kTableSize - 1);
                }
                value = r.previousValue + (r.filteredValue - r.previousValue) * f;
            }
            r.smoothed += (s[k] - r.smoothed) * increments[k];
            sum += value + r.smoothed;
        }
        return 0.75f * sum;
    }

    // Test access.
    const CombPair& comb(int k) const { return comb_[k]; }
    const float* waveTable() const { return waveTable_; }
    int32_t readOffset() const { return (readIndex_ - writeIndex_) & (kTableSize - 1); }

private:
    static float clampLength(float l) { return std::fmin(std::fmax(l, 2.0f), 2498.0f); }
    void setReadOffset(float v) {
        int32_t r = writeIndex_ + int32_t(v * 4096.0f + 4096.5f);
        if (r >= kTableSize)
            r -= kTableSize;
        readIndex_ = r & (kTableSize - 1);
    }

    float feedbackAmount_ = 0.0f;
    float feedbackHalf_ = 0.5f;
    float lastDelayTime_ = 0.0f;
    float dcCoefficient_ = 100.0f / 48000.0f;
    bool firstPrepare_ = true;
    float crossfade_ = 1.0f;
    float crossfadeStep_ = 0.0f;
    int32_t delayMode_ = DelayOff;
    float sampleRate_ = 48000.0f;
    bool initialised_ = false;

    CombPair comb_[N];

    const float* sourceTable_ = nullptr;
    int32_t processIndex_ = 0, writeIndex_ = 0, readIndex_ = 0;
    int32_t stepsPerSample_ = 9;
    float filterScale_ = 48000.0f * 1e-8f;
    float smoothedFeedback_ = 0.0f;
    float tableDc_ = 0.0f;
    TableReader readers_[N];
    float waveTable_[kTableSize];
    float feedbackBuffer_[kTableSize];
};

} // namespace tube
