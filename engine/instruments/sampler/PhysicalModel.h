#pragma once
// A plucked or struck string (type "PhysicalModel"): each note feeds an exciter sample, loaded
// through the patch's content store, into a recirculating delay line tuned to the note's period,
// with a first-order all-pass for the fractional part of the period and for stretched partials
// ("Inharmonic"), and a one-pole low-pass for damping ("Damping"). "Formant" sets the pitch the
// exciter plays at. Output is mono, added equally to both outputs.
//
// Delay lines come from a RealtimeBufferCache, so a note never allocates: the idle call refills
// the cache. A replaced exciter stays referenced until no voice reads it; the audio thread then
// hands it to the store's release queue.
#include <atomic>
#include <cstdint>

#include "engine/content/SampleVoiceReader.h"
#include "engine/core/ZxBufferCache.h"
#include "engine/core/ZxContentList.h"
#include "engine/core/ZxModule.h"
#include "engine/instruments/AnaloguePoly.h"
#include "platform/Random.h"

namespace Orb::Zx {

class SampleMap;
class PhysicalModel;

struct PhysicalModelVoice {
    SampleVoiceReader reader;
    SampleMap* map; // the exciter the voice started with
    int32_t note;   // the held key; 0 once released
    float level;    // multiplied by decay every sample
    float decay;
    RealtimeBufferCache::Buffer* buffer; // the delay line; null until one is taken
    int32_t writeIndex, readIndex;
    float feedbackGain; // 0 until the read index first wraps
    float allpassOut, allpassCoef, allpassIn;
    float lowpass; // the damping low-pass (the last sample written to the line)
    float voiceDamping;
    float noiseScale;
    PhysicalModel* owner;
    int32_t seenVersion;
    float frequency; // cycles per sample
    float blockIn, blockOut; // the excitation's DC blocker (last input and output)
    float blockerPole;       // the blocker's pole, from the note's pitch
    // The excitation's noise: a stream of the string's own, seeded from the shared one when the
    // note starts, so a chord's strings take the same noise whatever the block size.
    platform::RandomStream noise{1};
};

class PhysicalModel : public ZxModule<PhysicalModel, AnaloguePolyBase> {
public:
    enum Parameter { kFormant, kDamping, kInharmonic, kContent, kParameterCount };
    static constexpr int kPublicParameters = 3;
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int32_t kSpareLines = 8;        // delay lines kept free
    static constexpr double kLineSeconds = 0.05;     // length of a delay line
    static constexpr float kMaxAllpassCoef = 0.999f; // keeps the stretched string stable
    // The excitation passes a DC blocker before it enters the string, whose loop keeps DC
    // without loss and adds up what passes below the fundamental: the string's output holds the
    // running sum of its excitation over the period. A one-sided push left a steady offset of its
    // area over the period; a corner far below the fundamental still let that sum through for
    // the blocker's time constant, an onset pulse doubling with every octave (+0.65 over the
    // first 50 ms at key 120 with a 3 Hz corner). The corner follows the note at this fraction
    // of the fundamental (0.07 dB down there), so the sum decays within a few periods; it is
    // never below kMinBlockerHz.
    static constexpr double kBlockerRatio = 0.125;
    static constexpr double kMinBlockerHz = 3.0;

    // [main thread]
    PhysicalModel(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Ends every voice, releases the exciters and frees the delay lines.
    ~PhysicalModel() override;

    // [main thread] Ends every voice, sizes the delay lines (50 ms) and applies every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Formant (exciter pitch, +-24 semitones), Damping (0.1..1), Inharmonic
    // (0..0.5); every change re-tunes the sounding strings at their next block.
    void applyParameter(int index, float value);
    // [main thread] 3: loads the exciter named by the text (read within size); no text removes
    // it. False when the load failed (the exciter stays). The old exciter waits until no voice
    // reads it.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] 3: the exciter's name with its terminator.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Note-ons 0x90 and 0x10 (velocity 0 releases), note-off 0x80 (velocity byte
    // 0x80 releases faster); controllers 120 and 123 release every string.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [main thread] Refills the delay-line cache and frees passed release nodes.
    void idle() override;
    // [audio thread] Returns the voice's delay line when the pool takes the voice away.
    ZxVoice* detachVoice(ZxVoice* voice) override;
    // [audio thread] The pool ends a voice: it decays fast and ends when quiet.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    const RealtimeBufferCache& bufferCache() const { return cache_; }
    SampleMap* exciter() const { return exciter_.load(std::memory_order_acquire); }
    const ZxContentList& releaseList() const { return releaseList_; }
    int32_t version() const { return version_; }

private:
    bool renderVoice(PhysicalModelVoice& v, float* out0, float* out1, int frames);
    void tuneString(PhysicalModelVoice& v) const;
    void releaseNotes(int note, float decay);
    void endAllVoices();

    RealtimeBufferCache cache_;
    ZxContent* contentStore_ = nullptr;
    std::atomic<SampleMap*> exciter_{nullptr};
    ZxContentList releaseList_;
    float sampleRate_ = 44100.0f, invSampleRate_ = 1.0f / 44100.0f;
    int32_t version_ = 0;
    float formant_ = 0.0f, damping_ = 0.955f, inharmonic_ = 0.0f;
};

} // namespace Orb::Zx
