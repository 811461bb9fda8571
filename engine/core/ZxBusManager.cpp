/*
 * Each bus is a table of eight pointers. Where the host has the channel, the pointer leads
 * straight into host memory; otherwise it leads to a centre or LFE buffer owned here, or to one
 * shared discard buffer. After configure has sized the memory, a block runs beginBlock (bind and
 * clear), then busBuffers and sendBuffers as needed, then endBlock (fold). Buses that share a
 * pointer add into the same samples, so redirecting a bus needs no extra mixing pass. The inUse
 * counts that busBuffers raises tell endBlock which folds a stereo main mix and the auxiliary
 * buses need.
 */
#include "engine/core/ZxBusManager.h"

#include "engine/core/ZxNonFinite.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {
namespace {

// Host output index of each engine slot of the main bus, per surround main channel count (3..8);
// -1: the slot keeps the bus's own buffer.
constexpr int kSurroundMap[6][8] = {
    {0, 2, 0, 2, 1, -1, 0, 2},  // 3
    {0, 1, 2, 3, -1, -1, 0, 1}, // 4
    {0, 2, 3, 4, 1, -1, 0, 2},  // 5
    {0, 2, 3, 4, 1, 5, 0, 2},   // 6
    {0, 4, 5, 6, 2, -1, 1, 3},  // 7
    {0, 4, 5, 6, 2, 7, 1, 3},   // 8
};

// Host input channel of each engine slot, per host input layout code (0..8); -1: silence. The
// three-channel layout is left, centre, right; from five channels on the host's order is L C R
// Ls Rs (LFE), and seven and eight channels put their extra pair after the left.
constexpr int kHostInputMap[9][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, // none
    {0, -1, -1, -1, -1, -1, -1, -1},  // mono
    {0, 1, -1, -1, -1, -1, -1, -1},   // stereo
    {0, 2, -1, -1, 1, -1, -1, -1},    // L C R
    {0, 1, 2, 3, -1, -1, -1, -1},     // quad
    {0, 2, 3, 4, 1, -1, -1, -1},      // 5.0
    {0, 2, 3, 4, 1, 5, -1, -1},       // 5.1
    {0, 4, 5, 6, 2, -1, 1, 3},        // 7.0
    {0, 4, 5, 6, 2, 7, 1, 3},         // 7.1
};

// Stereo slots: 0, 2 and 6 are left, 1, 3 and 7 right.
constexpr bool isRightSlot(int slot) {
    return slot == 1 || slot == 3 || slot == 7;
}

void mix(float* dst, const float* src, float gain, int frames) {
    for (int i = 0; i < frames; ++i)
        dst[i] += src[i] * gain;
}

} // namespace

ZxStreamManager::ZxStreamManager() = default;

// Reallocates when the size changes and otherwise clears in place. assign can move the data, so
// pointers taken earlier must be fetched again, as sizeSet and configure do right after.
void ZxStreamManager::size(std::vector<float>& buffer, int samples) {
    if (int(buffer.size()) != samples)
        buffer.assign(size_t(samples), 0.0f);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
}

void ZxStreamManager::sizeSet(BufferSet& set, int samples) {
    for (int c = 0; c < kBusChannels; ++c) {
        size(set.own[c], samples);
        set.pointers[c] = set.own[c].data();
    }
    set.inUse = 0;
}

// busBuffers can overwrite all eight pointers of an auxiliary bus with those of the main mix; this
// gives the bus its own two channels back before it is bound again.
void ZxStreamManager::resetOwnSlots(OutputBus& bus) {
    bus.pointers[kCentre] = bus.centre.data();
    bus.pointers[kLfe] = bus.lfe.data();
}

void ZxStreamManager::configure(int blockSize, int inputCount, int outputCount, int hostInputChannels) {
    blockSize_ = std::max(0, blockSize);
    inputCount_ = std::max(0, inputCount);
    // The clamp keeps the layout code a valid row number of kHostInputMap, which has rows 0 to 8.
    hostInputLayout_ = std::clamp(hostInputChannels < 0 ? inputCount_ : hostInputChannels, 0, kBusChannels);
    size(hostSilence_, blockSize_);
    for (auto& copy : hostScrubbed_)
        size(copy, blockSize_);
    std::fill(std::begin(hostSlots_), std::end(hostSlots_), hostSilence_.data());
    outputCount_ = std::max(0, outputCount);
    // Counts of 0 and 1 are handled as stereo. surround_ is true from 3 channels on, so
    // mainChannels_ - 3 stays within the six rows of kSurroundMap.
    mainChannels_ = std::clamp(inputCount_, 2, kBusChannels);
    surround_ = inputCount_ > 2;
    for (BufferSet& send : sends_)
        sizeSet(send, blockSize_);
    for (OutputBus& bus : buses_) {
        size(bus.centre, blockSize_);
        size(bus.lfe, blockSize_);
        resetOwnSlots(bus);
        bus.inUse = 0;
    }
    buses_[0].connected = true;
    sizeSet(work_, blockSize_);
    sizeSet(dry_, blockSize_);
    sizeSet(masterEffect_, blockSize_);
    masterEffectInUse_ = 0;
    size(spare_, blockSize_);
    size(discard_, blockSize_);
}

// Once configured, this never returns null, so callers bind and clear the result without a check.
float* ZxStreamManager::hostChannel(float** outputs, int channel) {
    if (outputs && channel >= 0 && channel < outputCount_ && outputs[channel])
        return outputs[channel];
    return discard_.data();
}

// Keeps [offset, offset + frames) inside the block the manager was configured for.
void ZxStreamManager::clampRange(int& frames, int& offset) const {
    // The offset is limited first because the room left for frames depends on it: with a block
    // size of 64, offset 48 and 32 frames, 16 frames remain.
    offset = std::clamp(offset, 0, blockSize_);
    frames = std::clamp(frames, 0, blockSize_ - offset);
}

void ZxStreamManager::beginBlock(const float** inputs, float** outputs, int frames, int offset) {
    hostInputs_ = inputs;
    if (blockSize_ == 0) // not configured: there are no buffers to bind
        return;
    for (int slot = 0; slot < kBusChannels; ++slot) {
        const int channel = kHostInputMap[hostInputLayout_][slot];
        hostSlots_[slot] = channel >= 0 && inputs && inputs[channel] ? inputs[channel] : hostSilence_.data();
    }
    // Only the range handled here is clamped. The bound pointers stay at sample 0 of the block, so
    // users of a bus or an input slot add the offset themselves.
    clampRange(frames, offset);
    // A NaN or an infinity from the host would stay for good in what reads the slot (its filters,
    // a DC tracker): a slot holding one reads a copy of its range with those samples at 0.
    for (int slot = 0; slot < kBusChannels; ++slot) {
        const float* from = hostSlots_[slot];
        if (from == hostSilence_.data() || !anyNonFinite(from + offset, frames))
            continue;
        float* copy = hostScrubbed_[slot].data();
        // The copy uses the same indices as the host's channel, so a reader applies the same
        // offset to either one. Samples outside the range are not brought up to date.
        for (int i = offset; i < offset + frames; ++i)
            copy[i] = std::isfinite(from[i]) ? from[i] : 0.0f;
        hostSlots_[slot] = copy;
    }
    for (int c = 0; c < mainChannels_; ++c) {
        float* out = hostChannel(outputs, c);
        std::fill(out + offset, out + offset + frames, 0.0f);
    }
    // Whatever is mixed into missing channels piles up here, so it is emptied at each block start
    // to keep the sums from growing.
    std::fill(discard_.begin(), discard_.end(), 0.0f);
    for (BufferSet& send : sends_)
        send.inUse = 0;
    masterEffectInUse_ = 0;

    for (int k = 1; k < kOutputBuses; ++k) {
        OutputBus& bus = buses_[k];
        bus.inUse = 0;
        resetOwnSlots(bus);
        // The slots other than centre and LFE may still point at host memory of an earlier block.
        // busBuffers replaces them at the first request, which it recognises by inUse being 0.
        if (!bus.connected)
            continue;
        // Auxiliary pairs follow the main channels: with 2 main channels, bus 3 gets host channels
        // 6 and 7.
        const int leftChannel = mainChannels_ + 2 * (k - 1);
        float* left = hostChannel(outputs, leftChannel);
        float* right = hostChannel(outputs, leftChannel + 1);
        for (int slot : {0, 1, 2, 3, 6, 7})
            bus.pointers[slot] = isRightSlot(slot) ? right : left;
        if (left != discard_.data())
            std::fill(left + offset, left + offset + frames, 0.0f);
        if (right != discard_.data())
            std::fill(right + offset, right + offset + frames, 0.0f);
    }

    OutputBus& main = buses_[0];
    resetOwnSlots(main);
    if (!surround_) {
        for (int slot : {0, 1, 2, 3, 6, 7})
            main.pointers[slot] = hostChannel(outputs, isRightSlot(slot) ? 1 : 0);
        main.inUse = 2;
    } else {
        // Several slots may share one host channel and then sum there: with 5 main channels, slots
        // 0 and 6 both go to channel 0, while slot 5 has -1 and keeps the bus's own LFE buffer.
        const int* map = kSurroundMap[mainChannels_ - 3];
        for (int slot = 0; slot < kBusChannels; ++slot)
            if (map[slot] >= 0)
                main.pointers[slot] = hostChannel(outputs, map[slot]);
        main.inUse = mainChannels_;
    }
}

float** ZxStreamManager::busBuffers(int bus, int channels) {
    if (blockSize_ == 0)
        return nullptr;
    channels = std::clamp(channels, 0, kBusChannels);
    // The test is for exactly 0, so a negative number passes the redirection and reaches the
    // host-bound main mix below.
    if (bus == 0 && masterEffectActive_) {
        masterEffectInUse_ = std::max(masterEffectInUse_, channels);
        return masterEffect_.pointers;
    }
    if (bus < 0)
        bus = 0;
    if (bus >= kOutputBuses)
        return nullptr;
    OutputBus& target = buses_[bus];
    // Redirection happens at the first request in a block, before the count grows, and copies the
    // centre and LFE pointers too. Later requests in the block find the main mix's pointers
    // already in place.
    if (bus != 0 && target.inUse == 0 && (!target.connected || auxMode_))
        std::copy(std::begin(buses_[0].pointers), std::end(buses_[0].pointers), target.pointers);
    target.inUse = std::max(target.inUse, channels);
    // What a redirected bus writes into the main mix's own centre and LFE must be folded there.
    if (bus != 0 && target.pointers[kCentre] == buses_[0].pointers[kCentre])
        buses_[0].inUse = std::max(buses_[0].inUse, channels);
    return target.pointers;
}

float** ZxStreamManager::sendBuffers(int send, int channels) {
    if (send < 0 || send >= kSendBuses || blockSize_ == 0)
        return nullptr;
    sends_[send].inUse = std::max(sends_[send].inUse, std::clamp(channels, 0, kBusChannels));
    return sends_[send].pointers;
}

// Moves one channel into left and right: a centre sample of 1.0 adds about 0.707 to each. The
// source is then cleared, because beginBlock does not clear the centre and LFE buffers and the
// next block would add to old samples.
void ZxStreamManager::fold(float** channels, int slot, float gain, int frames, int offset) {
    float* source = channels[slot] + offset;
    mix(channels[0] + offset, source, gain, frames);
    mix(channels[1] + offset, source, gain, frames);
    std::fill(source, source + frames, 0.0f);
}

void ZxStreamManager::endBlock(int frames, int offset) {
    // Before configure the block size is 0, so frames becomes 0 and the return below comes before
    // any pointer is used.
    clampRange(frames, offset);
    if (frames == 0)
        return;
    OutputBus& main = buses_[0];
    if (!surround_) {
        if (main.inUse > 3)
            fold(main.pointers, kCentre, kCentreFoldGain, frames, offset);
        if (main.inUse > 5)
            fold(main.pointers, kLfe, kLfeFoldGain, frames, offset);
    } else {
        // Comparing pointers shows whether the layout lacks an LFE: with 3, 4, 5 or 7 main
        // channels the slot is still the bus's own buffer, with 6 or 8 it is a host channel and
        // must stay untouched.
        if (main.pointers[kLfe] == main.lfe.data())
            fold(main.pointers, kLfe, kLfeFoldGain, frames, offset);
        // Four channels is the one surround layout whose map has -1 for the centre.
        if (mainChannels_ == 4)
            fold(main.pointers, kCentre, kCentreFoldGain, frames, offset);
    }
    if (auxMode_)
        return;
    for (int k = 1; k < kOutputBuses; ++k) {
        OutputBus& bus = buses_[k];
        // A redirected bus holds the main mix's centre pointer, and that channel was dealt with
        // above.
        if (!bus.connected || bus.pointers[kCentre] != bus.centre.data())
            continue;
        if (bus.inUse > 3)
            fold(bus.pointers, kCentre, kCentreFoldGain, frames, offset);
        if (bus.inUse > 5)
            fold(bus.pointers, kLfe, kLfeFoldGain, frames, offset);
    }
}

void ZxStreamManager::setAuxConnected(int bus, bool connected) {
    if (bus >= 1 && bus < kOutputBuses)
        buses_[bus].connected = connected;
}

bool ZxStreamManager::isAuxConnected(int bus) const {
    return bus >= 0 && bus < kOutputBuses && buses_[bus].connected;
}

bool ZxStreamManager::setOutputChannelConnected(int channel, bool enabled) {
    if (channel < mainChannels_)
        return false;
    // Both channels of a pair lead to the same bus: with 2 main channels, channels 4 and 5 give
    // bus 2, so switching either one switches the pair.
    const int bus = (channel - mainChannels_) / 2 + 1;
    if (bus >= kOutputBuses)
        return false;
    buses_[bus].connected = enabled;
    return true;
}

int ZxStreamManager::channelsInUse(int bus) const {
    return bus >= 0 && bus < kOutputBuses ? buses_[bus].inUse : 0;
}

int ZxStreamManager::sendChannelsInUse(int send) const {
    return send >= 0 && send < kSendBuses ? sends_[send].inUse : 0;
}

} // namespace Orb::Zx
