#pragma once
// The file side shared by the engine's sample players (the time-stretching player and the slice
// player): loading a file through the patch's content store, the beat and pitch analyses hung on
// the sample's metadata chain, the folded root key, the description and missing-path texts that
// the editor and the patch's content lists read, and the deferred release of replaced files.
//
// Threads: load, unload, the analyses and sweep run on the main thread; the audio thread reads
// the current sample (published with release, read with acquire, so a voice never sees a
// half-built one) and lets go of replaced files once no voice plays them (collect). A replaced
// file stays referenced in the release list until then; the store frees it at its housekeeping.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/content/Sample.h"
#include "engine/core/ZxContentList.h"
#include "engine/core/ZxListRecord.h"

namespace Orb::Zx {

class BeatAnalysis;
class PitchAnalysis;
class WaveformOverview;

class SamplePlayerContent {
public:
    // The content messages both players answer alike.
    static constexpr uint32_t kListCode = 0x5A786C73;    // 'Zxls'
    static constexpr uint32_t kMissingCode = 0x5A786D73; // 'Zxms'
    static constexpr uint32_t kRenameCode = 0x5A787372;  // 'Zxsr'
    static constexpr uint32_t kReplaceCode = 0x5A787364; // 'Zxsd'

    // How a load treats the analyses.
    struct LoadOptions {
        bool registerContent = true; // share the file through the store
        bool preview = false;        // a shortened read that the store does not announce
        bool beatAnalysis = true;    // build the beat analysis when the file has none
        bool pitchAnalysis = true;   // build the pitch analysis when the file has none
    };
    enum class LoadResult { kUnloaded, kLoaded, kFailed };

    SamplePlayerContent() = default;
    // [main thread] Releases the file and every file waiting for release.
    ~SamplePlayerContent();
    SamplePlayerContent(const SamplePlayerContent&) = delete;
    SamplePlayerContent& operator=(const SamplePlayerContent&) = delete;

    // [main thread] The store files are loaded from (the patch's); null leaves loads failing.
    void bind(ZxContent* store) { store_ = store; }

    // [main thread] Loads the file named by text (at most size bytes, up to its first zero); a
    // null or empty text unloads. A failed load keeps the current file and remembers the path
    // as missing (until a later load succeeds or the file is unloaded); an item that is not a
    // sample is released and refused. The replaced file waits in the release list.
    LoadResult load(const char* text, int size, const LoadOptions& options);
    // [main thread] Drops the file (it waits for release) and both texts.
    void unload();

    // [main thread] Builds the analyses the sample lacks (beat and/or pitch) from its mono mix
    // and publishes them at the head of its metadata chain.
    static void addAnalyses(Sample* sample, bool beat, bool pitch);
    // [any thread] The first entry of the sample's metadata chain with the tag (acquire).
    static Sample::Metadata* findAnalysis(const Sample* sample, uint32_t tag);
    // The frames a reader plays: float data, or 16-bit data (the other null); both null when the
    // sample has no playable form yet.
    struct Frames {
        const float* floats = nullptr;
        const int16_t* int16 = nullptr;
    };
    // [main thread] The sample's waveform overview, built and put at the head of its metadata
    // chain when it has none.
    static WaveformOverview* overviewOf(Sample* sample);
    // [any thread] The sample's playable frames: its own float or 16-bit data, or for packed
    // 24-bit data the float copy that a load keeps on its metadata chain.
    static Frames playableFrames(const Sample* sample);
    // [main thread] Gives a packed 24-bit sample its float copy (once per sample).
    static void addFloatFrames(Sample* sample);
    // [any thread] A stored root key folded into 52..67 (0 or below: none, 60).
    static int foldRootKey(int rootKey);

    // [any thread] The current file, or null.
    Sample* sample() const { return sample_.load(std::memory_order_acquire); }
    // [main thread] The path of the last load that failed, or null.
    const char* missingPath() const { return missingPath_.empty() ? nullptr : missingPath_.c_str(); }
    // [main thread] The description of the file (from the sample, or as set), or null.
    const char* infoText() const { return infoText_.empty() ? nullptr : infoText_.c_str(); }
    // [main thread] Replaces the description (a text shorter than 2 bytes, or null, clears it).
    void setInfoText(const char* text, int size);
    // [main thread] The name the file was loaded under, or the missing path, or null.
    const char* name() const;
    // [main thread] The record answering 'Zxls' (with a file) or 'Zxms' (with a missing path):
    // {name, description}; null when there is nothing to list.
    const ZxListRecord* listRecord(bool missing);
    // [main thread] getData's answer with a terminated text (or null), with its size.
    static const void* answerText(const char* text, int* size) {
        *size = text ? int(std::strlen(text)) + 1 : 0;
        return text;
    }
    // [main thread] getData's answer to kListCode or kMissingCode, with its size.
    const void* answerList(uint32_t code, int* size) {
        const ZxListRecord* r = listRecord(code == kMissingCode);
        *size = r ? int(sizeof(ZxListRecord)) : 0;
        return r;
    }

    // [audio thread] Lets go of the oldest replaced file when playing(item) says no voice reads
    // it (at most one per call).
    template <class Playing> void collect(Playing&& playing) {
        ZxContentItem* item = releaseList_.waiting();
        if (item && !playing(static_cast<const Sample*>(item)))
            releaseList_.handOverWaiting(store_);
    }
    // [main thread] Frees what collect let go of.
    void sweep() { releaseList_.sweep(); }
    // Nodes of the release list (the empty tail included), for tests.
    int releaseNodes() const { return releaseList_.nodeCount(); }

private:
    ZxContent* store_ = nullptr;
    std::atomic<Sample*> sample_{nullptr};
    std::string missingPath_;
    std::string infoText_;
    ZxListRecord record_{nullptr, nullptr, nullptr};
    ZxContentList releaseList_;
};

} // namespace Orb::Zx
