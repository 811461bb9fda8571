#pragma once
// The sample-map instrument (type "Sampler"): a single sample, an SFZ map or a HALion program
// loaded through the patch's content store, played on the synth base's voices. Each voice reads
// its zone's sample at a rate fixed when the note starts and runs each channel through a resonant
// four-pole low-pass tuned by the synth base's cutoff and resonance, then the base's ramped gains.
// "Detune", "Shape" and "Sub" are kept for the patch but do not act on the sound.
//
// A replaced map stays referenced until no voice plays from it; the audio thread then hands it
// to the store's release queue (one per block), and the store frees it at its housekeeping.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/content/SampleVoiceReader.h"
#include "engine/core/ZxContentList.h"
#include "engine/instruments/analog/DetuneSynth.h"
#include "engine/instruments/sampler/ResonantLadder.h"

namespace Orb::Zx {

class SampleMap;

struct SamplerVoice : DetuneVoice {
    SampleMap* map; // the map the voice plays from; null ends the voice at its next render
    SampleVoiceReader reader;
    ResonantLadder left, right;
};

class Sampler : public DetuneSynth {
public:
    static constexpr uint32_t kContentCode = 195; // setData/getData: the map's path

    // [main thread]
    Sampler(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees the voices and releases the map and every map waiting for release.
    ~Sampler() override;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] 195: loads the map named by the text (read within size). The same path as
    // the last successful load answers true without loading again; a failed load answers false
    // and keeps the map. Other codes go to the synth base.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 195: the loaded map's name as the store keeps it, with its terminator.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Hands one replaced map over when no voice plays it, then renders the voices.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] Frees the release nodes the audio thread has passed.
    void idle() override;
    // [audio thread] Looks up the zone and starts the read head; a note outside every zone, or a
    // sample the reader refuses, gives a voice that ends at its first render.
    void startNote(const uint8_t* event, bool glide) override;

    SampleMap* sampleMap() const { return sampleMap_.load(std::memory_order_acquire); }
    const ZxContentList& releaseList() const { return releaseList_; }

private:
    // [audio thread] Renders frames into out0/out1; false when the voice has ended.
    bool renderVoice(SamplerVoice* v, float* out0, float* out1, int frames);

    ZxContent* contentStore_ = nullptr;
    std::atomic<SampleMap*> sampleMap_{nullptr};
    ZxContentList releaseList_;
    std::string mapPath_;
};

} // namespace Orb::Zx
