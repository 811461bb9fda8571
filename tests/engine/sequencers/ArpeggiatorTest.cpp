#include "engine/sequencers/Arpeggiator.h"

#include "engine/core/ZxEvent.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using Orb::Zx::ArpeggiatorCore;

namespace {

constexpr double kSpb = 22050.0; // 120 BPM at 44.1 kHz
constexpr int kSixteenth = 6;    // Rate item "1/16 note"

struct Sent {
    long at; // absolute sample position
    uint8_t status, note, value;
};

// Records what the arpeggiator sends to its child, with the sample position, and checks every
// note it plays against the keys held at that moment.
struct Recorder : ArpeggiatorCore::Output {
    ArpeggiatorCore* arp = nullptr;
    long blockStart = 0, pos = 0;
    int octaves = 1;
    std::vector<Sent> sent;
    long rendered = 0;
    bool stalePlayed = false;

    void sendToChild(const uint8_t* e) override {
        sent.push_back({pos, e[0], e[1], e[2]});
        if (e[0] == 0x10 && arp && arp->runState() != ArpeggiatorCore::kStopped) {
            bool ok = false;
            const auto& held = arp->heldNotes();
            for (int i = 0; i < held.count; ++i)
                for (int o = 0; o < octaves; ++o)
                    for (int chordUp = 0; chordUp < 2; ++chordUp) {
                        int n = held.entries[i].note() + 12 * (o + chordUp);
                        while (n > 127)
                            n -= 12;
                        ok |= n == e[1];
                    }
            stalePlayed |= !ok;
        }
    }
    void renderChild(int offset, int frames) override {
        EXPECT_EQ(blockStart + offset, blockStart + (pos - blockStart));
        pos = blockStart + offset + frames;
        rendered += frames;
    }
    void beforeTick(int framesDone) override { pos = blockStart + framesDone; }

    std::vector<Sent> noteOns() const {
        std::vector<Sent> v;
        for (const Sent& s : sent)
            if (s.status == 0x10)
                v.push_back(s);
        return v;
    }
    std::vector<int> playedNotes() const {
        std::vector<int> v;
        for (const Sent& s : noteOns())
            v.push_back(s.note);
        return v;
    }
};

struct Rig {
    Recorder rec;
    ArpeggiatorCore arp{rec};
    Rig(int mode, int octaves, int retrig = ArpeggiatorCore::kRetrigFirst) {
        rec.arp = &arp;
        rec.octaves = octaves;
        arp.setActive(true);
        arp.setRateItem(kSixteenth);
        arp.setMode(mode);
        arp.setOctaves(octaves);
        arp.setRetrigger(retrig);
        arp.reset();
    }
    void midi(uint8_t status, uint8_t d1, uint8_t d2) {
        uint8_t e[32] = {status, d1, d2};
        arp.handleMidi(e);
    }
    void press(std::initializer_list<int> notes) {
        for (int n : notes)
            midi(0x90, uint8_t(n), 100);
    }
    void release(std::initializer_list<int> notes) {
        for (int n : notes)
            midi(0x80, uint8_t(n), 0);
    }
    void render(long frames, int block, double spb = kSpb) {
        for (long done = 0; done < frames; done += block) {
            const int n = int(std::min<long>(block, frames - done));
            rec.blockStart = rec.pos;
            arp.process(n, 0, spb);
            rec.pos = rec.blockStart + n;
        }
    }
};

} // namespace

// 1/16 at 120 BPM and 44.1 kHz over a held C-E-G, "Up" over 2 octaves: a note-on every 5512 or
// 5513 samples (5512.5 on average) in the order C3 E3 G3 C4 E4 G4 C3 ..., each ended half a step
// later, whatever the block size.
TEST(Arpeggiator, PlaysSampleAccuratelyInAnyBlockSize) {
    std::vector<long> reference; // note-on positions with one-sample blocks
    for (int block : {1, 64, 511, 1536}) {
        Rig rig(ArpeggiatorCore::kUp, 2);
        rig.press({60, 64, 67});
        rig.render(44100 * 4, block);
        const auto ons = rig.rec.noteOns();
        ASSERT_GE(ons.size(), 31u) << block;
        const int expect[] = {60, 64, 67, 72, 76, 79};
        for (size_t i = 0; i < ons.size(); ++i) {
            EXPECT_EQ(ons[i].note, expect[i % 6]) << "block " << block << " step " << i;
            EXPECT_NEAR(double(ons[i].at), double(i) * 5512.5, 1.0) << "block " << block;
        }
        std::vector<long> at;
        for (const Sent& s : ons)
            at.push_back(s.at);
        if (reference.empty())
            reference = at;
        EXPECT_EQ(at, reference) << "block " << block;
        for (size_t i = 1; i < ons.size(); ++i) {
            const long gap = ons[i].at - ons[i - 1].at;
            EXPECT_TRUE(gap == 5512 || gap == 5513) << gap;
        }
        // Each note off comes one tick (2756 or 2757 samples) after its note on.
        long offs = 0;
        for (const Sent& s : rig.rec.sent)
            if (s.status == 0x80) {
                const Sent& on = ons[size_t(offs++)];
                EXPECT_EQ(s.note, on.note);
                EXPECT_NEAR(double(s.at - on.at), 2756.5, 0.5);
            }
        EXPECT_EQ(rig.rec.rendered, 44100 * 4);
    }
}

// The seven modes over a held C3-E3-G3.
TEST(Arpeggiator, Modes) {
    struct Case {
        int mode, octaves;
        std::vector<int> notes;
    } cases[] = {
        {ArpeggiatorCore::kUp, 2, {60, 64, 67, 72, 76, 79, 60, 64}},
        {ArpeggiatorCore::kDown, 2, {79, 76, 72, 67, 64, 60, 79, 76}},
        {ArpeggiatorCore::kUpAndDown, 2, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {ArpeggiatorCore::kUpThenDown, 2, {60, 64, 67, 72, 76, 79, 79, 76, 72, 67, 64, 60, 60, 64}},
        {ArpeggiatorCore::kPlayOrder, 2, {67, 60, 64, 79, 72, 76, 67, 60}},
        // Chord with 1 octave: the same chord every step.
        {ArpeggiatorCore::kChord, 1, {60, 64, 67, 60, 64, 67}},
        // Chord with 2 octaves climbs through its inversions and comes back down.
        {ArpeggiatorCore::kChord, 2, {60, 64, 67, 64, 67, 72, 67, 72, 76, 72, 76, 79,
                                      67, 72, 76, 64, 67, 72, 60, 64, 67, 64, 67, 72}},
    };
    for (const Case& c : cases) {
        Rig rig(c.mode, c.octaves);
        rig.press({67, 60, 64});
        const long steps = long(c.notes.size()) / (c.mode == ArpeggiatorCore::kChord ? 3 : 1);
        rig.render(long((steps - 0.5) * 5512.5), 64);
        auto played = rig.rec.playedNotes();
        if (c.mode == ArpeggiatorCore::kChord) // the notes of one chord come in pitch order
            for (size_t i = 0; i + 3 <= played.size(); i += 3)
                std::sort(played.begin() + long(i), played.begin() + long(i + 3));
        EXPECT_EQ(played, c.notes) << "mode " << c.mode << " octaves " << c.octaves;
    }

    // Random covers the held notes over the octaves and plays nothing else.
    platform::srand(3);
    Rig rig(ArpeggiatorCore::kRandom, 3);
    rig.press({60, 64, 67});
    rig.render(200 * 5512, 256);
    std::vector<int> seen(128, 0);
    for (int n : rig.rec.playedNotes())
        ++seen[size_t(n)];
    for (int base : {60, 64, 67})
        for (int o = 0; o < 3; ++o)
            EXPECT_GT(seen[size_t(base + 12 * o)], 5);
    EXPECT_FALSE(rig.rec.stalePlayed);
}

// A sequencer's extended notes (the 52-byte record 0x60) are keys like MIDI note-ons, and the
// arpeggio plays them on as engine notes 0x10 (the held list keeps 32 bytes of a key).
TEST(Arpeggiator, SequencerNotesAreKeys) {
    Rig midiKeys(ArpeggiatorCore::kUp, 2), sequencerKeys(ArpeggiatorCore::kUp, 2);
    midiKeys.press({60, 64, 67});
    for (uint8_t note : {60, 64, 67}) {
        Orb::Zx::ZxExtendedNoteEvent e;
        e.note = note;
        e.velocity = 100;
        e.pan = 0.2f;
        uint8_t bytes[sizeof e];
        std::memcpy(bytes, &e, sizeof e);
        sequencerKeys.arp.handleMidi(bytes);
    }
    midiKeys.render(8 * 5512, 64);
    sequencerKeys.render(8 * 5512, 64);
    EXPECT_EQ(sequencerKeys.rec.playedNotes(), midiKeys.rec.playedNotes());
    EXPECT_GE(sequencerKeys.rec.playedNotes().size(), 8u);
}

// Latch keeps the arpeggio after the keys are let go; a new key replaces the latched chord.
// The sustain pedal latches the same way, and letting it go stops once no key is down.
TEST(Arpeggiator, LatchAndSustain) {
    Rig rig(ArpeggiatorCore::kUp, 1);
    rig.arp.setLatch(true);
    rig.press({60, 64});
    rig.render(4000, 64);
    rig.release({60, 64});
    const size_t before = rig.rec.playedNotes().size();
    rig.render(4 * 5512, 64);
    EXPECT_EQ(rig.arp.runState(), ArpeggiatorCore::kRunning);
    EXPECT_EQ(rig.rec.playedNotes().size(), before + 4);
    rig.press({50});
    EXPECT_EQ(rig.arp.heldNotes().count, 1);
    rig.rec.sent.clear();
    rig.render(3 * 5512, 64);
    for (int n : rig.rec.playedNotes())
        EXPECT_EQ(n, 50);
    rig.arp.setLatch(false); // only released keys... 50 is still down: keeps running
    rig.render(5512, 64);
    EXPECT_EQ(rig.arp.runState(), ArpeggiatorCore::kRunning);

    Rig pedal(ArpeggiatorCore::kUp, 1);
    pedal.midi(0xB0, 64, 127);
    pedal.press({60, 67});
    pedal.render(3000, 64);
    pedal.release({60, 67});
    pedal.render(3 * 5512, 64);
    EXPECT_EQ(pedal.arp.runState(), ArpeggiatorCore::kRunning);
    pedal.midi(0xB0, 64, 0); // the pedal is consumed while the arpeggiator is on
    for (const Sent& s : pedal.rec.sent)
        EXPECT_FALSE(s.status == 0xB0 && s.note == 64 && s.value == 127);
    pedal.render(2 * 5512, 64);
    EXPECT_EQ(pedal.arp.runState(), ArpeggiatorCore::kStopped);
    EXPECT_EQ(pedal.arp.heldNotes().count, 0);
    EXPECT_EQ(pedal.arp.soundingCount(), 0);
}

// Retrigger "Each Note" restarts the pattern at every new key; "Off" carries on.
TEST(Arpeggiator, RestartOnNewNotes) {
    for (int retrig : {ArpeggiatorCore::kRetrigOff, ArpeggiatorCore::kRetrigEach}) {
        Rig rig(ArpeggiatorCore::kUp, 1, retrig);
        rig.press({60, 64, 67});
        rig.render(long(2.5 * 5512.5), 64); // C E played
        rig.press({62});
        rig.render(5512, 64);
        const auto played = rig.rec.playedNotes();
        ASSERT_EQ(played.size(), 4u);
        EXPECT_EQ(played[3], retrig == ArpeggiatorCore::kRetrigEach ? 60 : 67);
    }
}

// Switching the arpeggiator off ends its notes and hands the keys still held to the child, so
// they sound as played; while off every event passes through.
TEST(Arpeggiator, SwitchingOffLeavesHeldKeysSounding) {
    Rig rig(ArpeggiatorCore::kUp, 1);
    rig.press({60, 64});
    rig.render(1000, 64);
    rig.arp.setActive(false);
    rig.rec.sent.clear();
    rig.render(64, 64);
    ASSERT_GE(rig.rec.sent.size(), 3u);
    EXPECT_EQ(rig.rec.sent[0].status, 0x80); // the sounding arpeggio note ends
    EXPECT_EQ(rig.rec.sent[1].note, 60);
    EXPECT_EQ(rig.rec.sent[2].note, 64);
    EXPECT_EQ(rig.arp.runState(), ArpeggiatorCore::kStopped);
    EXPECT_EQ(rig.arp.stepPosition(), -1);

    rig.rec.sent.clear();
    rig.press({70});
    rig.release({70});
    rig.midi(0xB0, 1, 5);
    ASSERT_EQ(rig.rec.sent.size(), 3u);
    EXPECT_EQ(rig.rec.sent[0].note, 70);
    EXPECT_EQ(rig.rec.sent[1].status, 0x80);
    EXPECT_EQ(rig.rec.sent[2].status, 0xB0);
}

// All notes off empties the list and stops; the step position reads -1 once stopped.
TEST(Arpeggiator, AllNotesOffStops) {
    Rig rig(ArpeggiatorCore::kUp, 1);
    rig.press({60, 64});
    rig.render(2000, 64);
    EXPECT_GE(rig.arp.stepPosition(), 0);
    EXPECT_EQ(rig.arp.takeLampLevel(), 1.0f);
    rig.midi(0xB0, 123, 0);
    rig.render(6000, 64);
    EXPECT_EQ(rig.arp.runState(), ArpeggiatorCore::kStopped);
    EXPECT_EQ(rig.arp.stepPosition(), -1);
    EXPECT_EQ(rig.arp.soundingCount(), 0);
    EXPECT_LT(rig.arp.takeLampLevel(), 1.0f);
}

// Keys released and struck at random while the arpeggio runs, in every mode and with octave
// changes: it never plays a key that is no longer held and never leaves a note hanging.
TEST(Arpeggiator, ShrinkingHeldListNeverPlaysStaleNotes) {
    platform::srand(11);
    uint32_t s = 99;
    auto next = [&s] { return (s = s * 1664525u + 1013904223u) >> 8; };
    for (int mode = 0; mode < ArpeggiatorCore::kModeCount; ++mode) {
        Rig rig(mode, 4);
        for (int step = 0; step < 2000; ++step) {
            for (int k = int(next() % 3); k > 0; --k)
                rig.midi(0x90, uint8_t(40 + next() % 40), 90);
            for (int k = int(next() % 3); k > 0; --k)
                if (rig.arp.heldNotes().count > 0) {
                    const auto& h = rig.arp.heldNotes();
                    rig.midi(0x80, uint8_t(h.entries[next() % uint32_t(h.count)].note()), 0);
                }
            if (step % 50 == 0) {
                rig.rec.octaves = 4;
                rig.arp.setOctaves(1 + int(next() % 4));
            }
            rig.render(1 + long(next() % 4000), 1 + int(next() % 700));
        }
        EXPECT_FALSE(rig.rec.stalePlayed) << "mode " << mode;
        rig.release({});
        rig.midi(0xB0, 123, 0);
        rig.render(20000, 256);
        int balance = 0;
        for (const Sent& e : rig.rec.sent)
            balance += e.status == 0x10 ? 1 : e.status == 0x80 ? -1 : 0;
        EXPECT_EQ(balance, 0) << "mode " << mode;
    }
}

// A tempo of 0 (infinite samples per beat), negative or not a number is ignored: the last valid
// tempo keeps the pace.
TEST(Arpeggiator, InvalidTempoIsIgnored) {
    Rig rig(ArpeggiatorCore::kUp, 1);
    rig.press({60});
    rig.render(5512 * 2, 64);
    for (double bad :
         {std::numeric_limits<double>::infinity(), -22050.0, 0.0, std::numeric_limits<double>::quiet_NaN()})
        rig.render(5512 * 2, 64, bad);
    const auto ons = rig.rec.noteOns();
    ASSERT_EQ(ons.size(), 10u);
    for (size_t i = 1; i < ons.size(); ++i)
        EXPECT_NEAR(double(ons[i].at - ons[i - 1].at), 5512.5, 0.5);
}
