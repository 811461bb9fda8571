#pragma once
// Small modules and a fixture for driving an engine instance in tests: an instrument that
// plays DC while a note is held (and takes a voice per note), a six-channel source, an effect
// that halves its input, all registered under test type names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/core/ZxListRecord.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxStreamInfo.h"

namespace zxtest {

using namespace Orb::Zx;

// Records what reached a part without allocating (the audio thread must not).
struct MidiLog {
    std::array<std::array<uint8_t, 3>, 64> messages{};
    int count = 0;
    void add(const uint8_t* m) {
        if (count < int(messages.size()))
            std::memcpy(messages[size_t(count)].data(), m, 3);
        ++count;
    }
    void clear() { count = 0; }
};

class ToneInstrument : public kxDSP, public ZxVoiceUser {
public:
    static inline std::atomic<int> concurrent{0};
    static inline std::atomic<int> maxConcurrent{0};

    ToneInstrument(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
        int size = 0;
        const void* p = parent ? parent->getData(ZxPatch::kCodePatch, &size) : nullptr;
        if (p)
            attach(static_cast<ZxPatch*>(const_cast<void*>(p)));
    }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) {
        return new ToneInstrument(parent, info);
    }

    // Counts how many threads are inside this part at once (MIDI or audio).
    struct Inside {
        Inside() {
            const int now = ++concurrent;
            int seen = maxConcurrent.load();
            while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
            }
        }
        ~Inside() { --concurrent; }
    };

    bool handleMidi(const uint8_t* m) override {
        Inside inside;
        midi.add(m);
        if (m[0] == kEventNote) {
            ++held;
            if (ZxVoice* v = allocateVoice(0, nullptr))
                v->priority = float(m[1]);
        } else if ((m[0] & 0xF0) == 0x80 && held > 0) {
            --held;
        }
        return true;
    }
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        Inside inside;
        ++blocks;
        maxFrames = std::max(maxFrames, frames);
        if (held > 0 || alwaysOn) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    out[c][offset + i] += level;
            *status &= ~orbPlugin::kStatusOutputSilent;
        }
    }
    void hostInfoChanged(unsigned mask, double) override { hostMasks[size_t(hostCalls++ % 8)] = mask; }
    bool prepare(kxStreamInfo* info) override {
        ++prepares;
        return kxDSP::prepare(info);
    }

    MidiLog midi;
    std::array<unsigned, 8> hostMasks{};
    int hostCalls = 0;
    int held = 0;
    bool alwaysOn = true;
    float level = 1.0f;
    int blocks = 0;
    int prepares = 0;
    int maxFrames = 0;
};

// Writes L 1, R 2, LS 3, RS 4, C 5, LFE 6 and marks a six-channel layout.
class SurroundSource : public kxDSP {
public:
    using kxDSP::kxDSP;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) {
        return new SurroundSource(parent, info);
    }
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = float(c + 1);
        *status = (*status & ~orbPlugin::kStatusOutputSilent) | ZxPatch::layoutBits(6);
    }
};

class HalfEffect : public kxDSP {
public:
    using kxDSP::kxDSP;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new HalfEffect(parent, info); }
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        if (*status & orbPlugin::kStatusInputSilent) {
            *status |= orbPlugin::kStatusOutputSilent;
            return;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] *= 0.5f;
        *status &= ~orbPlugin::kStatusOutputSilent;
    }
};

// A part that answers the content-list code with a one-record chain of its own.
class ListingPart : public kxDSP {
public:
    using kxDSP::kxDSP;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new ListingPart(parent, info); }
    const void* getData(uint32_t code, int* size) override {
        if (code != orb::fourCC("Zxls"))
            return kxDSP::getData(code, size);
        if (size)
            *size = 8;
        return &record;
    }
    ZxListRecord record{this, nullptr, nullptr};
};

inline void registerTestParts() {
    registerModuleType("TestTone", ToneInstrument::create, kZxModuleInstrument);
    registerModuleType("TestSurround", SurroundSource::create, kZxModuleInstrument);
    registerModuleType("TestHalf", HalfEffect::create, kZxModuleAudioEffect);
    registerModuleType("TestLister", ListingPart::create, kZxModuleAudioEffect);
}

// An instance prepared for a host layout, with host buffers.
struct EngineRig {
    kxStreamInfo info;
    ZxInstance* instance = nullptr;
    std::vector<std::vector<float>> host;
    std::vector<float*> hostPointers;
    unsigned status = 0;

    explicit EngineRig(int mainChannels = 2, int block = 512, float rate = 48000.0f, int outputs = -1) {
        registerTestParts();
        info.setSampleRate(rate);
        info.setBlockSize(block);
        info.setInputCount(mainChannels);
        info.setOutputCount(outputs < 0 ? mainChannels : outputs);
        instance = new ZxInstance(nullptr, &info);
        instance->prepare(&info);
        resizeHost(block);
    }
    ~EngineRig() { delete instance; }
    void resizeHost(int frames) {
        host.assign(size_t(info.getOutputCount()), std::vector<float>(size_t(frames), 0.0f));
        hostPointers.clear();
        for (auto& h : host)
            hostPointers.push_back(h.data());
    }
    // A patch with the given parts (type names, in slot order), added and running.
    ZxPatch* addPatch(std::initializer_list<const char*> parts) {
        ZxPatch* p = instance->newPatch();
        int i = 0;
        for (const char* t : parts)
            EXPECT_TRUE(p->insertModule(i++, t)) << t;
        instance->addPatch(p);
        return p;
    }
    void render(int frames = -1) {
        if (frames < 0)
            frames = info.getBlockSize();
        if (size_t(frames) > host[0].size())
            resizeHost(frames);
        instance->process(nullptr, hostPointers.data(), frames, &status, 0);
    }
    float out(int channel, int sample) const { return host[size_t(channel)][size_t(sample)]; }
    // Renders seconds (whole blocks and a rest), appending channels 0 and 1 where asked; block
    // frames per call (0: the prepared block size).
    void renderSeconds(double seconds, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr,
                       int block = 0) {
        if (block <= 0)
            block = info.getBlockSize();
        long frames = long(seconds * double(info.getSampleRate()));
        while (frames > 0) {
            const int n = int(std::min<long>(block, frames));
            render(n);
            for (int i = 0; i < n; ++i) {
                if (left)
                    left->push_back(out(0, i));
                if (right)
                    right->push_back(out(1, i));
            }
            frames -= n;
        }
    }
};

template <class T> T* partAs(ZxPatch* p, int slot) {
    return dynamic_cast<T*>(p->part(slot));
}

} // namespace zxtest
