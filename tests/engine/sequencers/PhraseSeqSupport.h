#pragma once
// Helpers of the phrase sequencer's tests: phrase records from event lists, and a part created
// on test parents (a parent that may answer the master groove, a grandparent that notes what the
// part tells it) instead of a patch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

namespace seqtest {

// One event: start and length in beats, note 0..79 (MIDI 48..127), level, flags.
struct Ev {
    float start, length;
    int note;
    float level = 0.7f;
    uint32_t flags = 0;
};

inline std::vector<uint8_t> phraseBytes(std::initializer_list<Ev> events, float loopStart = 0.0f,
                                        float loopEnd = 8.0f) {
    Orb::Zx::PhraseRecord r;
    r.loopStart = loopStart;
    r.loopEnd = loopEnd;
    r.eventCount = 0;
    for (const Ev& e : events) {
        Orb::Zx::PhraseEvent p;
        p.start = e.start;
        p.length = e.length;
        p.note = e.note;
        p.level = e.level;
        p.flags = e.flags;
        r.events[r.eventCount++] = p;
    }
    std::vector<uint8_t> bytes(size_t(r.byteSize()));
    r.write(bytes.data());
    return bytes;
}

inline bool setPhrase(kxDSP* part, int k, const std::vector<uint8_t>& bytes) {
    return part->setData(uint32_t(Orb::Zx::PolyPhraseSeq::kPhrase1 + k), bytes.data(), int(bytes.size()));
}

inline std::vector<uint8_t> answer(kxDSP* part, uint32_t code) {
    int size = 0;
    const auto* p = static_cast<const uint8_t*>(part->getData(code, &size));
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>{};
}

// The node above the patch: notes 'play', 'scal' and 'wish'.
class TestGrandparent : public kxDSP_Parent {
public:
    std::vector<int> plays;
    std::vector<std::pair<int, int>> scales;
    bool setData(uint32_t code, const void* data, int size) override {
        if (code == orb::fourCC("play") && size == 1)
            plays.push_back(*static_cast<const uint8_t*>(data));
        else if (code == orb::fourCC("scal") && size == 8) {
            int32_t s[2];
            std::memcpy(s, data, 8);
            scales.push_back({s[0], s[1]});
        } else
            return false;
        return true;
    }
};

// The part's parent: answers 'mgrv' with masterSize bytes of master (when masterSize > 0).
class TestParent : public kxDSP_Parent {
public:
    explicit TestParent(orb::INode* up) : kxDSP_Parent(up) {}
    float master[16] = {};
    int masterSize = 0;
    std::vector<float> starts;
    const void* getData(uint32_t code, int* size) override {
        if (code == orb::fourCC("mgrv") && masterSize > 0) {
            *size = masterSize;
            return master;
        }
        *size = 0;
        return nullptr;
    }
    bool setData(uint32_t code, const void* data, int size) override {
        if (code == orb::fourCC("strt") && size == 4) {
            float f;
            std::memcpy(&f, data, 4);
            starts.push_back(f);
            return true;
        }
        return false;
    }
};

struct PartOnTestParents {
    kxStreamInfo info;
    TestGrandparent grandparent;
    TestParent parent{&grandparent};
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = nullptr;

    PartOnTestParents() {
        info.setSampleRate(48000.0f);
        info.setTempo(120.0);
        part = createModule(&entry, "PolyPhraseSeq", &parent, &info);
        EXPECT_NE(part, nullptr);
    }
    ~PartOnTestParents() { delete part; }
    Orb::Zx::PolyPhraseSeq& seq() { return *dynamic_cast<Orb::Zx::PolyPhraseSeq*>(part); }
    bool running() { return seq().running(); }
    void key(int note, int velocity = 100) {
        const uint8_t m[3] = {0x90, uint8_t(note), uint8_t(velocity)};
        part->handleMidi(m);
    }
    void block(int frames = 256) {
        unsigned status = 0;
        part->process(nullptr, nullptr, frames, &status, 0);
    }
};

} // namespace seqtest
