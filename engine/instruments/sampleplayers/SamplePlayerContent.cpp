/*
 * Loads a sample for a player, prepares it for playback and publishes it to the audio thread.
 * Derived data such as a float copy of 24-bit frames, the analyses and the waveform overview hangs
 * on the sample itself as a chain of tagged entries, so players of one sample share it. load adds
 * the float copy and the requested analyses before it publishes the sample, and playableFrames
 * then only looks them up. A replaced sample goes to the release list.
 */
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/WaveformOverview.h"

namespace Orb::Zx {

namespace {

// The chain's head is read by voices on the audio thread and by other players while one adds an
// entry: entries are complete before the head points at them.
Sample::Metadata* loadHead(const Sample* sample) {
    return std::atomic_ref<Sample::Metadata*>(const_cast<Sample*>(sample)->metadata).load(std::memory_order_acquire);
}

// The entry's next must already be the current head, so readers see a whole chain before and after
// the store. Only one thread may add at a time: of two that start from the same head, the later
// store drops the other's entry.
void publishHead(Sample* sample, Sample::Metadata* entry) {
    std::atomic_ref<Sample::Metadata*>(sample->metadata).store(entry, std::memory_order_release);
}

// The float form of a packed 24-bit sample, shared by every player of the sample.
class FloatFrames : public Sample::Metadata {
public:
    static constexpr uint32_t kTag = fourCC("Fl32");
    FloatFrames(const Sample* sample, Metadata* next) : Metadata(kTag, next) {
        const size_t count = size_t(sample->frames) * size_t(sample->channels);
        values.resize(count);
        // Scales by 2^-23, so -8388608 becomes -1.0 and 4194304 becomes 0.5.
        for (size_t i = 0; i < count; ++i)
            values[i] = float(readInt24(sample->int24Data() + 3 * i)) * (1.0f / 8388608.0f);
    }
    std::vector<float> values;
};

} // namespace

// Returns pointers into the sample's own storage without allocating. A 24-bit sample that has no
// float copy yields neither form.
SamplePlayerContent::Frames SamplePlayerContent::playableFrames(const Sample* sample) {
    Frames f;
    if (!sample || !sample->data)
        return f;
    if (sample->depth == Sample::kDepthFloat)
        f.floats = sample->floatData();
    else if (sample->depth == Sample::kDepth16)
        f.int16 = sample->int16Data();
    else if (auto* copy = static_cast<FloatFrames*>(findAnalysis(sample, FloatFrames::kTag)))
        f.floats = copy->values.data();
    return f;
}

// Builds the overview at the first request and finds it in the chain afterwards. The sample must
// not be null, because loadHead reads through it.
WaveformOverview* SamplePlayerContent::overviewOf(Sample* sample) {
    auto* overview = static_cast<WaveformOverview*>(findAnalysis(sample, WaveformOverview::kTag));
    if (!overview) {
        overview = new WaveformOverview(sample, loadHead(sample));
        publishHead(sample, overview);
    }
    return overview;
}

void SamplePlayerContent::addFloatFrames(Sample* sample) {
    if (sample && sample->data && sample->depth == Sample::kDepth24 && !findAnalysis(sample, FloatFrames::kTag))
        publishHead(sample, new FloatFrames(sample, loadHead(sample)));
}

SamplePlayerContent::~SamplePlayerContent() {
    // unload has to come first: it moves the current sample to the list that is cleared next.
    unload();
    releaseList_.clear();
}

// Moves a root key by whole octaves towards the middle and leaves 52..67 alone: 40 becomes 64 and
// 72 becomes 60. Values below 1 give 60.
int SamplePlayerContent::foldRootKey(int r) {
    if (r < 1)
        return 60;
    if (r < 52)
        return 64 - (52 - r) % 12;
    if (r > 67)
        return 56 + (r - 68) % 12;
    return r;
}

// Callers cast the result by its tag alone, so each tag must belong to one class.
Sample::Metadata* SamplePlayerContent::findAnalysis(const Sample* sample, uint32_t tag) {
    if (!sample)
        return nullptr;
    // Bounded: a chain is a handful of entries.
    int n = 0;
    for (Sample::Metadata* m = loadHead(sample); m && n < 64; m = m->next, ++n)
        if (m->tag == tag)
            return m;
    return nullptr;
}

void SamplePlayerContent::addAnalyses(Sample* sample, bool beat, bool pitch) {
    if (!sample || sample->frames < 1 || sample->channels < 1 || !sample->data)
        return;
    beat = beat && !findAnalysis(sample, BeatAnalysis::kTag);
    pitch = pitch && !findAnalysis(sample, PitchAnalysis::kTag);
    if (!beat && !pitch)
        return;
    std::vector<float> copy;
    const float* mono = nullptr;
    if (sample->channels == 1 && sample->depth == Sample::kDepthFloat) {
        mono = sample->floatData();
    } else {
        // The mix-down is made once for both analyses; mono float data is used in place.
        copy = mixDownToMono(sample->data, sample->depth, sample->channels, sample->frames);
        mono = copy.data();
    }
    if (beat)
        publishHead(sample, new BeatAnalysis(mono, sample, loadHead(sample)));
    // Reads the head again, so this entry links to a beat analysis added just before.
    if (pitch)
        publishHead(sample, new PitchAnalysis(mono, sample->frames, sample->rate, loadHead(sample)));
}

// Empty or null text unloads. On failure the previous sample stays in use, and missingPath_ keeps
// the first path that could not be loaded until a load succeeds or unload runs.
SamplePlayerContent::LoadResult SamplePlayerContent::load(const char* text, int size, const LoadOptions& options) {
    // The text is read within its size, up to its first zero.
    const size_t length = !text || size <= 0 ? (text && size == 0 ? std::strlen(text) : 0)
                                             : strnlen(text, size_t(size));
    if (length == 0) {
        unload();
        return LoadResult::kUnloaded;
    }
    const std::string path(text, length);
    ZxContentItem* item = store_ ? store_->load(path.c_str(), options.registerContent, options.preview) : nullptr;
    if (!item) {
        if (missingPath_.empty())
            missingPath_ = path;
        return LoadResult::kFailed;
    }
    auto* loaded = item->sampleFlag ? dynamic_cast<Sample*>(item) : nullptr;
    if (!loaded || loaded->frames < 1 || loaded->channels < 1 || loaded->channels > 2 || !loaded->data ||
        loaded->bytesPerValue() == 0) {
        // The item was loaded but is no usable sample, so it is given back here.
        releaseContentItem(item);
        return LoadResult::kFailed;
    }
    missingPath_.clear();
    addFloatFrames(loaded);
    addAnalyses(loaded, options.beatAnalysis, options.pitchAnalysis);
    if (Sample* previous = sample_.load(std::memory_order_relaxed))
        releaseList_.append(previous);
    sample_.store(loaded, std::memory_order_release);
    infoText_ = loaded->describe();
    return LoadResult::kLoaded;
}

void SamplePlayerContent::unload() {
    if (Sample* previous = sample_.load(std::memory_order_relaxed))
        releaseList_.append(previous);
    sample_.store(nullptr, std::memory_order_release);
    missingPath_.clear();
    infoText_.clear();
}

void SamplePlayerContent::setInfoText(const char* text, int size) {
    // Unlike in load, size 0 does not mean a zero-terminated string; sizes below 2 clear the text.
    if (!text || size < 2) {
        infoText_.clear();
        return;
    }
    infoText_.assign(text, strnlen(text, size_t(size)));
}

const char* SamplePlayerContent::name() const {
    // A missing path wins over the loaded sample, even while that sample still plays.
    if (!missingPath_.empty())
        return missingPath_.c_str();
    const Sample* s = sample();
    return s ? s->name : nullptr;
}

const ZxListRecord* SamplePlayerContent::listRecord(bool missing) {
    const char* first = missing ? missingPath() : (sample() ? sample()->name : nullptr);
    if (!first)
        return nullptr;
    // The record is reused by each call and borrows its strings, so it is good only until the next
    // call or a change of sample or text.
    record_ = {const_cast<char*>(first), const_cast<char*>(infoText()), nullptr};
    return &record_;
}

} // namespace Orb::Zx
