#pragma once
// The test rig of the sequencing parts: a patch holding the part under test above a recording
// child that logs every event it receives with its absolute sample position, a host transport
// the test drives (tempo, meter, song position, play state) that reports its changes with the
// host binding's masks, block sizes fixed or drawn from a seeded generator, and the engine's
// 15-bit random stream seeded per rig so that random modes repeat.
//
//   SequencerRig rig("PolyPhraseSeq");          // 48 kHz, 120 BPM, host stopped at 0
//   rig.key(36);                                 // a note-on through the patch
//   rig.render(48000, BlockPlan::fixed(64));     // or BlockPlan::random(seed)
//   rig.noteOns()                                // what reached the child, with sample positions
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"
#include "tests/support/AllocCounter.h"

namespace seqtest {

// One event as the child received it.
struct Heard {
    int64_t at = 0; // absolute sample
    int child = 0;  // which recording child heard it, in the order they were created
    uint8_t bytes[52] = {};
    uint8_t status() const { return bytes[0]; }
    uint8_t type() const { return bytes[0] & 0xF0; }
    int note() const { return bytes[1]; }
    int value() const { return bytes[2]; }
    float floatAt(int offset) const {
        float f;
        std::memcpy(&f, bytes + offset, 4);
        return f;
    }
    bool isNoteOn() const { return bytes[0] == 0x10 || bytes[0] == 0x60 || (type() == 0x90 && bytes[2] > 0); }
    bool isNoteOff() const { return type() == 0x80 || (type() == 0x90 && bytes[2] == 0); }
};

// Bytes an engine record of this type carries (the rest of a sender's buffer is not read).
inline int recordBytes(uint8_t status) {
    switch (status & 0xF0) {
    case 0x60:
        return 52;
    case 0x10:
        return 32;
    case 0x20:
    case 0x30:
        return 12;
    default:
        return 3;
    }
}

// The recording child: renders nothing, logs what reaches it. The log is reserved ahead so that
// logging allocates nothing on the audio thread; events beyond its capacity are counted only.
class RecordingChild : public kxDSP {
public:
    static constexpr size_t kCapacity = 1 << 16;
    static inline std::vector<Heard>* log = nullptr;
    static inline size_t overflow = 0;
    static inline int created = 0;
    using kxDSP::kxDSP;
    const int id = created++;
    int64_t rendered = 0;
    bool handleMidi(const uint8_t* m) override {
        if (!m || !log)
            return false;
        if (log->size() >= kCapacity) {
            ++overflow;
            return true;
        }
        Heard h;
        h.at = rendered;
        h.child = id;
        std::memcpy(h.bytes, m, size_t(recordBytes(m[0])));
        log->push_back(h);
        return true;
    }
    void process(const float**, float**, int frames, unsigned*, int) override { rendered += frames; }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) {
        return new RecordingChild(parent, info);
    }
};

// Block sizes of a render: one size, or sizes 1..1536 drawn from a seeded stream.
struct BlockPlan {
    int size = 64;
    uint32_t seed = 0; // non-zero: random sizes
    static BlockPlan fixed(int n) { return {n, 0}; }
    static BlockPlan random(uint32_t seed) { return {0, seed}; }
    std::string describe() const {
        return seed ? "random block sizes, seed " + std::to_string(seed)
                    : "blocks of " + std::to_string(size);
    }
};

// Host change mask bits as the host binding sets them.
inline constexpr unsigned kHostPlaying = 0x01, kHostStopped = 0x02, kHostStarted = 0x04, kHostJumped = 0x08,
                          kHostTempo = 0x20, kHostBar = 0x40;

struct SequencerRig {
    static constexpr int kMaxBlock = 1536;
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    std::vector<Heard> heard;
    std::vector<float> l, r;
    int64_t rendered = 0;
    bool hostPlaying = false;
    platform::RandomStream blockSizes{1};
    uint32_t blockSeed = 0;

    // The part of the given type in slot 0 above the child type in slot 1 (the recorder by
    // default), 120 BPM, 4/4, host stopped at 0, the engine's random stream seeded with seed.
    explicit SequencerRig(const char* type, float rate = 48000.0f, const char* child = "SeqRecorder",
                          uint32_t seed = 1)
        : l(kMaxBlock), r(kMaxBlock) {
        heard.reserve(RecordingChild::kCapacity);
        RecordingChild::log = &heard;
        RecordingChild::overflow = 0;
        RecordingChild::created = 0;
        registerModuleType("SeqRecorder", RecordingChild::create, kZxModuleInstrument);
        platform::srand(seed);
        info.setSampleRate(rate);
        info.setBlockSize(kMaxBlock);
        info.setTempo(120.0);
        info.setBarLength(4.0);
        info.setSongPosition(0.0);
        streams.configure(kMaxBlock, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, type)) << type;
        EXPECT_TRUE(patch->insertModule(1, child)) << child;
        patch->setPartChildCount(0, 1);
        patch->prepare(&info);
    }
    ~SequencerRig() {
        if (RecordingChild::log == &heard)
            RecordingChild::log = nullptr;
    }

    // Puts children - 1 more children of the same type beside the first (slots 2..children).
    void addChildren(int children, const char* child = "SeqRecorder") {
        for (int i = 2; i <= children; ++i)
            EXPECT_TRUE(patch->insertModule(i, child)) << child;
        patch->setPartChildCount(0, children);
        patch->prepare(&info);
    }

    kxDSP* part() const { return patch->part(0); }
    template <class T> T& partAs() const { return *dynamic_cast<T*>(patch->part(0)); }

    // ---- MIDI through the patch
    void midi(uint8_t status, uint8_t d1, uint8_t d2) {
        const uint8_t m[3] = {status, d1, d2};
        patch->handleMidi(m);
    }
    void key(int note, int velocity = 100) { midi(0x90, uint8_t(note), uint8_t(velocity)); }
    void release(int note) { midi(0x80, uint8_t(note), 0); }

    // ---- host transport
    void hostChange(unsigned mask, double value = 0.0) {
        patch->hostInfoChanged(mask | (hostPlaying ? kHostPlaying : 0u), value);
    }
    void setTempo(double bpm) {
        info.setTempo(bpm);
        hostChange(kHostTempo);
    }
    void setMeter(int numerator, int denominator) {
        info.setBarLength(double(numerator) * 4.0 / double(denominator));
        hostChange(kHostBar);
    }
    void startHost() {
        hostPlaying = true;
        hostChange(kHostStarted);
    }
    void stopHost() {
        hostPlaying = false;
        hostChange(kHostStopped);
    }
    void jumpTo(double beats) {
        const double jump = beats - info.getSongPosition();
        info.setSongPosition(beats);
        hostChange(kHostJumped, jump);
    }
    double songPosition() { return info.getSongPosition(); }

    // ---- rendering
    // Renders frames in blocks of the plan; the host's song position advances while it plays.
    void render(int64_t frames, BlockPlan plan = BlockPlan::fixed(64)) {
        if (plan.seed && plan.seed != blockSeed) {
            blockSeed = plan.seed;
            blockSizes.seed(plan.seed);
        }
        while (frames > 0) {
            int n = plan.seed ? 1 + blockSizes.next() % kMaxBlock : std::clamp(plan.size, 1, kMaxBlock);
            n = int(std::min<int64_t>(n, frames));
            renderBlock(n);
            frames -= n;
        }
    }
    void renderBlock(int frames) {
        float* out[2] = {l.data(), r.data()};
        unsigned status = 0;
        patch->process(nullptr, out, frames, &status, 0);
        rendered += frames;
        if (hostPlaying)
            info.advancePosition(frames);
    }
    // Renders until the absolute sample (exclusive).
    void renderTo(int64_t sample, BlockPlan plan = BlockPlan::fixed(64)) {
        if (sample > rendered)
            render(sample - rendered, plan);
    }

    // ---- what the child heard
    std::vector<Heard> noteOns() const {
        return select([](const Heard& h) { return h.isNoteOn(); });
    }
    std::vector<Heard> noteOffs() const {
        return select([](const Heard& h) { return h.isNoteOff(); });
    }
    std::vector<Heard> controllers(int number) const {
        return select([number](const Heard& h) { return h.type() == 0xB0 && h.note() == number; });
    }
    template <class Pred> std::vector<Heard> select(Pred pred) const {
        std::vector<Heard> v;
        for (const Heard& h : heard)
            if (pred(h))
                v.push_back(h);
        return v;
    }
    // (sample, note) of every note-on, or of every note-off.
    static std::vector<std::pair<int64_t, int>> times(const std::vector<Heard>& v) {
        std::vector<std::pair<int64_t, int>> t;
        for (const Heard& h : v)
            t.push_back({h.at, h.note()});
        return t;
    }
};

// An extended note (0x60) the child heard: sample, note, velocity.
struct PlayedNote {
    int64_t at;
    int note, velocity;
    bool operator==(const PlayedNote&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const PlayedNote& p) {
    return os << "{" << p.at << ", " << p.note << ", " << p.velocity << "}";
}

// The extended notes the child heard, of one note (or all with note -1), before sample `until`.
inline std::vector<PlayedNote> heardExtendedNotes(const SequencerRig& rig, int note = -1, int64_t until = INT64_MAX) {
    std::vector<PlayedNote> v;
    for (const Heard& h : rig.heard)
        if (h.status() == 0x60 && (note < 0 || h.note() == note) && h.at < until)
            v.push_back({h.at, h.note(), h.value()});
    return v;
}

// Renders the rig in blocks of `frames` on a thread of its own, as a host's audio thread does,
// until stop() or the destructor (so a failed assertion never leaves it running); counts its
// blocks and what it allocated and freed. The counts are read after stop().
class RenderThread {
public:
    RenderThread(SequencerRig& rig, int frames)
        : thread_([this, &rig, frames] {
              lumora::test::AudioThreadScope scope;
              while (!done_.load(std::memory_order_acquire)) {
                  rig.renderBlock(frames);
                  ++blocks_;
              }
              allocations_ = scope.allocations() + scope.frees();
          }) {}
    ~RenderThread() { stop(); }
    void stop() {
        done_.store(true, std::memory_order_release);
        if (thread_.joinable())
            thread_.join();
    }
    long blocks() const { return blocks_; }
    size_t allocationsAndFrees() const { return allocations_; }

private:
    std::atomic<bool> done_{false};
    long blocks_ = 0;
    size_t allocations_ = 0;
    std::thread thread_; // last: it starts once the counters exist
};

// The notes still sounding on the children after everything heard: each note-on holds its note
// byte until a note-off of that byte ends it (one note-off per note-on); with
// `controllersEndNotes` all-notes-off and all-sound-off end every note as well. A note-off with
// nothing to end counts as a duplicate.
struct NoteBalance {
    std::vector<int> sounding;      // note bytes, one entry per unended note-on
    std::vector<int> unmatchedOffs; // note bytes of the note-offs that had nothing to end
    int duplicateOffs = 0;          // their count
    int64_t lastOff = -1;           // the sample of the last note-off
};
inline NoteBalance noteBalance(const std::vector<Heard>& heard, bool controllersEndNotes = true) {
    NoteBalance b;
    int count[128] = {};
    for (const Heard& h : heard) {
        if (h.note() > 127)
            continue;
        if (h.isNoteOn()) {
            ++count[h.note()];
        } else if (h.isNoteOff()) {
            b.lastOff = std::max(b.lastOff, h.at);
            if (count[h.note()] > 0)
                --count[h.note()];
            else
                b.unmatchedOffs.push_back(h.note());
        } else if (controllersEndNotes && h.type() == 0xB0 && (h.note() == 120 || h.note() == 123)) {
            std::fill(std::begin(count), std::end(count), 0);
        }
    }
    b.duplicateOffs = int(b.unmatchedOffs.size());
    for (int n = 0; n < 128; ++n)
        b.sounding.insert(b.sounding.end(), size_t(count[n]), n);
    return b;
}
inline NoteBalance noteBalance(const SequencerRig& rig) { return noteBalance(rig.heard); }

// Every way the notes a part started must end, each tried on a fresh rig with the host playing:
// the keys' releases (in the order pressed), all-notes-off, a host stop, and the patch switching
// the part off (after which the releases go straight to the children). `keys` are pressed 10 ms
// apart; `prime` may change the part's settings first. Something sounds before the ending and
// nothing after it.
template <class Prime = void (*)(SequencerRig&)>
inline void expectEveryEndingSilences(const char* type, const std::vector<int>& keys,
                                      Prime prime = [](SequencerRig&) {}) {
    const char* endings[] = {"key releases", "all notes off", "host stop", "part switched off"};
    for (int ending = 0; ending < 4; ++ending) {
        SCOPED_TRACE(std::string(type) + ", " + endings[ending]);
        SequencerRig rig(type);
        prime(rig);
        rig.startHost();
        rig.render(64);
        for (int k : keys) {
            rig.key(k);
            rig.render(480);
        }
        EXPECT_FALSE(noteBalance(rig).sounding.empty());
        switch (ending) {
        case 0:
            break;
        case 1:
            rig.midi(0xB0, 123, 0);
            break;
        case 2:
            rig.stopHost();
            break;
        case 3:
            rig.patch->setPartParameterAt(0, Orb::Zx::ZxPatch::kMuteId, 1.0f);
            break;
        }
        rig.render(256);
        for (int k : keys)
            rig.release(k);
        rig.render(4800);
        EXPECT_EQ(noteBalance(rig).sounding, std::vector<int>{});
    }
}

// Host changes a part must ignore, frames apart: a tempo of 0 and a jump of less than 0.01
// beat; the tempo is 120 again after.
inline void renderThroughIgnoredHostChanges(SequencerRig& rig, int64_t frames) {
    rig.info.setTempo(0.0);
    rig.hostChange(kHostTempo);
    rig.jumpTo(rig.songPosition() + 0.008);
    rig.render(frames);
    rig.info.setTempo(120.0);
    rig.hostChange(kHostTempo);
}

// The host stops: all notes off reaches the child, and no note follows.
inline void expectHostStopSilences(SequencerRig& rig) {
    const size_t offs = rig.controllers(123).size();
    rig.stopHost();
    rig.render(64);
    EXPECT_GT(rig.controllers(123).size(), offs);
    const size_t heard = heardExtendedNotes(rig).size();
    rig.render(48000);
    EXPECT_EQ(heardExtendedNotes(rig).size(), heard);
}

} // namespace seqtest
