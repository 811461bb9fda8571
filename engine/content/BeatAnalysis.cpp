#include "engine/content/BeatAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace Orb::Zx {

namespace {

constexpr int kPeakField = 0, kLogEnergyField = 10, kAttackField = 11, kOnsetField = 12;
constexpr int kMinFrames = 20;       // fewer analysis frames than this: no frame table
constexpr int kAttackSpan = 6;       // frames on each side of the attack difference
constexpr int kMaxLevels = 20;       // splitter cascade depth (rates up to 2^27 Hz)
constexpr double kSplitA = 0.208, kSplitB = 0.682; // half-band allpass coefficients
constexpr float kLevelFloor = 0.03f;  // slices quieter than this share of the peak get no class
constexpr int kGroupCandidates = 64;  // slices considered for the sixteen groups
// Relative squared distance of band energies below which two slices are one sound (about 3 %
// difference in level per band).
constexpr double kSameSound = 1e-3;
constexpr double kGap = 0.05;         // shortest slice in seconds
// The tempos an estimate from the onsets may take, and how far (seconds) an onset may lie from a
// beat grid's line and still be on it.
constexpr double kMinTempo = 60, kMaxTempo = 180;
constexpr double kGridToleranceSeconds = 0.025;

// The half-band splitter of one level: two allpass branches; their difference is the band's
// upper half, their sum the lower half passed down the cascade.
struct Splitter {
    double a0 = 0, a1 = 0, b0 = 0, b1 = 0, previous = 0, energy = 1e-8;
    double run(double u) {
        const double h = kSplitA * u + a1;
        a1 = a0;
        a0 = u - kSplitA * h;
        const double g = kSplitB * previous + b1;
        b1 = b0;
        b0 = previous - kSplitB * g;
        previous = u;
        energy += (h - g) * (h - g);
        return h + g;
    }
};

// The steps are public: a rate that is not a positive finite number is taken as 44.1 kHz.
float validRate(float rate) { return std::isfinite(rate) && rate > 0 ? rate : 44100.0f; }

int minGapFrames(float rate) { return std::max(1, int(kGap * validRate(rate))); }

void appendf(std::string* sink, const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    sink->append(text);
}

} // namespace

BeatAnalysis::BeatAnalysis(const float* mono, const Sample* sample, Metadata* next) : Metadata(kTag, next) {
    std::fill(groupSlices, groupSlices + kGroups, -1);
    try {
        analyse(mono, sample);
    } catch (...) {
        this->next = nullptr; // the chain stays with the caller
        throw;
    }
}

const void* BeatAnalysis::storedData(uint32_t* outTag, int32_t* outSize) const {
    if (outTag)
        *outTag = kTag;
    if (outSize)
        *outSize = int32_t(sizeof tempo);
    return &tempo;
}

void BeatAnalysis::analyse(const float* mono, const Sample* sample) {
    tempo = sample ? sample->tempo : 0.0f;
    lengthTempo = 0;
    sampleFrames = sample && mono ? std::max(0, sample->frames) : 0;
    tempoFromOnsets_ = false;
    const float rate = validRate(sample ? sample->rate : 0.0f);
    analyseBands(mono, sampleFrames, rate);
    if (frameCount > 0) {
        double t = 240.0 * rate / (double(sampleFrames) + double(std::max<int64_t>(0, sample->framesCut)));
        while (t < 60)
            t *= 2;
        while (t > 150)
            t *= 0.5;
        lengthTempo = float(t);
    } else {
        lengthTempo = 120;
    }
    if (sample && sample->sliceCount() >= 1) {
        slicesFromFile(sample, rate);
    } else {
        computeFrameFeatures();
        const float floor = std::max(0.1f * maxAttack, 3.0f);
        bool attacks = false;
        for (int j = 20; frameCount > 40 && j <= frameCount - 21 && !attacks; ++j)
            attacks = frameAt(j)[kAttackField] > floor;
        if (attacks)
            detectOnsetsFiltered(mono, rate);
        else
            singleSlice();
    }
    if (tempo == 0)
        guessTempo(rate);
    classifySlices();
    if (tempoFromOnsets_)
        tempo = backbeatTempo(tempo, rate);
    if (debugSink)
        dumpCsv();
}

void BeatAnalysis::analyseBands(const float* mono, int count, float rate) {
    frames.clear();
    frameCount = 0;
    peak = 0;
    // Frame length 2^(L-1) with L = floor(log2(rate)) - 7: 128 at 44.1 and 48 kHz. At least one
    // level, so very low rates still get frames of one sample.
    int levels = std::isfinite(rate) && rate >= 1 ? int(std::floor(std::log2(double(rate)))) - 7 : 1;
    levels = std::clamp(levels, 1, kMaxLevels);
    frameLength = 1 << (levels - 1);
    if (!mono || count < kMinFrames * frameLength)
        return;
    frames.assign(size_t(count / frameLength + 1) * kFrameFields, 0.0f);
    Splitter level[kMaxLevels + 1]; // 1 .. levels
    double residual = 1e-8;
    float framePeak = 0;
    int counter = 0;
    for (int i = 0; i < count; ++i) {
        const double v = double(mono[i]) + 1e-8;
        framePeak = std::max(framePeak, float(std::fabs(v)));
        double low = level[levels].run(v);
        // Level L - k runs when the k lowest bits of the counter are all set: each level below
        // runs at half the rate of the one above it.
        for (int k = 1; k < levels && (counter & ((1 << k) - 1)) == (1 << k) - 1; ++k)
            low = level[levels - k].run(low);
        if (counter == frameLength - 1)
            residual += low * low;
        if (++counter == frameLength) {
            float* f = frameAt(frameCount);
            double scale = 1.0;
            for (int k = 0; k <= levels && k < kBandCount; ++k, scale *= 4.0)
                f[k + 1] = float(scale * (k == 0 ? residual : level[k].energy));
            residual = 1e-8;
            for (int k = 1; k <= levels; ++k)
                level[k].energy = 1e-8;
            f[kPeakField] = framePeak;
            peak = std::max(peak, framePeak);
            ++frameCount;
            counter = 0;
            framePeak = 0;
        }
    }
    // The two lowest bands decay at most by half per frame.
    for (int j = 1; j < frameCount; ++j)
        for (int band = 1; band <= 2; ++band) {
            const float previous = frameAt(j - 1)[band];
            float& value = frameAt(j)[band];
            if (!(value > previous))
                value = previous + (value - previous) * 0.5f;
        }
}

void BeatAnalysis::computeFrameFeatures() {
    maxAttack = 0;
    if (frameCount <= 2 * kAttackSpan)
        return;
    for (int j = 0; j < frameCount; ++j) {
        float* f = frameAt(j);
        double sum = 0;
        for (int band = 3; band <= 9; ++band)
            sum += f[band];
        f[kLogEnergyField] = float(std::log(sum));
        f[kAttackField] = 0;
    }
    const auto logEnergy = [this](int j) { return double(frameAt(j)[kLogEnergyField]); };
    double attack = 0;
    for (int j = 0; j < kAttackSpan; ++j)
        attack += logEnergy(j + kAttackSpan) - logEnergy(j);
    // attack(j) = (frames j+1 .. j+6) - (frames j-5 .. j), kept as a running sum from attack(5).
    for (int j = kAttackSpan; j <= frameCount - kAttackSpan - 1; ++j) {
        attack += logEnergy(j - kAttackSpan) - 2 * logEnergy(j) + logEnergy(j + kAttackSpan);
        frameAt(j)[kAttackField] = float(attack);
        maxAttack = std::max(maxAttack, float(attack));
    }
}

namespace {

// An onset's weight in the grid fit: the level of its attack (the root of its band energies), so
// that the accents of a pattern count for more than the notes between them.
double onsetWeight(const OnsetTracker::Onset& o) {
    double energy = 0;
    for (double b : o.band)
        energy += b;
    return energy > 0 ? std::sqrt(energy) : 0.0;
}

// How well a beat grid of `beat` frames fits the onsets: the weighted share of onsets on a grid
// line times the share of grid lines that hold an onset (each counted by its weight against the
// mean, at most 1), the best over grids anchored at each onset of the first beat. 1 is a perfect
// fit; a grid at 2/3 or 4/3 of the pulse misses most onsets, one twice as fine as the pulse
// finds half its lines empty (or holding only the weak notes between the accents).
double beatGridFit(const std::vector<OnsetTracker::Onset>& onsets, double beat, int frames, double tolerance,
                   int* bestAnchor = nullptr) {
    double total = 0;
    for (const auto& o : onsets)
        total += onsetWeight(o);
    if (onsets.empty() || !(total > 0) || !(beat > tolerance))
        return 0;
    const double mean = total / double(onsets.size());
    double best = 0;
    for (const auto& anchor : onsets) {
        if (anchor.position > onsets.front().position + beat)
            break;
        double onGrid = 0;
        for (const auto& o : onsets) {
            const double u = (o.position - anchor.position) / beat;
            if (std::fabs(u - std::round(u)) * beat <= tolerance)
                onGrid += onsetWeight(o);
        }
        double held = 0;
        int lines = 0;
        for (double line = anchor.position - std::floor(anchor.position / beat) * beat; line < frames - tolerance;
             line += beat, ++lines) {
            double strongest = 0;
            for (const auto& o : onsets)
                if (std::fabs(o.position - line) <= tolerance)
                    strongest = std::max(strongest, onsetWeight(o));
            held += std::min(1.0, strongest / mean);
        }
        if (lines > 0 && onGrid / total * held / lines > best) {
            best = onGrid / total * held / lines;
            if (bestAnchor)
                *bestAnchor = anchor.position;
        }
    }
    return best;
}

// Whether the onsets halfway between the lines of a grid of `beat` frames from anchor sound like
// those on the lines (their mean spectral shapes alike): an even pulse, rather than accents with
// other notes between them.
bool evenPulse(const std::vector<OnsetTracker::Onset>& onsets, double beat, int anchor, double tolerance) {
    constexpr double kAlike = 0.9; // cosine similarity of the mean band shapes
    double on[OnsetTracker::kBands] = {}, between[OnsetTracker::kBands] = {};
    int onCount = 0, betweenCount = 0;
    for (const auto& o : onsets) {
        double energy = 0;
        for (double b : o.band)
            energy += b;
        if (!(energy > 0))
            continue;
        const double u = (o.position - anchor) / beat;
        const double off = std::fabs(u - std::round(u)) * beat;
        double* into = off <= tolerance ? on : std::fabs(off - beat / 2) <= tolerance ? between : nullptr;
        if (!into)
            continue;
        (into == on ? onCount : betweenCount)++;
        for (int k = 0; k < OnsetTracker::kBands; ++k)
            into[k] += o.band[k] / energy;
    }
    if (onCount == 0 || betweenCount == 0)
        return false;
    double dot = 0, a = 0, b = 0;
    for (int k = 0; k < OnsetTracker::kBands; ++k)
        dot += on[k] * between[k], a += on[k] * on[k], b += between[k] * between[k];
    return dot >= kAlike * std::sqrt(a * b);
}

// Among the tempos at 1, 1/2, 2, 2/3, 3/2, 3/4 and 4/3 of `tempo` within kMinTempo..kMaxTempo,
// the one whose beat grid fits the onsets clearly better (kBetterFit) than tempo's, else tempo.
float tempoThatFitsTheOnsets(float tempo, const std::vector<OnsetTracker::Onset>& onsets, int frames, float rate) {
    constexpr double kRatios[] = {0.5, 2.0, 2.0 / 3.0, 1.5, 0.75, 4.0 / 3.0};
    constexpr double kBetterFit = 1.25;
    if (!(tempo > 0) || !(rate > 0))
        return tempo;
    const double tolerance = kGridToleranceSeconds * rate;
    int anchor = 0;
    const double own = beatGridFit(onsets, 60.0 * rate / tempo, frames, tolerance, &anchor);
    double best = own * kBetterFit;
    float chosen = tempo;
    for (double ratio : kRatios) {
        const double candidate = double(tempo) * ratio;
        if (candidate < kMinTempo || candidate > kMaxTempo)
            continue;
        // Twice the tempo only for an even pulse: accents with other sounds between them keep
        // the bar the tracker found.
        if (ratio == 2.0 && !evenPulse(onsets, 60.0 * rate / tempo, anchor, tolerance))
            continue;
        const double fit = beatGridFit(onsets, 60.0 * rate / candidate, frames, tolerance);
        if (fit > best)
            best = fit, chosen = float(candidate);
    }
    return chosen;
}

// The tempo of the onsets' own grid near `tempo`: the onsets within kGridToleranceSeconds of the grid
// lines of tempo from the first onset are fitted by weighted least squares (position = anchor +
// line x beat), and again with the fitted grid, so the tempo follows the hits wherever the first
// one lies. A loop whose length is then within kWholeBars of whole bars takes the tempo of its
// length. A fit that moves the tempo by more than kMaxCorrection keeps tempo.
float tempoOfTheOnsetGrid(float tempo, const std::vector<OnsetTracker::Onset>& onsets, int frames, float rate) {
    constexpr double kMaxCorrection = 0.04, kWholeBars = 0.001;
    constexpr int kPasses = 3;
    if (!(tempo > 0) || !(rate > 0) || onsets.size() < 3 || frames < 1)
        return tempo;
    const double tolerance = kGridToleranceSeconds * rate;
    const double given = 60.0 * rate / tempo;
    // Lines every half beat, so that eighth notes count too.
    double step = given / 2, anchor = onsets.front().position;
    for (int pass = 0; pass < kPasses; ++pass) {
        double w = 0, n = 0, p = 0;
        std::vector<std::array<double, 3>> points; // line, position, weight
        for (const auto& o : onsets) {
            const double u = (o.position - anchor) / step;
            // An onset at 0 may be one the tracker moved there from its first 15 ms.
            if (o.position == 0 || std::fabs(u - std::round(u)) * step > tolerance)
                continue;
            const double weight = onsetWeight(o);
            points.push_back({std::round(u), double(o.position), weight});
            w += weight, n += weight * std::round(u), p += weight * o.position;
        }
        if (!(w > 0))
            break;
        n /= w, p /= w;
        double covariance = 0, variance = 0;
        for (const auto& [line, position, weight] : points) {
            covariance += weight * (line - n) * (position - p);
            variance += weight * (line - n) * (line - n);
        }
        if (!(variance > 0))
            break;
        const double fitted = covariance / variance;
        if (!(std::fabs(2 * fitted / given - 1.0) <= kMaxCorrection))
            break;
        step = fitted;
        anchor = p - fitted * n;
    }
    double beat = 2 * step;
    const double bars = double(frames) / (4.0 * beat), whole = std::round(bars);
    if (whole >= 1 && std::fabs(bars - whole) <= kWholeBars * whole)
        beat = double(frames) / (4.0 * whole);
    return float(60.0 * rate / beat);
}

} // namespace

void BeatAnalysis::singleSlice() {
    slices.assign(2, SliceRow{});
    slices[1].onset = slices[1].start = sampleFrames;
    sliceCount = 1;
    for (int j = 0; j < frameCount; ++j)
        frameAt(j)[kOnsetField] = 0;
}

void BeatAnalysis::slicesFromFile(const Sample* sample, float rate) {
    const int n = sample->sliceCount();
    const int gap = minGapFrames(rate);
    slices.clear();
    SliceRow first;
    first.beat = 0;
    slices.push_back(first);
    for (int i = 1; i < n; ++i) {
        const int f = sample->slices[size_t(i)].frame;
        if (f > slices.back().onset + gap && f < sampleFrames) {
            SliceRow row;
            row.beat = sample->slices[size_t(i)].beat;
            row.onset = row.start = f;
            slices.push_back(row);
        }
    }
    SliceRow end;
    end.beat = sample->slices[size_t(n)].beat;
    end.onset = end.start = sampleFrames;
    slices.push_back(end);
    sliceCount = int(slices.size()) - 1;
}

void BeatAnalysis::detectOnsetsFiltered(const float* mono, float rate) {
    rate = validRate(rate);
    if (!mono)
        sampleFrames = 0;
    auto tracker = std::make_unique<OnsetTracker>();
    tracker->init(rate);
    std::vector<int> list{0};
    const int gap = minGapFrames(rate);
    const auto offer = [&](int p, float strength, bool flushed) {
        const double threshold = flushed || p > 10000 ? 0.025 : 0.075 - 5e-6 * p;
        if (p > list.back() + gap && strength > threshold)
            list.push_back(p);
    };
    for (int i = 0; i < sampleFrames; ++i) {
        int p = i;
        float strength = 0;
        if (tracker->process(double(mono[i]) + 1e-8, &p, &strength, false))
            offer(p, strength, false);
    }
    int p = sampleFrames;
    float strength = 0;
    if (tracker->process(0.0, &p, &strength, true))
        offer(p, strength, true);
    while (list.size() > 1 && list.back() > sampleFrames - gap)
        list.pop_back();
    slices.assign(list.size() + 1, SliceRow{});
    for (size_t i = 0; i < list.size(); ++i)
        slices[i].onset = slices[i].start = list[i];
    slices.back().onset = slices.back().start = sampleFrames;
    sliceCount = int(list.size());
    if (tempo == 0) {
        int anchor = 0, beatsPerBar = 4, beatUnit = 4;
        double beatsPerSecond = 0, confidence = 0;
        tracker->estimateTempo(&anchor, &beatsPerSecond, &confidence, &beatsPerBar, &beatUnit);
        tempo = float(60.0 * beatsPerSecond);
        if (!(tempo >= kMinTempo && tempo <= kMaxTempo) || sliceCount < 4)
            tempo = lengthTempo;
        // A bar read at the wrong length gives a tempo at a simple ratio of the pulse's. The
        // tempo follows the onsets' grid before and after the choice among the ratios: a bar
        // measured from a late first hit is a little short, and its grid drifts off the hits.
        if (sliceCount >= 4) {
            tempo = tempoOfTheOnsetGrid(tempo, tracker->onsets(), sampleFrames, rate);
            tempo = tempoThatFitsTheOnsets(tempo, tracker->onsets(), sampleFrames, rate);
            tempo = tempoOfTheOnsetGrid(tempo, tracker->onsets(), sampleFrames, rate);
            tempoFromOnsets_ = true;
        }
    }
}

float BeatAnalysis::backbeatTempo(float tempo, float rate) const {
    constexpr double kOnBeat = 0.25, kDistinctDb = 6;
    rate = validRate(rate);
    if (!(tempo > 0) || sliceCount < 4)
        return tempo;
    int first = 0;
    while (first < sliceCount && slices[size_t(first)].flags == 0)
        ++first;
    if (first == sliceCount)
        return tempo;
    const double anchor = slices[size_t(first)].onset;
    // The snares (the class the snare prototype comes from) must be a sound of their own: their
    // mean band shape in dB (each slice's levels less their mean) unlike the other hits'. Hits
    // alike on every beat, some of them taken for snares, say nothing about the beat.
    double snare[kBandCount] = {}, other[kBandCount] = {};
    int snares = 0, others = 0;
    for (int i = first; i < sliceCount; ++i) {
        const SliceRow& row = slices[size_t(i)];
        if (row.flags == 0)
            continue;
        const bool isSnare = (row.flags & kMid) != 0;
        double level[kBandCount], mean = 0;
        for (int k = 0; k < kBandCount; ++k)
            mean += level[k] = 10.0 * std::log10(std::max(double(row.bands[k]), 1e-12));
        mean /= kBandCount;
        (isSnare ? snares : others)++;
        for (int k = 0; k < kBandCount; ++k)
            (isSnare ? snare : other)[k] += level[k] - mean;
    }
    if (snares == 0 || others == 0)
        return tempo;
    double difference = 0;
    for (int k = 0; k < kBandCount; ++k) {
        const double d = snare[k] / snares - other[k] / others;
        difference += d * d;
    }
    if (!(std::sqrt(difference / kBandCount) > kDistinctDb))
        return tempo;
    // Whether at bpm every snare lies on a beat whose place in the bar (from the first hit) is
    // one of `places` (a bit per beat 0..3), and each of those places holds a snare in every
    // whole bar of the sample (in the one bar there is when there is no whole one).
    const auto snaresOn = [&](double bpm, unsigned places) {
        const double beat = 60.0 * rate / bpm;
        const int bars = std::clamp(int((sampleFrames - anchor) / (4 * beat) + 0.05), 1, sliceCount);
        std::vector<unsigned> seen(size_t(bars), 0u);
        for (int i = first; i < sliceCount; ++i) {
            const SliceRow& row = slices[size_t(i)];
            if (row.flags == 0 || !(row.flags & kMid))
                continue;
            const double u = (row.onset - anchor) / beat, line = std::round(u);
            const unsigned place = 1u << int(std::fmod(line, 4.0));
            if (std::fabs(u - line) > kOnBeat || !(places & place))
                return false;
            if (line / 4 < bars)
                seen[size_t(line / 4)] |= place;
        }
        return std::all_of(seen.begin(), seen.end(), [places](unsigned s) { return s == places; });
    };
    constexpr unsigned kBackbeat = 0b1010, kHalfTime = 0b0100; // 2 and 4; 3
    // The tempo and those at the ratios a bar read at the wrong length gives: a backbeat wins
    // over a half-time feel, and a half-time feel is taken at the slower of a tempo and its double.
    const double ratios[][6] = {{1, 0.5, 0.75, 1.5, 2.0 / 3.0, 4.0 / 3.0}, {0.5, 1, 0.75, 1.5, 2.0 / 3.0, 4.0 / 3.0}};
    const unsigned places[] = {kBackbeat, kHalfTime};
    for (int pass = 0; pass < 2; ++pass)
        for (double ratio : ratios[pass]) {
            const double bpm = double(tempo) * ratio;
            if ((ratio != 1 && (bpm < kMinTempo || bpm > kMaxTempo)) || !snaresOn(bpm, places[pass]))
                continue;
            return float(bpm);
        }
    return tempo;
}

void BeatAnalysis::guessTempo(float rate) {
    rate = validRate(rate);
    double s = double(sampleFrames) / rate, beat = 0.5 * rate;
    while (s > 0.75) {
        s *= 0.5;
        beat = s * rate;
    }
    tempo = float(60.0 * rate / beat);
    if (debugSink) {
        char text[128];
        std::snprintf(text, sizeof text, "guess fpb %.0f (%.2f bpm) from length %d\n\n", beat, double(tempo),
                      sampleFrames);
        debugSink->append(text);
    }
}

void BeatAnalysis::classifySlices() {
    kickSlice = snareSlice = closedHatSlice = openHatSlice = 0;
    std::fill(groupSlices, groupSlices + kGroups, -1);
    if (sliceCount < 2) {
        // One slice: it is its own group.
        for (SliceRow& row : slices)
            row.group = 0, row.flags = 0;
        groupSlices[0] = 0;
        return;
    }
    closedHatSlice = openHatSlice = -1;

    // Band sums and peaks per slice from the frames from the one that holds its onset: the frame
    // in which a hit starts belongs to the hit, so copies of a hit sum alike wherever they meet
    // the analysis grid.
    std::vector<bool> reached(slices.size(), false);
    int current = -1;
    for (int j = 0; j < frameCount; ++j) {
        const float* f = frame(j);
        if (current + 1 <= sliceCount && int64_t(j + 1) * frameLength > slices[size_t(current + 1)].onset) {
            ++current;
            SliceRow& row = slices[size_t(current)];
            std::fill(row.bands, row.bands + kBandCount, 0.0f);
            row.peak = 0;
            reached[size_t(current)] = true;
        }
        if (current < 0)
            continue;
        SliceRow& row = slices[size_t(current)];
        for (int b = 0; b < kBandCount; ++b)
            row.bands[b] += f[b + 1];
        row.peak = std::max(row.peak, f[kPeakField]);
    }
    for (size_t r = 0; r < slices.size(); ++r)
        if (!reached[r]) {
            SliceRow& row = slices[r];
            if (r > 0) {
                std::copy(slices[r - 1].bands, slices[r - 1].bands + kBandCount, row.bands);
                row.peak = slices[r - 1].peak;
            } else {
                std::fill(row.bands, row.bands + kBandCount, 0.0f);
                row.peak = 0;
            }
        }

    // Five features per slice, each scaled to 0..1 over all slices: low, mid and high energy,
    // spectral centre (the band where half of the energy is reached) and length.
    const int n = sliceCount;
    std::vector<std::array<double, 5>> feature(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Bands counted from 1 (b(1) .. b(9)), without forming a pointer before the array.
        const float* bands = slices[size_t(i)].bands;
        const auto b = [bands](int k) { return bands[k - 1]; };
        auto& f = feature[size_t(i)];
        f[0] = 2.0 * (double(b(1)) + b(2));
        f[1] = double(b(3)) + b(4) + b(5) + b(6);
        f[2] = double(b(7)) + 2.0 * b(8) + b(9);
        double total = 0;
        for (int k = 1; k <= 9; ++k)
            total += b(k);
        const double half = total * 0.5;
        double cum = b(1);
        f[3] = 8;
        for (int k = 2; k <= 9; ++k) {
            if (half <= cum + b(k)) {
                f[3] = b(k) > 0 ? (k - 2) + (half - cum) / b(k) : k - 2;
                break;
            }
            cum += b(k);
        }
        f[4] = double(slices[size_t(i + 1)].onset) - slices[size_t(i)].onset;
    }
    for (int k = 0; k < 5; ++k) {
        double lo = feature[0][size_t(k)], hi = lo;
        for (const auto& f : feature)
            lo = std::min(lo, f[size_t(k)]), hi = std::max(hi, f[size_t(k)]);
        for (auto& f : feature)
            f[size_t(k)] = hi > lo ? (f[size_t(k)] - lo) / (hi - lo) : 0.0;
    }

    // Classes and the four prototypes.
    double bestKick = 0, bestSnare = 0, bestClosed = 0, bestOpen = 0;
    for (int i = 0; i < n; ++i) {
        SliceRow& row = slices[size_t(i)];
        const auto& f = feature[size_t(i)];
        if (row.peak < kLevelFloor * peak) {
            row.flags = 0;
            continue;
        }
        int flags = f[3] < 0.25 || f[0] > 0.6 ? kLow : f[3] > 0.9 ? kHigh : kMid;
        if (f[1] > 0.9)
            flags |= kMid;
        if (f[2] > 0.7)
            flags |= kHigh;
        if (flags & kMid) {
            const double score = f[1] - 0.25 * (f[0] + f[2]);
            if (score > bestSnare)
                bestSnare = score, snareSlice = i;
        } else if (flags & kLow) {
            const double score = f[0] - 0.25 * (f[1] + f[2]);
            if (score > bestKick)
                bestKick = score, kickSlice = i;
        } else {
            const double score = f[2] - 0.5 * (f[0] + f[1]);
            if (f[4] <= 0.5) {
                if (score > bestClosed)
                    bestClosed = score, closedHatSlice = i;
                else if (closedHatSlice == -1)
                    openHatSlice = i;
            } else {
                flags |= kLongHigh;
                if (score > bestOpen)
                    bestOpen = score, openHatSlice = i;
                else if (openHatSlice == -1)
                    openHatSlice = i;
            }
        }
        row.flags = flags;
    }
    if (closedHatSlice == -1)
        closedHatSlice = openHatSlice == -1 ? 0 : openHatSlice;
    if (openHatSlice == -1)
        openHatSlice = closedHatSlice;

    // Sixteen groups: the four prototypes, then the other slices merged pairwise by spectral
    // distance until sixteen entries are left.
    std::vector<int> entries{kickSlice, snareSlice, closedHatSlice, openHatSlice};
    for (int i = 0; i < n; ++i) {
        slices[size_t(i)].group = i;
        if (i != kickSlice && i != snareSlice && i != closedHatSlice && i != openHatSlice)
            entries.push_back(i);
    }
    if (int(entries.size()) > kGroupCandidates)
        entries.resize(kGroupCandidates);
    while (int(entries.size()) < kGroups)
        entries.push_back(-1);
    const auto distance = [this](int a, int b) {
        double d = 0;
        for (int k = 0; k < kBandCount; ++k) {
            const double diff = double(slices[size_t(a)].bands[k]) - slices[size_t(b)].bands[k];
            d += diff * diff;
        }
        return d * 1e-12;
    };
    // Merges entry j (>= 4) with entry i: a prototype always stays, else the louder slice does.
    // Answers the position of the entry that goes.
    const auto merge = [&](int i, int j) {
        int removed = j, kept = i;
        if (i >= 4 && slices[size_t(entries[size_t(j)])].peak >= slices[size_t(entries[size_t(i)])].peak)
            removed = i, kept = j;
        const int gone = entries[size_t(removed)], into = entries[size_t(kept)];
        for (int k = 0; k < n; ++k)
            if (slices[size_t(k)].group == gone)
                slices[size_t(k)].group = into;
        return removed;
    };
    const bool merging = int(entries.size()) > kGroups;
    while (int(entries.size()) > kGroups) {
        int bi = 0, bj = 4;
        double best = INFINITY;
        for (int i = 0; i < int(entries.size()); ++i)
            for (int j = 4; j < int(entries.size()); ++j)
                if (j != i) {
                    const double d = distance(entries[size_t(i)], entries[size_t(j)]);
                    if (d < best)
                        best = d, bi = i, bj = j;
                }
        const int removed = merge(bi, bj);
        entries[size_t(removed)] = entries.back();
        entries.pop_back();
    }
    // Once slices are being merged, the same sound never holds two groups: entries whose band
    // energies lie within kSameSound of each other (relative squared distance) merge further,
    // leaving their group empty.
    if (merging) {
        const auto energy = [this](int a) {
            double e = 0;
            for (int k = 0; k < kBandCount; ++k)
                e += double(slices[size_t(a)].bands[k]) * slices[size_t(a)].bands[k];
            return e * 1e-12;
        };
        for (int j = 4; j < kGroups; ++j)
            for (int i = 0; i < kGroups && entries[size_t(j)] >= 0; ++i) {
                const int a = entries[size_t(i)], b = entries[size_t(j)];
                if (i == j || a < 0 || distance(a, b) > kSameSound * 0.5 * (energy(a) + energy(b)))
                    continue;
                entries[size_t(merge(i, j))] = -1;
            }
    }
    // Positions 4..15 from the most to the least low energy; empty entries stay last.
    for (int pass = 0; pass < 12; ++pass)
        for (int p = 4; p < kGroups - 1; ++p) {
            const int a = entries[size_t(p)], b = entries[size_t(p + 1)];
            if (b >= 0 && (a < 0 || feature[size_t(b)][0] > feature[size_t(a)][0]))
                std::swap(entries[size_t(p)], entries[size_t(p + 1)]);
        }
    std::copy(entries.begin(), entries.begin() + kGroups, groupSlices);
    for (int i = 0; i < n; ++i) {
        const int group = slices[size_t(i)].group;
        for (int p = 0; p < kGroups; ++p)
            if (groupSlices[p] == group) {
                slices[size_t(i)].group = p;
                break;
            }
    }
}

float BeatAnalysis::refineSliceEnd(const float* mono, const Sample* sample, float rate, int start, int* end,
                                   int window) {
    if (!end || window < 1 || int64_t(*end) - start < 3LL * window || !std::isfinite(rate) || !(rate > 0))
        return 0;
    const int h = window / 2;
    const int last = *end - h - 1;
    const int span = std::min(int(kGap * rate), (last - start) / 4);
    const int first = last - span;
    const int from = first - h, to = last + h + 1; // frames read: s[i + l] and s[i - l], l in -h .. h-1
    if (from < 0 || (sample && to > sample->frames))
        return 0;
    std::vector<float> mix;
    const float* s = mono;
    int offset = 0;
    if (!s) {
        if (!sample || !sample->data || sample->channels < 1 || sample->bytesPerValue() == 0 || to > sample->frames)
            return 0;
        if (sample->channels == 1 && sample->depth == Sample::kDepthFloat) {
            s = sample->floatData();
        } else {
            // Only the frames searched, every form decoded as itself.
            mix = mixDownToMono(sample->data + size_t(from) * size_t(sample->channels) * size_t(sample->bytesPerValue()),
                                sample->depth, sample->channels, to - from);
            s = mix.data();
            offset = from;
        }
    }
    int best = first;
    double bestSum = INFINITY;
    for (int i = first; i <= last; ++i) {
        double d = 0;
        for (int l = -h; l < h; ++l)
            d += std::fabs(double(s[i + l - offset]) - s[i - l - offset]);
        if (d < bestSum)
            bestSum = d, best = i;
    }
    *end = best + h;
    return std::min(0.2f * rate / float(best + h - start), 0.35f);
}

void BeatAnalysis::dumpCsv() {
    if (!debugSink)
        return;
    std::string& out = *debugSink;
    out += "63,125,250,500,1k,2k,4k,8k,16k,Env,Att\n";
    for (int j = 0; j < frameCount; ++j) {
        const float* f = frame(j);
        for (int b = 1; b <= kBandCount; ++b)
            appendf(&out, "%.6f,", f[b]);
        appendf(&out, "%.6f,%.6f\n", f[kLogEnergyField], f[kAttackField]);
    }
    out += "\n\n63,125,250,500,1k,2k,4k,8k,16k,Peak,Pos,Slice\n";
    for (int i = 0; i < sliceCount; ++i) {
        const SliceRow& row = slices[size_t(i)];
        for (float b : row.bands)
            appendf(&out, "%.6f,", b);
        char text[96];
        std::snprintf(text, sizeof text, "%.6f,%d,%d\n", double(row.peak), row.onset, i);
        out += text;
    }
    if (sliceCount >= 0 && size_t(sliceCount) < slices.size()) {
        const SliceRow& row = slices[size_t(sliceCount)];
        for (float b : row.bands)
            appendf(&out, "%.6f,", b);
        char text[64];
        std::snprintf(text, sizeof text, ",%d,Total\n\n\n", row.onset);
        out += text;
    }
}

} // namespace Orb::Zx
