#pragma once
// Records the stereo signal that passes through it into a 16-second ring, stops on a bar line of
// the host transport, loops the last 1, 2 or 4 bars on request, keeps a min/max overview of the
// recording at three zoom levels for the editor, and writes the last bars to a 24-bit stereo WAV
// file with a loop-tempo ('acid') chunk (type "AudioRecorder").
#include <atomic>
#include <cstdint>

#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class AudioRecorder : public ZxModule<AudioRecorder, ZxEffect> {
public:
    enum Parameter { kBars, kMode, kCompensateVolume, kOverviewScrollMode, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    enum Mode { kRecord, kPause, kPlay };
    // Editor codes.
    static constexpr uint32_t kOverviewCounterCode = 5; // getData: int32, bumped by each new point
    static constexpr uint32_t kOverviewWindowCode = 6;  // getData: points per bar (min, max) int16 pairs
    static constexpr uint32_t kPlayPositionCode = 7;    // getData: float, -1 when not playing
    static constexpr uint32_t kExportCode = 8;          // setData: a terminated file path
    static constexpr uint32_t kPointsPerBarCode = 9;    // setData: int32 1..320
    static constexpr int kMaxPointsPerBar = 320;
    static constexpr int kDefaultPointsPerBar = 160;
    static constexpr int kRingSeconds = 16;

    // [main thread]
    AudioRecorder(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Sizes and clears the ring and the overview; the bar length from the stream.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] The bar length from the stream description.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] 8: exports the last bars to the path (true only when the file was written
    // completely, under a temporary name renamed into place); 9: the overview's points per bar.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 5, 6 and 7.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] The first two channels; every block is processed (no tail).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    double samplesPerBar() const { return samplesPerBar_; }
    int32_t writeIndex() const { return publishedWrite_.load(std::memory_order_relaxed); }

private:
    using Pair = int16_t[2]; // minimum, maximum
    static constexpr int kArrayPoints = 4 * kMaxPointsPerBar;

    void deriveBarLength();
    void clearOverview();
    void clearRing();
    int32_t wrap(int64_t index) const;
    bool holds(int32_t index, int32_t write, int32_t recorded) const;
    void restartLoop();
    void overviewSample(float m, int sample, double position, double beatsPerSample, double bar);
    void makePoint(int sample, double position, double beatsPerSample, double bar);
    void storePoint(int array, const int16_t pair[2]);

    DelayBuffer ring_;
    int32_t ringLength_ = 0;
    int32_t writeIndex_ = 0, playIndex_ = 0, barStartIndex_ = 0;
    int32_t recorded_ = 0; // ring values written since the ring was last emptied (at most the ring)
    int bars_ = 2;
    bool stopRequested_ = false, stopped_ = false, playing_ = false, wasPlaying_ = false;
    bool continuousScroll_ = false;
    double samplesPerBar_ = 88200.0;
    float playbackGain_ = 1.0f, recordGain_ = 1.0f;

    // The overview: 1, 2 and 4 bars, each two copies of two bars (4 x points per bar).
    Pair overview_[3][kArrayPoints] = {};
    int overviewIndex_[3] = {};
    int pointsPerBar_ = kDefaultPointsPerBar; // in force on the audio thread
    std::atomic<int> requestedPointsPerBar_{kDefaultPointsPerBar};
    std::atomic<int32_t> overviewCounter_{0};
    std::atomic<double> overviewBarPhase_{0.0};
    float overviewMin_ = 0.0f, overviewMax_ = 0.0f, overviewPhase_ = 0.0f, pointsPerSample_ = 0.0f;

    // What the editor's thread reads, published at the end of each block.
    std::atomic<int32_t> publishedWrite_{0}, publishedPlay_{0}, publishedBarStart_{0}, publishedRecorded_{0};
    std::atomic<bool> publishedStopped_{false}, publishedStopRequested_{false}, publishedPlaying_{false};
    std::atomic<int> publishedBars_{2};
    std::atomic<double> publishedSamplesPerBar_{88200.0};
    std::atomic<bool> publishedContinuous_{false};

    // getData answers.
    int32_t counterAnswer_ = 0;
    float positionAnswer_ = -1.0f;
    Pair windowAnswer_[kMaxPointsPerBar] = {};
};

} // namespace Orb::Zx
