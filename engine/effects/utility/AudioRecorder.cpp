/*
 * Passes stereo audio through while recording it into a ring of interleaved floats, loops the last
 * bars from that ring, builds a min/max overview and exports the bars as a WAV file. A stop waits
 * for the next bar line: stopRequested_ is the wish, stopped_ the state, and process splits the
 * block where one becomes the other. Ring positions and recorded_ count floats, two per frame, and
 * the write and play positions stay even to keep left and right in place. getData and setData work
 * largely from atomics that the audio thread publishes.
 */
#include "engine/effects/utility/AudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/WavFileWriter.h"
#include "engine/content/ZxFile.h"
#include "engine/effects/EffectCommon.h"

namespace Orb::Zx {

namespace {
constexpr float kMinimumCompensation = 0.05f; // at or below it the recording gain is 100
constexpr float kMaximumRecordGain = 100.0f;
constexpr int kWavBits = 24, kWavChannels = 2;
// The size given in the chunk header. It has to equal the bytes that setData appends: 4 + 2 + 2 +
// 4 + 4 + 2 + 2 + 4 = 24.
constexpr uint32_t kAcidBytes = 24;
constexpr uint32_t kAcidFlags = 5; // a loop whose root note is not set
constexpr uint16_t kAcidMeter = 4; // 4/4
// Samples added before truncating a position: a host's song position carries rounding, and a
// bar line computed a hair early must not end a recording one sample short.
constexpr double kPositionTolerance = 1e-6;

const kxParameterTypeString kBarsType("1 Bar|2 Bars|4 Bars");
const kxParameterTypeString kModeType("Record|Pause|Play");
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeString kScrollType("Per Bar|Continuous");

// The overview's display curve: three passes through v -> (2 - v) v for a maximum, (v + 2) v
// for a minimum, as int16 full scale.
int16_t overviewValue(float v, bool maximum) {
    // Lifts quiet peaks: 0.5 becomes 0.75, 0.9375 and then 0.996, while 0 and 1 stay. A maximum is
    // expected at 0 or above and a minimum at 0 or below, which overviewSample ensures by starting
    // both from 0.
    for (int i = 0; i < 3; ++i)
        v = maximum ? (2.0f - v) * v : (v + 2.0f) * v;
    // Checked before the cast, because converting a NaN to an integer is undefined.
    if (!std::isfinite(v))
        return 0;
    return int16_t(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

void putLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    putLe32(out, v);
}
} // namespace

const kxParameterInfo AudioRecorder::kParameters[kParameterCount] = {
    {kBars, "Bars", 0, 0.5f, "Bars", &kBarsType, nullptr, 3},
    {kMode, "Mode", 0, 0.0f, "Mode", &kModeType, nullptr, 3},
    {kCompensateVolume, "CompensateVolume", 0, 0.5f, "internal use only!", &kLevelType, nullptr, 3},
    {kOverviewScrollMode, "OverviewScrollMode", 0, 0.0f, "Scroll Mode", &kScrollType, nullptr, 3},
};

AudioRecorder::AudioRecorder(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {}

bool AudioRecorder::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    ringLength_ = 2 * kRingSeconds * std::max(1, int(sampleRate));
    ring_.allocate(ringLength_, 0);
    writeIndex_ = playIndex_ = barStartIndex_ = recorded_ = 0;
    publishedRecorded_ = 0;
    pointsPerBar_ = requestedPointsPerBar_.load(std::memory_order_relaxed);
    clearOverview();
    // With no stop pending, a Record mode applied below does not clear anything again, and
    // stopped_ then adopts the mode at once instead of waiting for a bar line.
    stopRequested_ = false;
    applyAllParameters();
    stopped_ = stopRequested_;
    wasPlaying_ = playing_;
    deriveBarLength();
    publishedWrite_ = publishedPlay_ = publishedBarStart_ = 0;
    publishedStopped_ = stopped_;
    publishedStopRequested_ = stopRequested_;
    publishedPlaying_ = false;
    publishedBars_ = bars_;
    publishedContinuous_ = continuousScroll_;
    return true;
}

void AudioRecorder::clearOverview() {
    std::memset(overview_, 0, sizeof overview_);
    std::fill(std::begin(overviewIndex_), std::end(overviewIndex_), 0);
    overviewMin_ = overviewMax_ = overviewPhase_ = 0.0f;
    overviewBarPhase_.store(0.0, std::memory_order_relaxed);
}

// Empties the ring without touching its memory (Record is pressed on the audio thread): what was
// recorded before reads as silence, in the loop and in an export.
void AudioRecorder::clearRing() { recorded_ = 0; }

// Whether the ring value at index was recorded since the ring was emptied, given the write
// position and the count of values recorded since.
bool AudioRecorder::holds(int32_t index, int32_t write, int32_t recorded) const {
    if (recorded >= ringLength_)
        return true;
    // With a ring of 10 floats, the write position at 4 and 2 values recorded, index 2 has age 2
    // and is held, while index 0 has age 4 and is older audio.
    const int32_t age = wrap(int64_t(write) - index); // 0: the oldest value, about to be overwritten
    return age > 0 && age <= recorded;
}

// The bar length in samples, from the stream (also before the host told anything): at least one
// sample and at most the ring, so positions and exports never divide by 0 or run past the ring.
void AudioRecorder::deriveBarLength() {
    const double spb = streamInfo ? streamInfo->getSamplesPerBeat() : 0.0;
    const double beats = streamInfo ? streamInfo->getBarLength() : 0.0;
    double perBar = spb * beats;
    if (!std::isfinite(perBar) || perBar < 1.0)
        perBar = 2.0 * double(sampleRate); // a 4/4 bar at 120 beats per minute
    samplesPerBar_ = std::min(perBar, double(ringLength_ / 2));
    // At most one point per sample, because overviewSample takes off a single point per call. A
    // bar of 88200 samples at 441 points gives 0.005, a point every 200 samples.
    pointsPerSample_ = std::min(1.0f, float(double(pointsPerBar_) / samplesPerBar_));
    publishedSamplesPerBar_.store(samplesPerBar_, std::memory_order_relaxed);
}

void AudioRecorder::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    deriveBarLength();
}

void AudioRecorder::applyParameter(int index, float x) {
    switch (index) {
    case kBars:
        overviewCounter_.fetch_add(1, std::memory_order_relaxed);
        bars_ = 1 << kBarsType.toIndex(x);
        publishedBars_.store(bars_, std::memory_order_relaxed);
        break;
    case kMode: {
        const int item = kModeType.toIndex(x);
        // Only a change back to Record empties the recording. Applying Record again while no stop
        // is requested keeps it, and so does moving between Pause and Play.
        if (item == kRecord && stopRequested_) {
            clearOverview();
            clearRing();
        }
        stopRequested_ = item != kRecord;
        playing_ = item == kPlay;
        break;
    }
    case kCompensateVolume:
        // The two gains cancel, so the loop returns at its original level: x = 0.5 gives 1 and 1,
        // x = 1 gives 4 and 0.25. At x = 0.05 the reciprocal is already 100, so the cap joins
        // without a step.
        playbackGain_ = 4.0f * x * x;
        recordGain_ = x <= kMinimumCompensation ? kMaximumRecordGain : 1.0f / playbackGain_;
        break;
    case kOverviewScrollMode:
        continuousScroll_ = x >= 0.5f;
        publishedContinuous_.store(continuousScroll_, std::memory_order_relaxed);
        break;
    default: break;
    }
}

int32_t AudioRecorder::wrap(int64_t index) const {
    // The % operator keeps the sign of the dividend, hence the second round: with a ring of 10, -2
    // first gives -2 and then 8. The ring length must not be 0.
    const int64_t n = ringLength_;
    return int32_t(((index % n) + n) % n);
}

void AudioRecorder::restartLoop() {
    int64_t length = int64_t(samplesPerBar_) * bars_;
    // A selection longer than the ring is halved until it fits, so four bars may play as two or
    // fewer.
    while (2 * length > ringLength_)
        length /= 2;
    playIndex_ = wrap(int64_t(writeIndex_) - 2 * length);
}

// Each array is used as 4p points, and a point goes in twice, 2p apart, so that a window of p
// points can be read in one run. With p = 4 and index 6, slots 6 and 14 are written and slots 10
// and 2 blanked.
void AudioRecorder::storePoint(int array, const int16_t pair[2]) {
    const int p = pointsPerBar_;
    const int i = overviewIndex_[array];
    Pair* a = overview_[array];
    for (int at : {i, i + 2 * p}) {
        a[at][0] = pair[0];
        a[at][1] = pair[1];
    }
    for (int at : {i + p, (i + 3 * p) % (4 * p)})
        a[at][0] = a[at][1] = 0; // one bar ahead is blanked
}

// Array 0 gets a point on each call, array 1 the merger of two and array 2 of four, so p points
// span one, two or four bars. An odd index completes a pair; since 2p is even, no pair straddles
// the wrap. An index moves on only after the merge has read it.
void AudioRecorder::makePoint(int sample, double position, double beatsPerSample, double bar) {
    const int p = pointsPerBar_;
    const int selected = bars_ == 1 ? 0 : bars_ == 2 ? 1 : 2;
    bool selectedGotPoint = false;
    const int16_t point[2] = {overviewValue(overviewMin_, false), overviewValue(overviewMax_, true)};
    overviewMin_ = overviewMax_ = 0.0f;
    storePoint(0, point);
    selectedGotPoint |= selected == 0;
    const int i1 = overviewIndex_[0];
    if (i1 % 2 == 1) {
        const Pair* a = overview_[0];
        const int16_t two[2] = {std::min(a[i1 - 1][0], a[i1][0]), std::max(a[i1 - 1][1], a[i1][1])};
        storePoint(1, two);
        selectedGotPoint |= selected == 1;
        const int i2 = overviewIndex_[1];
        if (i2 % 2 == 1) {
            const Pair* b = overview_[1];
            const int16_t four[2] = {std::min(b[i2 - 1][0], b[i2][0]), std::max(b[i2 - 1][1], b[i2][1])};
            storePoint(2, four);
            selectedGotPoint |= selected == 2;
            overviewIndex_[2] = (overviewIndex_[2] + 1) % (2 * p);
        }
        overviewIndex_[1] = (i2 + 1) % (2 * p);
    }
    overviewIndex_[0] = (i1 + 1) % (2 * p);
    // The counter moves only when the array for the selected bars has a new point. The bar phase
    // is kept in beats: position 9.5 with a bar of 4 gives 1.5.
    if (selectedGotPoint) {
        overviewCounter_.fetch_add(1, std::memory_order_relaxed);
        const double at = position + double(sample) * beatsPerSample;
        overviewBarPhase_.store(at - bar * std::floor(at / bar), std::memory_order_relaxed);
    }
}

void AudioRecorder::overviewSample(float m, int sample, double position, double beatsPerSample, double bar) {
    overviewMax_ = std::max(overviewMax_, m);
    overviewMin_ = std::min(overviewMin_, m);
    overviewPhase_ += pointsPerSample_;
    if (overviewPhase_ >= 1.0f) {
        overviewPhase_ -= 1.0f;
        makePoint(sample, position, beatsPerSample, bar);
    }
}

void AudioRecorder::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    const int requested = requestedPointsPerBar_.load(std::memory_order_relaxed);
    // The array layout depends on the points per bar, so the audio thread takes over a new count
    // before it touches the block and starts the overview afresh; pointsPerSample_ has to follow.
    if (requested != pointsPerBar_) {
        pointsPerBar_ = requested;
        clearOverview();
        deriveBarLength();
    }
    float* ring = ring_.data;
    if (!ring || frames <= 0)
        return;
    const StereoBlock b(inputs, outputs, offset);

    // The transport in beats from the bar reference, the bar and the beat in samples.
    double position = streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
    double bar = streamInfo ? streamInfo->getBarLength() : 4.0;
    double samplesPerBeat = streamInfo ? streamInfo->getSamplesPerBeat() : 0.0;
    double beatsPerSample = streamInfo ? streamInfo->getBeatsPerSample() : 0.0;
    if (!std::isfinite(bar) || bar <= 0.0)
        bar = 4.0;
    if (!std::isfinite(samplesPerBeat) || samplesPerBeat <= 0.0)
        samplesPerBeat = samplesPerBar_ / bar;
    if (!std::isfinite(position) || std::fabs(position) > 1e12)
        position = 0.0;
    if (!std::isfinite(beatsPerSample))
        beatsPerSample = 0.0;
    const double inBar = position - bar * std::floor(position / bar); // floored: before the reference too
    const double toBarLine = std::min((bar - inBar) * samplesPerBeat, 1e9);

    // Steps back from the write position by the samples since the bar line, before this block
    // moves that position. Once recording has stopped, the index stays put.
    if (!stopped_)
        barStartIndex_ = wrap(int64_t(writeIndex_) - 2 * int64_t(std::min(inBar * samplesPerBeat + kPositionTolerance, 1e9)));
    // n is how many frames at the front of the block are recorded; the rest play the loop or pass
    // through. With a stop requested 700 samples before the bar line and blocks of 512, this block
    // is recorded in full and the next records 188 frames, leaving 324 for playback.
    int n = stopped_ ? 0 : frames;
    if (stopped_ != stopRequested_) {
        stopped_ = stopRequested_;
        if (!stopped_) {
            n = frames; // recording starts at once
        } else {
            const int64_t u = int64_t(toBarLine + kPositionTolerance); // samples to the next bar line
            if (u < 1) {
                n = 0;
                writeIndex_ = wrap(int64_t(writeIndex_) + 2 * u);
                recorded_ = int32_t(std::max<int64_t>(0, recorded_ + 2 * u));
            } else if (u > frames) {
                stopped_ = false; // recording goes on; the stop is tried again next block
                n = frames;
            } else {
                n = int(u);
            }
        }
    }

    bool looped = false;
    for (int i = 0; i < frames; ++i) {
        const float l = b.inL[i], r = b.inR[i];
        b.outL[i] = l;
        b.outR[i] = r;
        if (--n < 0) {
            // Drops the unfinished overview point, so the next recording does not begin with peaks
            // from this one.
            overviewMin_ = overviewMax_ = overviewPhase_ = 0.0f;
            if (playing_) {
                // Starts the loop when playback begins and again when it reaches the write
                // position, which is the loop's end and stands still while nothing is recorded.
                if (!wasPlaying_ || playIndex_ == writeIndex_)
                    restartLoop();
                const float gain = holds(playIndex_, writeIndex_, recorded_) ? playbackGain_ : 0.0f;
                b.outL[i] = ring[playIndex_] * gain;
                b.outR[i] = ring[playIndex_ + 1] * gain;
                playIndex_ += 2;
                if (playIndex_ >= ringLength_)
                    playIndex_ = 0;
                looped = true;
            }
            wasPlaying_ = playing_;
        } else {
            // Makes the next playback begin at the start of the loop, which moves along with the
            // write position.
            wasPlaying_ = false;
            ring[writeIndex_] = l * recordGain_;
            ring[writeIndex_ + 1] = r * recordGain_;
            // The overview follows the mean of both channels, taken after the record gain.
            const float m = 0.5f * (ring[writeIndex_] + ring[writeIndex_ + 1]);
            writeIndex_ += 2;
            if (writeIndex_ >= ringLength_)
                writeIndex_ = 0;
            recorded_ = std::min(ringLength_, recorded_ + 2);
            overviewSample(m, i, position, beatsPerSample, bar);
        }
    }
    if (!(*status & orbPlugin::kStatusInputSilent) || looped)
        *status &= ~orbPlugin::kStatusOutputSilent;
    else
        *status |= orbPlugin::kStatusOutputSilent; // silent input passed through, no loop played

    publishedRecorded_.store(recorded_, std::memory_order_relaxed);
    publishedWrite_.store(writeIndex_, std::memory_order_relaxed);
    publishedPlay_.store(playIndex_, std::memory_order_relaxed);
    publishedBarStart_.store(barStartIndex_, std::memory_order_relaxed);
    publishedStopped_.store(stopped_, std::memory_order_relaxed);
    publishedStopRequested_.store(stopRequested_, std::memory_order_relaxed);
    publishedPlaying_.store(wasPlaying_, std::memory_order_relaxed);
}

const void* AudioRecorder::getData(uint32_t code, int* size) {
    switch (code) {
    case kOverviewCounterCode:
        counterAnswer_ = overviewCounter_.load(std::memory_order_relaxed);
        return dataAnswer(size, &counterAnswer_, sizeof counterAnswer_);
    case kPlayPositionCode: {
        positionAnswer_ = -1.0f;
        if (publishedPlaying_.load(std::memory_order_relaxed)) {
            // The distance in floats from the play position forward to the loop's end. With a loop
            // of 400000 floats and 100000 left, the answer is 0.75; -1 means no playback.
            int64_t d = int64_t(publishedWrite_.load()) - publishedPlay_.load();
            if (d < 0)
                d += ringLength_;
            const double loop = 2.0 * publishedBars_.load() * publishedSamplesPerBar_.load();
            positionAnswer_ = float(1.0 - double(d) / loop);
        }
        return dataAnswer(size, &positionAnswer_, sizeof positionAnswer_);
    }
    case kOverviewWindowCode: {
        const int p = pointsPerBar_;
        const int bars = publishedBars_.load();
        const int selected = bars == 1 ? 0 : bars == 2 ? 1 : 2;
        const int i = std::clamp(overviewIndex_[selected], 0, 2 * p - 1);
        // Starts p points back, modulo 2p, so the window ends at the newest point. With p = 4,
        // index 6 starts at 2, and index 1 starts at 5, where slot 8 is the copy of slot 0.
        int start = i + (i >= p ? -p : p);
        if (!publishedContinuous_.load() && !publishedStopped_.load()) {
            const double bar = streamInfo && streamInfo->getBarLength() > 0.0 ? streamInfo->getBarLength() : 4.0;
            const double rest = (bar - overviewBarPhase_.load(std::memory_order_relaxed)) / bar;
            // Shifts the window into the blanked points by what is left of the bar: with p = 64,
            // one bar and a phase of 1 beat in 4, by 48 points.
            start += std::clamp(int(rest * p / bars), 0, p); // the current bar fills from the left
        }
        for (int k = 0; k < p; ++k) {
            const int at = std::min(start + k, kArrayPoints - 1);
            windowAnswer_[k][0] = overview_[selected][at][0];
            windowAnswer_[k][1] = overview_[selected][at][1];
        }
        return dataAnswer(size, windowAnswer_, 4 * p);
    }
    default: return ZxEffect::getData(code, size);
    }
}

bool AudioRecorder::setData(uint32_t code, const void* data, int size) {
    if (code == kPointsPerBarCode) {
        if (!data || size != 4)
            return false;
        int32_t points = 0;
        std::memcpy(&points, data, 4);
        if (points < 1 || points > kMaxPointsPerBar)
            return false;
        // Only the request is stored here; process applies it at its next block, because it writes
        // the overview that a new count clears.
        requestedPointsPerBar_.store(points, std::memory_order_relaxed);
        return true;
    }
    if (code != kExportCode)
        return ZxEffect::setData(code, data, size);
    // A terminated path of at least one character.
    const char* path = static_cast<const char*>(data);
    if (!path || size < 2 || !std::memchr(path, '\0', size_t(size)) || path[0] == '\0' || !ring_.data)
        return false;

    // The last bars before the end position: the write position once recording has stopped for
    // good, else the start of the current bar.
    const double perBar = publishedSamplesPerBar_.load();
    double bars = publishedBars_.load();
    int64_t frames = int64_t(perBar * bars);
    // As in restartLoop, a length beyond the ring is halved; bars is a double so that a single bar
    // can be halved too.
    while (2 * frames > ringLength_) {
        bars /= 2.0;
        frames = int64_t(perBar * bars);
    }
    frames = std::max<int64_t>(frames, 1);
    const int64_t count = 2 * frames;
    const bool stoppedForGood = publishedStopped_.load() && publishedStopRequested_.load();
    const int32_t end = stoppedForGood ? publishedWrite_.load() : publishedBarStart_.load();
    const int32_t write = publishedWrite_.load(), recorded = publishedRecorded_.load();
    std::vector<float> samples(static_cast<size_t>(count));
    int32_t at = wrap(int64_t(end) - count);
    for (int64_t k = 0; k < count; ++k) {
        // Ages count from the write position even when the export ends at the bar start, so holds
        // is given write and not end.
        samples[size_t(k)] = holds(at, write, recorded) ? ring_.data[at] : 0.0f;
        if (++at >= ringLength_)
            at = 0;
    }

    ZxReplacingFile target;
    std::string error;
    if (!target.open(path, &error))
        return false;
    ZxFile* file = nullptr;
    bool ok = writeWavHeader(&file, target.temporaryPath().c_str(), int(sampleRate), kWavBits, kWavChannels) &&
              writeWavData(file, samples.data(), int(count));
    if (ok) {
        std::vector<uint8_t> acid;
        putLe32(acid, kAcidFlags);
        putLe16(acid, 0); // root note
        putLe16(acid, 0);
        putFloat(acid, 0.0f);
        putLe32(acid, 0); // beats
        putLe16(acid, kAcidMeter);
        putLe16(acid, kAcidMeter);
        putFloat(acid, streamInfo ? float(streamInfo->getTempo()) : 120.0f);
        ok = writeWavChunkHeader(file, "acid", kAcidBytes) && file->write(acid.data(), int32_t(acid.size()));
    }
    // The file is closed even after a failed write, and before the commit or discard below. A
    // failure to close counts as a failed export.
    const bool closed = file ? finishWavFile(&file) : false;
    ok = ok && closed;
    if (ok)
        return target.commit(&error);
    target.discard();
    return false;
}

} // namespace Orb::Zx
