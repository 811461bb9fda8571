#pragma once
// The bus and buffer manager of one engine instance. It maps the host's output channels onto
// the engine's buses for each block: a main mix of up to eight channels in the engine's channel
// order, 31 auxiliary output buses that each feed one stereo pair of host outputs when the host
// has connected them, and four send buses. Parts and output stages ask for a bus by number and
// mix into its channels; at the end of the block the channels the host layout lacks (centre,
// LFE) are folded into left and right so that nothing written is lost. It also holds the work
// buffers every patch renders in and the scratch buffers of cross-fades.
//
// Engine channel order of every bus: 0 left, 1 right, 2 left surround, 3 right surround,
// 4 centre, 5 LFE, 6 and 7 a further left and right pair.
//
// configure runs on the main thread while no block runs; everything else on the audio thread.
#include <cstdint>
#include <vector>

#include "engine/core/ZxSurround.h"

namespace Orb::Zx {

class ZxStreamManager : public ZxSurround {
public:
    static constexpr int kBusChannels = 8;
    static constexpr int kSendBuses = 4;
    static constexpr int kOutputBuses = 32; // 0 the main mix, 1..31 the auxiliary outputs
    static constexpr int kCentre = 4;
    static constexpr int kLfe = 5;
    static constexpr float kCentreFoldGain = 0.7071067f;
    static constexpr float kLfeFoldGain = 0.1f;

    ZxStreamManager();
    ~ZxStreamManager() override = default;
    ZxStreamManager(const ZxStreamManager&) = delete;
    ZxStreamManager& operator=(const ZxStreamManager&) = delete;

    // [main thread] Stores the counts (input count: the host's main output channels; output
    // count: main plus auxiliary outputs), sizes every own buffer to the block size and clears it.
    // The host input's layout code is hostInputChannels (0 none, 1 mono, 2 stereo, 3 three
    // channels, 4..8 larger formats; the input count when not given, clamped to 0..8).
    void configure(int blockSize, int inputCount, int outputCount, int hostInputChannels = -1);
    // [audio thread] Clears the host's main outputs from `offset`, binds the main and connected
    // auxiliary buses to the host outputs, resets the channels in use and points the host input
    // slots at the host's input channels (`inputs`, one per channel of the layout; a null array
    // or channel reads as silence).
    void beginBlock(const float** inputs, float** outputs, int frames, int offset);
    // [audio thread] The eight channel pointers of output bus `bus` (0 the main mix, or the
    // master-effect input while one is active; negative: the main mix itself). A bus the host has
    // not connected, or any auxiliary bus in aux mode, mixes into the main mix. `channels` grows
    // the bus's channels in use. Null for a bus number above 31 and before configure.
    float** busBuffers(int bus, int channels);
    // [audio thread] The eight channel pointers of send bus `send` (0..3); `channels` grows its
    // channels in use. Null for a send number out of range.
    float** sendBuffers(int send, int channels);
    // [audio thread] Folds centre and LFE that the host layout lacks into left and right.
    void endBlock(int frames, int offset);

    // [main thread] All auxiliary buses mix into the main mix ('auxM').
    void setAuxMode(bool on) { auxMode_ = on; }
    bool auxMode() const { return auxMode_; }
    // [audio thread] Connects or disconnects auxiliary bus 1..31; takes effect at the next block.
    void setAuxConnected(int bus, bool connected);
    bool isAuxConnected(int bus) const;
    // [audio thread] 'auxo': a host output channel at or above the main channel count connects or
    // disconnects the auxiliary bus that feeds it. False when the channel is no auxiliary output.
    bool setOutputChannelConnected(int channel, bool enabled);
    // [audio thread] A patch with a Master effect patch redirects bus 0 to the master-effect input.
    void setMasterEffectInputActive(bool active) { masterEffectActive_ = active; }
    bool masterEffectInputActive() const { return masterEffectActive_; }
    int masterEffectChannelsInUse() const { return masterEffectInUse_; }

    // The work set every patch renders in, the dry scratch set of cross-fades, the master-effect
    // input set (eight channel pointers each, block size samples) and the spare buffer.
    float** workBuffers() { return work_.pointers; }
    float** dryBuffers() { return dry_.pointers; }
    float** masterEffectBuffers() { return masterEffect_.pointers; }
    float* spareBuffer() { return spare_.empty() ? nullptr : spare_.data(); }
    const float** hostInputs() const { return hostInputs_; }
    // The host input's layout code (0..8).
    int hostInputLayout() const { return hostInputLayout_; }
    // The host input in engine channel order (slot 0 left, 1 right, 2 Ls, 3 Rs, 4 C, 5 LFE, 6, 7),
    // valid from beginBlock to the end of the block; a channel the layout lacks points at a silent
    // buffer of block size samples. Null before configure.
    const float* const* hostInputSlots() const { return blockSize_ > 0 ? hostSlots_ : nullptr; }
    // The slots of the layout that carry host channels: the layout code, or 5 for three channels
    // (left, right and centre, with silent surrounds).
    int hostInputSlotCount() const { return hostInputLayout_ == 3 ? 5 : hostInputLayout_; }

    int blockSize() const { return blockSize_; }
    int inputCount() const { return inputCount_; }
    int outputCount() const { return outputCount_; }
    int mainChannelCount() const { return mainChannels_; }
    bool isSurround() const { return surround_; }
    // Channels in use of output bus 0..31 in this block (0 for a number out of range).
    int channelsInUse(int bus) const;
    int sendChannelsInUse(int send) const;

private:
    struct BufferSet {
        std::vector<float> own[kBusChannels];
        float* pointers[kBusChannels] = {};
        int inUse = 0;
    };
    struct OutputBus {
        std::vector<float> centre, lfe;
        float* pointers[kBusChannels] = {};
        bool connected = false;
        int inUse = 0;
    };

    static void size(std::vector<float>& buffer, int samples);
    void sizeSet(BufferSet& set, int samples);
    // The host output channel, or the discard buffer when the host has no such channel.
    float* hostChannel(float** outputs, int channel);
    void resetOwnSlots(OutputBus& bus);
    void clampRange(int& frames, int& offset) const;
    void fold(float** channels, int slot, float gain, int frames, int offset);

    int inputCount_ = 0;
    int outputCount_ = 0;
    int mainChannels_ = 2;
    bool surround_ = false;
    int blockSize_ = 0;
    const float** hostInputs_ = nullptr;
    int hostInputLayout_ = 0;
    const float* hostSlots_[kBusChannels] = {};
    std::vector<float> hostSilence_;
    std::vector<float> hostScrubbed_[kBusChannels]; // a slot's copy when the host's holds NaN or Inf
    BufferSet sends_[kSendBuses];
    OutputBus buses_[kOutputBuses];
    bool auxMode_ = false;
    BufferSet work_, dry_, masterEffect_;
    bool masterEffectActive_ = false;
    int masterEffectInUse_ = 0;
    std::vector<float> spare_;
    std::vector<float> discard_; // receives what is mixed into a channel the host does not have
};

} // namespace Orb::Zx
