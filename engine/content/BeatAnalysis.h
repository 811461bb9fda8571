#pragma once
// The rhythmic analysis of a sample: short analysis frames with nine band energies, a slice
// table (the file's own slices, or onsets found by a multi-band onset tracker), a drum-like class
// and one of sixteen sound groups per slice, and a tempo (the file's own, else estimated from the
// onsets, else guessed from the length). Players build it once per sample from its mono mix
// (mixDownToMono) and hang it on the metadata chain under "B3ta"; only the tempo is persisted.
//
// The onset tracker splits the signal into eight bands (seven band filters above 125 Hz and the
// residual below), compares a short and a long window of each band's energy and picks peaks of
// the weighted rises with a settle/confirm state machine. Its tempo estimate searches bar lengths
// of 1.333 to 4 s (four beats of 180 down to 60 bpm) that fit the onsets, looking at where the
// low bands carry the accents.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/Sample.h"

namespace Orb::Zx {

class OnsetTracker {
public:
    static constexpr int kBands = 8;   // band 0 above 8 kHz .. band 7 below 125 Hz
    static constexpr int kFilters = 7;
    static constexpr int kMaxOnsets = 128;
    static constexpr int kMaxCandidates = 16;

    struct Onset {
        int position = 0;           // sample frames
        double band[kBands] = {};   // short-window energy sums at the onset
        float strength = 0.0f;      // 0..1
    };
    struct Candidate {
        int anchor = 0;      // onset position where the bar starts
        float period = 0.0f; // bar length in samples
        float score = 0.0f;
        float weight = 0.0f;
    };

    // [main thread] Sizes every filter, delay ring and window from the rate (any rate above
    // 0 Hz), then reset.
    void init(double rate);
    void reset();
    // [main thread] Feeds one sample at *position. Answers true when an onset is emitted, with
    // its position in *position and its strength in *strength. flush evaluates at once and
    // releases a pending onset.
    bool process(double x, int* position, float* strength, bool flush);
    // [main thread] Bar length and phase from the onsets fed so far.
    void estimateTempo(int* anchor, double* beatsPerSecond, double* confidence, int* beatsPerBar, int* beatUnit);

    const std::vector<Onset>& onsets() const { return onsets_; }
    const std::vector<Candidate>& candidates() const { return candidates_; }

    // Exposed for the tests.
    int analysedLength() const { return int(fed_ - 1); }
    int firstOnsetAtOrAfter(int position) const;
    int nearestOnset(int position) const;
    bool bandProfileAt(int position, double profile[kBands]) const;
    double gridFit(double step, int anchor, int lastOnset) const;
    double barSimilarity(int start, int length) const;
    bool hasBassOnBeats(int start, int length) const;
    double repeatSimilarity(int i0, int i1, int n) const;

private:
    struct Filter {
        double k[8] = {};
        double u1 = 0, u2 = 0, y1 = 0, y2 = 0, z1 = 0; // previous inputs, outputs and 2D
        std::vector<double> ring;                     // input delayed by the ring length
        int ringPos = 0;
    };
    struct Window {
        std::vector<double> slots;
        int pos = 0;
        double sum = 0;
    };
    struct Peak {
        int position = -1;
        double value = 0;
        double band[kBands] = {};
    };

    void addCandidate(float period, float score, float weight, int anchor);
    void addGridCandidates(int anchor, float period, float weight, int lastOnset);
    void addSubdivisionCandidates(float score, float weight, float step, int anchor, int length);
    void searchCandidates();
    void penaliseCloseOnsets();
    // Index of the best candidate (-1 when none has a positive total); *total its total.
    int selectBest(double* total) const;
    bool emit(int position, double value, const double band[kBands], int* outPosition, float* outStrength);
    int minBar() const { return int(1.333 * rate_); }
    int maxBar() const { return int(4.0 * rate_); }

    double rate_ = 44100.0;
    Filter filters_[kFilters];
    Window short_[kBands];
    std::vector<double> longSlots_[kBands];
    double longSum_[kBands] = {};
    int longPos_ = 0;
    int longLength_ = 1;
    double expectedRatio_[kBands] = {};
    double weight_[kBands] = {};
    double detection_ = 0;
    int state_ = 0;
    Peak candidate_, confirmed_;
    int settleWindow_ = 1, confirmWindow_ = 1;
    int positionFloor_ = 0, strengthRamp_ = 1, profileRadius_ = 1;
    int lastEmitted_ = 0;
    int64_t fed_ = 0;
    std::vector<Onset> onsets_;
    std::vector<Candidate> candidates_;
};

class BeatAnalysis : public Sample::Metadata {
public:
    static constexpr uint32_t kTag = fourCC("B3ta");
    static constexpr int kFrameFields = 13; // peak, bands 1..9, log energy, attack, onset
    static constexpr int kBandCount = 9;    // "63" .. "16k"
    static constexpr int kGroups = 16;

    // Slice row; row sliceCount is the terminator that marks the end of the sample.
    struct SliceRow {
        float beat = -1.0f;          // beat position from the file, -1 when unknown
        int32_t onset = 0;           // sample frame
        int32_t start = 0;           // equal to onset
        float bands[kBandCount] = {}; // band energies summed over the slice's frames
        float peak = 0.0f;           // largest frame peak within the slice
        int32_t group = 0;           // sound group 0..15
        int32_t flags = 0;           // kLow, kMid, kHigh, kLongHigh
    };
    static constexpr int kLow = 1, kMid = 2, kHigh = 4, kLongHigh = 8;

    // [main thread] Analyses mono (the sample's frames as one channel). sample provides rate,
    // frame count, frames cut off, tempo and slice list; next is the sample's current metadata
    // head, and the caller makes the new entry the head.
    BeatAnalysis(const float* mono, const Sample* sample, Metadata* next);

    // The steps, in the order analyse runs them.
    void analyse(const float* mono, const Sample* sample);
    void analyseBands(const float* mono, int frames, float rate);
    void computeFrameFeatures();
    void detectOnsetsFiltered(const float* mono, float rate);
    void guessTempo(float rate);
    void classifySlices();
    void dumpCsv();

    // [main thread] Moves a slice end to a point of local time symmetry near it, searching the
    // last 50 ms (at most a quarter of the slice) before end - window / 2. Reads mono when given,
    // else the sample's data (any form); the search stays inside the sample's frames. Answers a
    // release time factor min(0.2 rate / slice length, 0.35), or 0 (end unchanged) for a slice
    // shorter than three windows or nothing to read.
    static float refineSliceEnd(const float* mono, const Sample* sample, float rate, int start, int* end, int window);

    // Persisted: tag "B3ta", the 4-byte tempo.
    const void* storedData(uint32_t* tag, int32_t* size) const override;

    const float* frame(int i) const { return &frames[size_t(i) * kFrameFields]; }
    const SliceRow& slice(int i) const { return slices[size_t(i)]; }

    int kickSlice = 0, snareSlice = 0, closedHatSlice = -1, openHatSlice = -1;
    int groupSlices[kGroups];
    std::vector<float> frames; // kFrameFields per frame
    float peak = 0.0f;
    float maxAttack = 0.0f;
    int frameCount = 0;
    int sampleFrames = 0;
    int frameLength = 0;
    std::vector<SliceRow> slices; // sliceCount + 1 rows
    int sliceCount = 0;
    float tempo = 0.0f; // bpm, persisted
    float lengthTempo = 0.0f;
    std::string* debugSink = nullptr; // receives the CSV dump when set

private:
    void singleSlice();
    // The tempo, or one at a simple ratio of it (1/2, 3/4, 3/2, 2/3, 4/3, within 60..180 bpm),
    // at which the snares mark the beat: every snare on 2 or 4 (counted from the first hit), else
    // every snare on 3 (a half-time feel, taken at the slower of a tempo and its double). Only
    // where the snares are a sound of their own (classified slices); else tempo.
    float backbeatTempo(float tempo, float rate) const;
    void slicesFromFile(const Sample* sample, float rate);
    float* frameAt(int i) { return &frames[size_t(i) * kFrameFields]; }
    bool tempoFromOnsets_ = false; // the tempo was estimated from the onsets
};

} // namespace Orb::Zx
