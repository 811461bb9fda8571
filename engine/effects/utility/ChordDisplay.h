#pragma once
// Chord analyser (type "ChordDisplay"): passes its stereo input through and, in the background,
// names the chord being played. The mono sum is low-passed and decimated to about 8 kHz, frames
// of 2048 decimated samples are windowed and transformed, a 12-bin chromagram is built from the
// magnitude spectrum (each bin weighted by those an octave and two octaves below) and matched
// against six triad templates. Each frame that is not silent leaves one engine log line: twelve
// digits 0..9 showing the chromagram, then the chord ("C", "Am"...). The audio thread queues the
// line on the engine's real-time log ring; the module's idle writes it out.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class Chromagram {
public:
    virtual ~Chromagram() = default;
    // [any thread] The root pitch class (0 = C) of the best-matching triad; *minor tells its kind.
    int matchChord(bool* minor) const;
    // [any thread] The log text for a root and kind: twelve digits ("%.0f" of 9 sqrt(bin), the
    // bins as they stand) and " C", " C#m"... Returns the length written (at most size - 1).
    int describe(char* out, int size, int root, bool minor) const;

    int count = 12;
    float bins[12] = {};
};

class ChordDisplay : public ZxEffect {
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kTopBin = 819;           // bins analysed: up to 0.4 of the decimated rate
    static constexpr float kSilentPeak = 0.001f;  // frames whose decimated peak stays below are skipped

    ChordDisplay(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Create function of the registry type "ChordDisplay".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Decimation for the rate (at least 1), filter, window, an empty frame half full.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Copies the input to the output and feeds the analysis.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] Writes out the queued log lines.
    void idle() override;

    const Chromagram& chromagram() const { return chromagram_; }
    int analysisCount() const { return analysisCount_; }
    int decimation() const { return decimation_; }
    float decimatedRate() const { return decimatedRate_; }

private:
    void analyse();

    ZxQuadFilter lowPass_;
    int decimation_ = 1, decimationCount_ = 1, writePosition_ = 0;
    float framePeak_ = 0.0f, decimatedRate_ = kDefaultSampleRate;
    int analysisCount_ = 0;
    float window_[kFrameSize] = {};
    float frame_[2 * kFrameSize] = {};
    Chromagram chromagram_;
};

} // namespace Orb::Zx
