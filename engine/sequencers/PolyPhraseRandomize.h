#pragma once
// The phrase sequencer's randomizer: rebuilds a phrase's rhythm and melody from 22 rhythm
// templates and 32 pitch patterns chosen by how close their character is to the phrase's own,
// blends them with the phrase's events, fits them to the phrase's key and register and snaps
// them to a related scale; and varies level, cutoff, decay and pan. Each of the five lanes has
// its switch; one depth scales all of them. Randomness comes from the engine's rand() and
// gaussRandom().
//
// Every work record holds at most 1024 events; a randomised phrase never holds two events of
// one note within 0.0001 beat of each other, no event ending after beat 16, and only notes 0..79.
// [main thread]
#include <memory>
#include <vector>

#include "engine/sequencers/PhraseRecord.h"

namespace Orb::Zx {

class PolyPhraseRandomize {
public:
    static constexpr int kRhythmTemplates = 22;
    static constexpr int kPitchPatterns = 32;
    static constexpr int kScales = 14;
    static constexpr int kMaxLayers = 32;
    enum Lane { kLanePhrase, kLaneLevel, kLaneCutoff, kLaneDecay, kLanePan, kLaneCount };

    PolyPhraseRandomize();
    virtual ~PolyPhraseRandomize();

    // From the part's parameters: RandDepth and the five lane switches.
    void setDepth(float depth);
    void setLane(int lane, bool on);
    bool lane(int lane) const { return lane >= 0 && lane < kLaneCount && lanes_[lane]; }
    float variation() const { return variation_; }

    // Changes the phrase in place.
    void randomize(PhraseRecord& phrase);
    // Rebuilds one melodic line in place from the templates (no key detection, no layers, no
    // scale snapping): the monophonic piano roll's phrase regeneration. An empty line stays.
    void regenerateSingleLine(PhraseRecord& line);

    // Steps exposed for tests.
    // The first scale and root (scale outer, root inner) that fewest notes fall outside.
    void detectKey(const PhraseRecord& r);
    int detectedScale() const { return scale_; }
    int detectedRoot() const { return root_; }
    // Notes whose class is outside targetScale move to the nearest class in it (up first).
    static void snapToScale(PhraseRecord& r, int root, int targetScale);
    // A figure shorter than x becomes one of length 2x.
    static void repeatToLength(PhraseRecord& r, float x);
    // Same-note events starting together or inside an earlier one go; every event ends by 16.
    static void removeCoveredDuplicates(PhraseRecord& r);
    // The event of b whose start plus 0, 4 or 8 beats lies nearest to x: its index and offset,
    // or -1.
    static int findNearestEvent(const PhraseRecord& b, float x, float* offset);

private:
    struct Features {
        float density, averageLength, movement, range;
    };
    PhraseRecord& work(size_t index);
    void regeneratePhrase(PhraseRecord& phrase);
    bool extractChordLayer(PhraseRecord& buffer, PhraseRecord& layer);
    bool extractLine(PhraseRecord& buffer, PhraseRecord& line);
    void regenerateLine(PhraseRecord& line);
    int chooseRhythmTemplate(const PhraseRecord& r, float x);
    int choosePitchPattern(const PhraseRecord& r, float x);
    void buildFromTemplates(int rhythm, int pitch, PhraseRecord& out);
    void blendEvents(const PhraseRecord& a, const PhraseRecord& b, float amount, PhraseRecord& out);
    void matchTonality(const PhraseRecord& line, PhraseRecord& r);
    void mergeLayers(const PhraseRecord& merged, int layers, PhraseRecord& out);
    static Features measure(const PhraseRecord& r);
    void vary(float& value) const;

    float variation_ = 0.1f;
    float depth_ = 0.5f;
    bool lanes_[kLaneCount] = {true, false, false, false, false};
    Features features_[kPitchPatterns] = {};
    int root_ = 0, scale_ = 0;
    float loopStart_ = 0.0f, loopEnd_ = 4.0f;
    const PhraseRecord* phrase_ = nullptr;
    // Reused work records: 0..2 scratch, then layers and lines.
    std::vector<std::unique_ptr<PhraseRecord>> work_;
};

} // namespace Orb::Zx
