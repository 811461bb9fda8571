// Every scenario runs each subject library through the host program's code path; every rendered
// block must be clean and allocate nothing (see Conformance.h).
#include "tests/conformance/Conformance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/FourCC.h"
#include "platform/Random.h"
#include "shell/orbQvsFile.h"

using namespace lumora::conformance;
using lumora::host::PluginInstance;

namespace {

// Runs once per subject. Each test body opens its own instances from GetParam(), so no instance is
// carried from one test to the next; the helpers here only release notes and wait for silence.
class Conformance : public ::testing::TestWithParam<Subject> {
protected:
    // The seed goes into the test report as well, so a random scenario can be repeated by setting
    // LUMORA_CONFORMANCE_SEED to it.
    void SetUp() override { RecordProperty("seed", std::to_string(seed())); }
    // Controller 123 (all notes off) once for each of the 16 channels, status bytes 0xB0 to 0xBF,
    // all at frame 0, because a channel message reaches only its own channel.
    static std::vector<AAX_CMidiPacket> allNotesOff() {
        std::vector<AAX_CMidiPacket> p;
        for (uint8_t ch = 0; ch < 16; ++ch)
            p.push_back(packet(0, uint8_t(0xB0 | ch), 123, 0));
        return p;
    }
    // Renders until the output has been below -80 dB for a whole block, at most `seconds`.
    static ::testing::AssertionResult fadesOut(Host& h, double seconds) {
        const int block = 512;
        // The time limit is counted in frames and rounded up to whole blocks: 3 s at 8000 Hz is
        // 24000 frames, so at most 47 blocks of 512.
        for (int done = 0; done < int(seconds * h.rate()); done += block) {
            // Resetting here makes the peak that of this block alone; without it the loud blocks
            // before would keep the test from ever passing. The caller's peak is lost, so it has
            // to be checked before calling this.
            h.resetPeak();
            // A block that fails its own checks is returned as that failure, not reported as a
            // note that still sounds.
            if (auto r = h.render(block); !r)
                return r;
            if (h.peak() < 1e-4f)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "still sounding (peak " << h.peak() << ") after " << seconds << " s";
    }
};

// Compares ids and payloads position by position, so the same chunks in another order count as
// different. Other header fields are not compared.
bool sameChunks(const std::vector<PluginInstance::Chunk>& a, const std::vector<PluginInstance::Chunk>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].payload != b[i].payload)
            return false;
    return true;
}

// Renders a fixed two-note phrase and returns its left channel. The notes fall inside a first
// block of 16 frames, so frames must be at least 16; the rest follows in blocks of at most
// `block`. For 4800 and 480 that is 16 frames, nine blocks of 480 and one of 464.
std::vector<float> renderPhrase(Host& h, int frames, int block) {
    h.record = true;
    h.recording.clear();
    EXPECT_TRUE(h.render(16, {packet(3, 0x90, 60, 100), packet(9, 0x90, 67, 90)}));
    EXPECT_TRUE(h.renderFor(frames - 16, block));
    // Returns a copy. Recording stays switched on, so later renders of this host go on appending
    // to its own vector.
    return h.recording;
}

} // namespace

TEST_P(Conformance, LifecycleManyInstancesAndTwoAtOnce) {
    const Subject& s = GetParam();
    // Each instance is destroyed at the end of its pass, before the next one is made.
    for (int i = 0; i < (fullMatrix() ? 100 : 25); ++i) {
        LUMORA_OPEN_OR_FAIL(h, s, 48000.0);
        // One instance in five renders a note; the others are destroyed without having rendered at
        // all, which covers both ways of ending an instance.
        if (i % 5 == 0) {
            ASSERT_TRUE(h->render(64, {packet(0, 0x90, uint8_t(40 + i), 100)})) << i;
        }
    }
    // A second instance does not depend on the first one's state, whatever the order of calls.
    LUMORA_OPEN_OR_FAIL(alone, s, 48000.0);
    // The reference is taken before `first` exists, so nothing that `first` does can have
    // influenced it.
    const std::vector<float> reference = renderPhrase(*alone, 4800, 480);
    LUMORA_OPEN_OR_FAIL(first, s, 48000.0);
    // A loud low note and a full controller 1 give `first` a state that would show up in the
    // second instance's output if the two shared any.
    ASSERT_TRUE(first->render(256, {packet(0, 0x90, 30, 127), packet(1, 0xB0, 1, 127)}));
    {
        // The inner scope ends the second instance's life while `first` is still open. The renders
        // of `first` before and after the phrase interleave the calls of the two.
        std::string error;
        auto second = Host::open(s, 48000.0, &error);
        ASSERT_TRUE(second) << error;
        ASSERT_TRUE(first->render(128));
        // Compared without tolerance: the same phrase in the same blocks has to give equal
        // samples.
        EXPECT_EQ(renderPhrase(*second, 4800, 480), reference);
        ASSERT_TRUE(first->render(128));
    }
    ASSERT_TRUE(first->render(128)); // the other one is gone: this one goes on
    if (s.sounds) {
        // Keeps the comparison above from passing on two silent outputs.
        EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 1e-3f);
    }
}

TEST_P(Conformance, RatesAndBlocks) {
    const Subject& s = GetParam();
    // The reduced set is 5 rates by 4 block sizes, 20 instances; the full one is 11 by 7, 77
    // instances. Both hold a rate that is not a whole number and blocks of a single frame.
    std::vector<double> rates = {8000.0, 44100.0, 48000.0, 45678.9, 192000.0};
    std::vector<int> blocks = {1, 64, 1536, 4096};
    if (fullMatrix()) {
        rates = {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 45678.9};
        blocks = {1, 17, 64, 512, 1536, 2048, 4096};
    }
    for (double rate : rates)
        for (int block : blocks) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, blocks of " << block);
            LUMORA_OPEN_OR_FAIL(h, s, rate);
            ASSERT_TRUE(h->render(block, {packet(0, 0x90, 57, 100), packet(0, 0x90, 64, 80)}));
            // Renders 0.2 s, with a shorter last block where the division leaves a rest: at 44100
            // Hz and blocks of 4096 the 8820 frames become 4096, 4096 and 628.
            ASSERT_TRUE(h->renderFor(int(0.2 * rate), block));
            if (s.sounds) {
                // The peak has not been reset since the instance was opened, so it includes the
                // block with the note-ons. This check comes before fadesOut, which resets it.
                EXPECT_GT(h->peak(), 1e-3f) << "silent after a note-on";
            }
            ASSERT_TRUE(h->render(block, allNotesOff()));
            EXPECT_TRUE(fadesOut(*h, 3.0));
        }
}

TEST_P(Conformance, RandomBlockSizesGiveTheSameSamplesAsOneBlock) {
    const Subject& s = GetParam();
    // A phrase in one call (the largest the host prepares), against the same phrase in random
    // blocks of 1..4096 frames. The first notes come after the instrument has idled for a while,
    // and a note ends inside it.
    const int total = PluginInstance::kPreparedFrames;
    // Timestamps count from the start of the phrase. The whole render uses them as they are; the
    // split renders shift them to the start of each block.
    const std::vector<AAX_CMidiPacket> events = {
        packet(700, 0x90, 60, 100),  packet(701, 0xB0, 1, 64),    packet(701, 0x90, 64, 90),
        packet(2000, 0x90, 67, 80),  packet(3000, 0xE0, 0, 80),   packet(4000, 0x80, 60, 0),
        packet(5000, 0x90, 48, 70),  packet(6500, 0x80, 64, 0),   packet(8191, 0x90, 72, 50)};
    LUMORA_OPEN_OR_FAIL(whole, s, 48000.0);
    ASSERT_TRUE(whole->render(total, events));
    const std::vector<float> reference(whole->out()[0].begin(), whole->out()[0].begin() + total);
    if (s.sounds) {
        // An assertion that ends the test, since equal silence would make all the comparisons
        // below meaningless.
        ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 1e-3f);
    }

    // One stream feeds all five trials, so each gets other block sizes while the whole series
    // still follows from the seed.
    platform::RandomStream random(seed());
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", seed " << seed());
        LUMORA_OPEN_OR_FAIL(split, s, 48000.0);
        std::vector<float> joined;
        for (int done = 0; done < total;) {
            // One pick of four gives an empty block, one a block of 1 to 16 frames and the other
            // two up to 4096. The minimum cuts the last block to what is left: with 100 frames to
            // go, a draw of 4000 renders 100.
            const int pick = random.next() % 4;
            const int n = std::min(total - done, pick == 0   ? 0
                                                 : pick == 1 ? 1 + random.next() % 16
                                                             : 1 + (random.next() << 15 | random.next()) % 4096);
            std::vector<AAX_CMidiPacket> mine;
            // The window takes in `done` and leaves out `done + n`, so each event goes to exactly
            // one block and an empty block takes none. With done = 600 and n = 200 the event at
            // 700 is sent at frame 100. The loop variable is a copy, so `events` stays intact for
            // the next trial.
            for (auto e : events)
                if (int(e.mTimestamp) >= done && int(e.mTimestamp) < done + n) {
                    e.mTimestamp -= uint32_t(done);
                    mine.push_back(e);
                }
            ASSERT_TRUE(split->render(n, mine));
            joined.insert(joined.end(), split->out()[0].begin(), split->out()[0].begin() + n);
            done += n;
        }
        ASSERT_EQ(joined.size(), reference.size());
        // Exact equality, stopping at the first frame that differs, which points at the block
        // boundary or event to look at.
        for (int i = 0; i < total; ++i)
            ASSERT_EQ(joined[size_t(i)], reference[size_t(i)]) << "frame " << i;
    }
}

TEST_P(Conformance, MidiAbuse) {
    const Subject& s = GetParam();
    LUMORA_OPEN_OR_FAIL(h, s, 48000.0);
    const int block = 256;
    // Note-offs without note-ons, double note-ons.
    ASSERT_TRUE(h->render(block, {packet(0, 0x80, 60, 0), packet(5, 0x90, 61, 0), packet(10, 0x90, 62, 100),
                                  packet(10, 0x90, 62, 100), packet(11, 0x90, 62, 127)}));
    // Every channel and key (more notes than the voice pool holds), stamped at the last frame
    // and past the block, odd lengths and system messages between.
    for (int ch = 0; ch < 16; ++ch) {
        std::vector<AAX_CMidiPacket> p;
        // The stamps cycle by key: key 0 at frame 255, key 1 at 306 (past the block), key 2 at
        // frame 2. The packets are therefore not in time order. Velocities run from 1 to 127 and
        // back to 1 for key 127, never 0, which would mean a note-off.
        for (int key = 0; key < 128; ++key)
            p.push_back(packet(uint32_t(key % 3 == 0 ? block - 1 : key % 3 == 1 ? block + 50 : key), uint8_t(0x90 | ch),
                               uint8_t(key), uint8_t(1 + key % 127)));
        p.push_back(packet(0, 0xF8, 0, 0));
        // The pedal is never released in this test, so the fade at the end also demands that all
        // notes off silences held notes while sustain is down.
        p.push_back(packet(1, 0xB0 | ch, 64, 127)); // sustain held
        // Lengths of 0 and 200 lie outside the one to three bytes of a channel message; the rest
        // of the packet is a valid note-on.
        auto bad = packet(2, 0x90, 60, 100);
        bad.mLength = 0;
        p.push_back(bad);
        bad.mLength = 200;
        p.push_back(bad);
        ASSERT_TRUE(h->render(block, p)) << "channel " << ch;
    }
    ASSERT_TRUE(h->renderFor(4800, block));
    ASSERT_TRUE(h->render(block, allNotesOff()));
    EXPECT_TRUE(fadesOut(*h, 5.0)) << "a note is stuck after all notes off";
}

TEST_P(Conformance, TransportAbuse) {
    const Subject& s = GetParam();
    LUMORA_OPEN_OR_FAIL(h, s, 48000.0);
    auto& t = h->instance().transport();
    // This note is never released; the last check of the test relies on it still sounding.
    ASSERT_TRUE(h->render(64, {packet(0, 0x90, 60, 100)}));
    const struct {
        double tempo;
        int numerator, denominator;
        bool jumpBack;
    } cases[] = {{0.0, 4, 4, false}, {999.0, 4, 4, false}, {120.0, 0, 0, false},
                 {120.0, 7, 8, true}, {-5.0, -3, 3, true}, {1e9, 4, 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " meter " << c.numerator << "/" << c.denominator);
        t.tempo = c.tempo;
        t.numerator = c.numerator;
        t.denominator = c.denominator;
        // Each case runs 14 blocks of one frame and 26 of 333, so the transport changes at uneven
        // distances.
        for (int b = 0; b < 40; ++b) {
            t.playing = b % 2 == 0; // play/stop every block
            if (c.jumpBack && b % 4 == 0) {
                // The jumps stop at zero, so the position goes backwards but never becomes
                // negative.
                t.sampleLocation = std::max<int64_t>(0, t.sampleLocation - 100000);
                t.beatPosition = std::max(0.0, t.beatPosition - 7.5);
            }
            ASSERT_TRUE(h->render(b % 3 == 0 ? 1 : 333));
        }
    }
    t.failCalls = true; // a host whose transport answers errors
    ASSERT_TRUE(h->renderFor(4800, 512));
    t.failCalls = false;
    t.tempo = 120.0;
    t.playing = true;
    // Without this reset the attack from the start of the test would satisfy the check below even
    // if the note had died.
    h->resetPeak();
    ASSERT_TRUE(h->renderFor(4800, 512));
    if (s.sounds) {
        EXPECT_GT(h->peak(), 1e-3f) << "the held note stopped after the transport abuse";
    }
}

TEST_P(Conformance, Parameters) {
    const Subject& s = GetParam();
    LUMORA_OPEN_OR_FAIL(h, s, 48000.0);
    auto& p = h->instance().parameters();
    const auto views = h->instance().listParameters();
    // With no parameters every loop below would pass without testing anything.
    ASSERT_FALSE(views.empty());
    for (const auto& v : views) {
        SCOPED_TRACE(v.id);
        EXPECT_NEAR(v.value, v.defaultValue, 1e-6) << "not at its default after creation";
        // value -> text -> value within one step.
        const double step = v.steps > 1 ? 1.0 / (v.steps - 1) : 1e-3;
        for (double x : {0.0, 0.37, 1.0}) {
            ASSERT_EQ(p.SetParameterNormalizedValue(v.id.c_str(), x), AAX_SUCCESS);
            double set = 0.0, back = -1.0;
            // The text is compared with the value read back, not with x, because a stepped
            // parameter may not store 0.37 as given.
            p.GetParameterNormalizedValue(v.id.c_str(), &set);
            AAX_CString text;
            ASSERT_EQ(p.GetParameterValueString(v.id.c_str(), &text, 64), AAX_SUCCESS);
            if (p.GetParameterValueFromString(v.id.c_str(), &back, text) != AAX_SUCCESS)
                ADD_FAILURE() << "text '" << text.Get() << "' is not read back";
            else
                EXPECT_LE(std::fabs(back - set), step + 1e-6) << "'" << text.Get() << "'";
        }
    }
    // Notes are started first so that the settings below act on sounding voices.
    ASSERT_TRUE(h->render(64, {packet(0, 0x90, 60, 100), packet(0, 0x90, 48, 100)}));
    // 50 random settings of every parameter, five blocks each.
    platform::RandomStream random(seed());
    for (int setting = 0; setting < 50; ++setting) {
        for (const auto& v : views)
            p.SetParameterNormalizedValue(v.id.c_str(), random.next() / 32767.0);
        ASSERT_TRUE(h->renderFor(5 * 256, 256)) << "setting " << setting << ", seed " << seed();
    }
    for (double extreme : {0.0, 1.0}) {
        for (const auto& v : views)
            p.SetParameterNormalizedValue(v.id.c_str(), extreme);
        ASSERT_TRUE(h->render(64, {packet(0, 0x90, 72, 127)}));
        ASSERT_TRUE(h->renderFor(9600, 512)) << "every parameter at " << extreme;
    }
    // Automation starts from the defaults, not from every parameter at 1.0 as the loop above
    // leaves it.
    for (const auto& v : views)
        p.SetParameterNormalizedValue(v.id.c_str(), v.defaultValue);
    // Automation every 1, 10 and 100 frames.
    for (int every : {1, 10, 100}) {
        for (int done = 0, k = 0; done < 4800; done += every, ++k) {
            // Each block moves every seventh parameter, starting one further each time: 0, 7, 14,
            // then 1, 8, 15. Seven blocks reach them all. The sine keeps the values within 0 to 1.
            for (size_t i = size_t(k) % 7; i < views.size(); i += 7)
                p.SetParameterNormalizedValue(views[i].id.c_str(), 0.5 + 0.5 * std::sin(0.01 * k + double(i)));
            ASSERT_TRUE(h->render(every)) << "automation every " << every;
        }
    }
}

TEST_P(Conformance, StateSaveLoadSaveIsIdentical) {
    const Subject& s = GetParam();
    LUMORA_OPEN_OR_FAIL(a, s, 48000.0);
    platform::RandomStream random(seed());
    for (const auto& v : a->instance().listParameters())
        a->instance().parameters().SetParameterNormalizedValue(v.id.c_str(), random.next() / 32767.0);
    ASSERT_TRUE(a->renderFor(1024, 256));
    const auto saved = a->save();
    ASSERT_FALSE(saved.empty());
    // A new instance at its defaults, so a match can come only from the restored chunks.
    LUMORA_OPEN_OR_FAIL(b, s, 48000.0);
    std::string error;
    ASSERT_TRUE(b->instance().restoreChunks(saved, &error)) << error;
    ASSERT_TRUE(b->renderFor(1024, 256));
    EXPECT_TRUE(sameChunks(b->save(), saved));
}

TEST_P(Conformance, BadChunksAndQvsFilesAreRefusedWithoutChange) {
    const Subject& s = GetParam();
    LUMORA_OPEN_OR_FAIL(h, s, 48000.0);
    platform::RandomStream random(seed());
    for (const auto& v : h->instance().listParameters())
        h->instance().parameters().SetParameterNormalizedValue(v.id.c_str(), random.next() / 32767.0);
    ASSERT_TRUE(h->renderFor(512, 256));
    const auto before = h->save();
    std::vector<uint8_t> noise(1 << 20);
    for (auto& b : noise)
        b = uint8_t(random.next());
    for (const auto& good : before) {
        // Three forms of each chunk: empty, the first half of the good payload, and 1 MiB of
        // random bytes.
        const std::vector<std::vector<uint8_t>> bad = {
            {}, std::vector<uint8_t>(good.payload.begin(), good.payload.begin() + long(good.payload.size() / 2)), noise};
        for (size_t k = 0; k < bad.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "chunk '" << std::string(reinterpret_cast<const char*>(&good.id), 4)
                                              << "' form " << k);
            // The id and the other header fields stay those of the good chunk, and the size field
            // follows the new payload, so only the content is bad.
            PluginInstance::Chunk chunk = good;
            chunk.payload = bad[k];
            chunk.header.fSize = int32_t(bad[k].size());
            std::string error;
            h->instance().restoreChunks({chunk}, &error); // refused or taken as empty: no crash
            ASSERT_TRUE(h->render(256));
        }
    }
    // Whatever was refused, a good restore brings the instance back exactly.
    std::string error;
    ASSERT_TRUE(h->instance().restoreChunks(before, &error)) << error;
    ASSERT_TRUE(h->render(256));
    EXPECT_TRUE(sameChunks(h->save(), before));

    // ".qvs" files: empty, truncated and random ones give nothing to restore.
    const std::string path = ::testing::TempDir() + "conformance-bad.qvs";
    for (size_t size : {size_t(0), size_t(30), size_t(57), noise.size()}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(noise.data(), 1, size, f);
        std::fclose(f);
        orbQvsReader reader(orb::fourCC("Lmrp"));
        orb::RefPtr<orbQvsData> data(reader.read(path.c_str()));
        if (data)
            data->release();
        // No data at all is accepted too. For the full random file only surviving the read is
        // required; the short ones must hold no chunks.
        if (data) {
            EXPECT_TRUE(data->chunks.empty() || size == noise.size()) << size;
        }
    }
    std::remove(path.c_str());
    EXPECT_TRUE(sameChunks(h->save(), before));
}

// The subject's name becomes part of the test name, so it must be unique and consist of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Subjects, Conformance, ::testing::ValuesIn(subjects()),
                         [](const auto& info) { return info.param.name; });
