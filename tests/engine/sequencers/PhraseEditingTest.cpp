// The phrase editing operations where order decides: the exchange sort, overlaps, triads, the
// four-bar copy and quantise; and the MIDI exchange: export read back by midicsv, export and
// import with exchange records, the import's loop rule, and the pianobooster course files as
// python3-mido merges them.
#include "engine/sequencers/PhraseEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/MidiFile.h"
#include "tests/engine/sequencers/MidiCsv.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"

using namespace Orb::Zx;
namespace PE = Orb::Zx::PhraseEditing;
using seqtest::run;
using seqtest::tempFile;

namespace {

std::unique_ptr<PhraseRecord> record(std::initializer_list<seqtest::Ev> events, float loopStart = 0.0f,
                                     float loopEnd = 8.0f) {
    auto r = std::make_unique<PhraseRecord>();
    const auto bytes = seqtest::phraseBytes(events, loopStart, loopEnd);
    r->eventCount = 0;
    std::memcpy(static_cast<void*>(r.get()), bytes.data(), bytes.size());
    return r;
}

std::unique_ptr<PhraseRecord> phraseOne() {
    auto r = record({});
    r->eventCount = 8;
    for (int i = 0; i < 8; ++i)
        r->events[i] = PhraseEvent{float(i), 2.0f, 3 * i, 0.7f};
    return r;
}

struct Exporter {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65504 + MidiFileWriter::kSlack);
    MidiFileWriter writer;
    std::vector<uint8_t> save(const PhraseRecord& r, double bpm = 120.0) {
        writer = MidiFileWriter{};
        writer.buffer = buffer.data();
        writer.limit = 65504;
        int length = 0;
        const uint8_t* bytes = PE::exportMidi(r, bpm, writer, &length);
        return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{};
    }
};

bool import(const std::vector<uint8_t>& file, PhraseRecord& out, const PE::ExchangeEvent* records = nullptr,
            int count = 0) {
    MidiFileReader reader;
    if (!reader.parse(file.data(), int32_t(file.size())))
        return false;
    reader.mergeTracks();
    return PE::importMidi(reader, 0.25f, records, count, out);
}

} // namespace

TEST(PhraseEditing, ExchangeSortReversesEqualStartsPassedByAnEarlierOne) {
    auto r = record({{1, 1, 10}, {1, 1, 20}, {0, 1, 30}});
    const int tracked = PE::sortEvents(*r, 0);
    EXPECT_EQ(r->events[0].note, 30);
    EXPECT_EQ(r->events[1].note, 20);
    EXPECT_EQ(r->events[2].note, 10);
    EXPECT_EQ(tracked, 2); // the tracked event followed its swaps
}

TEST(PhraseEditing, OverlapsOfOneNote) {
    // A new (tracked) event inside a longer one of the same note shortens the older one.
    auto a = record({{0, 4, 12}, {1.5f, 0.25f, 12}, {2, 1, 13}});
    EXPECT_EQ(PE::resolveOverlaps(*a, 1), 1);
    ASSERT_EQ(a->eventCount, 3);
    EXPECT_FLOAT_EQ(a->events[0].length, 1.5f);
    // Two starts 0.00005 apart: the later, unprotected, goes.
    auto b = record({{1, 0.5f, 7}, {1.00005f, 0.5f, 7, 0.3f}});
    PE::resolveOverlaps(*b, -1);
    ASSERT_EQ(b->eventCount, 1);
    EXPECT_FLOAT_EQ(b->events[0].level, 0.7f);
    // A protected event on the same start as another removes the other one; ends stop at 16.
    auto c = record({{3, 1, 5}, {3, 0.5f, 5, 0.2f, PhraseEvent::kRecording}, {15, 4, 6}}, 0, 16);
    EXPECT_EQ(PE::resolveOverlaps(*c, -1), -1);
    ASSERT_EQ(c->eventCount, 2);
    EXPECT_FLOAT_EQ(c->events[0].level, 0.2f);
    EXPECT_FLOAT_EQ(c->events[1].length, 1.0f);
    EXPECT_EQ(c->events[0].flags, PhraseEvent::kRecording); // only the unsorted mark is cleared
}

// The recording's linear form: only the pairs of the tracked event, with the same outcome as the
// full resolve for a record that was resolved before the event came.
TEST(PhraseEditing, OverlapsAroundOneEventMatchTheFullResolve) {
    const uint32_t rec = PhraseEvent::kRecording;
    auto make = [&] {
        return record({{0, 4, 12}, {1, 0.5f, 13}, {2.5f, 0.25f, 12}, {2, 2, 12, 0.4f, rec}, {3, 0.5f, 12, 0.5f, rec},
                       {6, 1, 12}});
    };
    auto full = make(), around = make();
    const int a = PE::resolveOverlaps(*full, 3);
    const int b = PE::resolveOverlapsAround(*around, 3);
    ASSERT_EQ(full->eventCount, around->eventCount);
    EXPECT_EQ(a, b);
    for (int i = 0; i < full->eventCount; ++i) {
        EXPECT_FLOAT_EQ(full->events[i].start, around->events[i].start) << i;
        EXPECT_FLOAT_EQ(full->events[i].length, around->events[i].length) << i;
    }
    EXPECT_EQ(around->eventCount, 5); // 2.5 went; 3 is protected (being recorded) and stays
    EXPECT_FLOAT_EQ(around->events[0].length, 2.0f);
    // Placing an appended event: after the equal starts, before the later ones.
    auto r = record({{0, 1, 1}, {1, 1, 2}, {1, 1, 3}, {2, 1, 4}, {1, 1, 5}});
    EXPECT_EQ(PE::placeSorted(*r, 4), 3);
    EXPECT_EQ(r->events[3].note, 5);
    EXPECT_EQ(r->events[4].note, 4);
}

TEST(PhraseEditing, TriadsMoveToTheNearestChordTone) {
    auto r = record({{0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 6}, {5, 1, 10}, {6, 1, 79}});
    PE::transposeToTriad(*r, false);
    const int major[7] = {0, 0, 0, 4, 7, 12, 79}; // 79 = 7 + 72: a fifth already
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(r->events[i].note, major[i]) << i;
    auto m = record({{0, 1, 0}, {1, 1, 4}, {2, 1, 5}});
    PE::transposeToTriad(*m, true);
    EXPECT_EQ(m->events[1].note, 3);
    EXPECT_EQ(m->events[2].note, 3);
}

TEST(PhraseEditing, FourBarCopy) {
    struct Case {
        float loopStart, loopEnd;
        int copies;   // per event
        float second; // start of the first event's first copy
    } cases[] = {{0, 3, 8, 2}, {2, 4, 8, 2}, {0, 1, 16, 1}, {0, 4, 4, 4}, {0, 6, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopEnd);
        auto r = record({{c.loopStart, 0.25f, 10}, {c.loopEnd + 1, 0.25f, 11}}, c.loopStart, c.loopEnd);
        ASSERT_TRUE(PE::copyTo4Bars(*r));
        EXPECT_EQ(r->eventCount, c.copies); // the event outside the loop is gone
        EXPECT_FLOAT_EQ(r->events[0].start, 0.0f);
        EXPECT_FLOAT_EQ(r->events[1].start, c.second);
        EXPECT_FLOAT_EQ(r->loopStart, 0.0f);
        EXPECT_FLOAT_EQ(r->loopEnd, 16.0f);
    }
    // 65 events in a 1-beat loop would need 1040: refused, unchanged.
    auto full = record({}, 0, 1);
    for (int i = 0; i < 65; ++i)
        PE::appendEvent(*full, float(i) / 65.0f, i % 80, 1, 0.01f);
    EXPECT_FALSE(PE::copyTo4Bars(*full));
    EXPECT_EQ(full->eventCount, 65);
}

TEST(PhraseEditing, QuantizeStartsAndEnds) {
    auto r = record({{0.13f, 0.4f, 1}, {0.2f, 0.02f, 2}});
    PE::quantize(*r, 0.25f);
    EXPECT_FLOAT_EQ(r->events[0].start, 0.25f);
    EXPECT_FLOAT_EQ(r->events[0].length, 0.25f);
    EXPECT_FLOAT_EQ(r->events[1].start, 0.25f);
    EXPECT_FLOAT_EQ(r->events[1].length, 0.0f);
}

TEST(PhraseEditing, OctaveShiftKeepsNotesInRange) {
    auto r = record({{0, 1, 5}, {1, 1, 70}});
    PE::shiftOctave(*r, false);
    EXPECT_EQ(r->events[0].note, 17);
    EXPECT_EQ(r->events[1].note, 70);
    PE::shiftOctave(*r, true);
    PE::shiftOctave(*r, true);
    EXPECT_EQ(r->events[0].note, 5);
    EXPECT_EQ(r->events[1].note, 46);
}

// Phrase 1 as created, exported and read back by midicsv.
TEST(PhraseExchange, ExportReadBackByMidicsv) {
    if (!std::filesystem::exists("/usr/bin/midicsv"))
        GTEST_SKIP() << "midicsv is not installed (scripts/install-deps.sh)";
    Exporter e;
    const auto file = e.save(*phraseOne());
    ASSERT_FALSE(file.empty());
    const std::string csv = run("/usr/bin/midicsv " + tempFile("phrase1.mid", file.data(), int(file.size())));
    EXPECT_NE(csv.find("0, 0, Header, 1, 2, 480"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 0, Tempo, 500000"), std::string::npos);
    EXPECT_NE(csv.find("2, 0, Title_t, \"PhraseSequencer exported MIDI\""), std::string::npos);
    EXPECT_NE(csv.find("2, 0, Note_on_c, 0, 48, 88"), std::string::npos);
    EXPECT_NE(csv.find("2, 480, Note_on_c, 0, 51, 88"), std::string::npos);
    const size_t off48 = csv.find("2, 960, Note_off_c, 0, 48, 0"), on54 = csv.find("2, 960, Note_on_c, 0, 54, 88");
    ASSERT_NE(off48, std::string::npos);
    ASSERT_NE(on54, std::string::npos);
    EXPECT_LT(off48, on54);
    EXPECT_NE(csv.find("2, 4320, Note_off_c, 0, 69, 0"), std::string::npos);
    EXPECT_NE(csv.find("2, 4320, End_track"), std::string::npos);
}

TEST(PhraseExchange, ExportThenImportWithExchangeRecordsKeepsTheEvents) {
    auto r = phraseOne();
    r->events[1].level = 0.0f; // a silent event survives as the quietest note
    for (int i = 0; i < 8; ++i) {
        r->events[i].pan = 0.1f * float(i);
        r->events[i].cutoff = 1.0f - 0.05f * float(i);
        r->events[i].decay = 0.3f + 0.01f * float(i);
    }
    Exporter e;
    const auto file = e.save(*r);
    PE::ExchangeEvent records[PhraseRecord::kMaxEvents];
    const int count = PE::buildExchangeEvents(*r, 0.25f, records);
    ASSERT_EQ(count, 8);
    PhraseRecord back;
    ASSERT_TRUE(import(file, back, records, count));
    ASSERT_EQ(back.eventCount, 8);
    EXPECT_FLOAT_EQ(back.loopStart, 0.0f);
    EXPECT_FLOAT_EQ(back.loopEnd, 12.0f); // the last note ends at 9
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const PhraseEvent &a = r->events[i], &b = back.events[i];
        EXPECT_FLOAT_EQ(b.start, a.start);
        EXPECT_EQ(b.note, a.note);
        EXPECT_FLOAT_EQ(b.length, a.length);
        EXPECT_FLOAT_EQ(b.pan, a.pan);
        EXPECT_FLOAT_EQ(b.cutoff, a.cutoff);
        EXPECT_FLOAT_EQ(b.decay, a.decay);
        EXPECT_FLOAT_EQ(b.level, i == 1 ? 1.0f / 127.0f : std::trunc(a.level * 127.0f) / 127.0f);
    }
    // Without records (or with a count that does not match) the sound settings are the defaults.
    PhraseRecord plain;
    ASSERT_TRUE(import(file, plain, records, 7));
    EXPECT_FLOAT_EQ(plain.events[3].pan, 0.5f);
    EXPECT_FLOAT_EQ(plain.events[3].cutoff, 1.0f);
}

TEST(PhraseExchange, ImportLoopFollowsTheLastNote) {
    struct Case {
        float start, length, loopEnd;
    } cases[] = {{4.0f, 0.6f, 8.0f}, {4.0f, 0.4f, 4.0f}, {0.0f, 0.2f, 1.0f}, {12.0f, 3.9f, 16.0f},
                 {12.0f, 8.0f, 12.0f}}; // a note-off past 16 beats does not count
    Exporter e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + c.length);
        auto r = record({{c.start, c.length, 12}, {0, 0.1f, 3}}, 0, 16);
        PE::sortEvents(*r, -1);
        PhraseRecord back;
        ASSERT_TRUE(import(e.save(*r), back));
        EXPECT_FLOAT_EQ(back.loopEnd, c.loopEnd);
    }
}

TEST(PhraseExchange, ImportRefusesFilesWithoutNotes) {
    PhraseRecord untouched;
    untouched.eventCount = 3;
    const std::vector<uint8_t> garbage = {'M', 'T', 'h', 'd', 0, 0};
    EXPECT_FALSE(import(garbage, untouched));
    Exporter e;
    auto silent = record({{0, 1, 12, 0.7f, PhraseEvent::kMuted}});
    EXPECT_TRUE(e.save(*silent).empty()); // nothing to write: no file
    EXPECT_EQ(untouched.eventCount, 3);
}

// Every course file of pianobooster (format 1, several tracks, division 192, longer than 16
// beats) gives the note-ons before 16 beats that python3-mido's merge gives, in its order.
TEST(PhraseExchange, ImportsCourseFilesAsMidoMergesThem) {
    const std::filesystem::path courses = "/usr/share/doc/pianobooster/courses";
    if (!std::filesystem::exists(courses) || !std::filesystem::exists("/usr/bin/python3") ||
        run("/usr/bin/python3 -c 'import mido; print(1)'").empty())
        GTEST_SKIP() << "pianobooster or python3-mido is not installed (scripts/install-deps.sh)";
    const std::string script = R"(
import mido, sys
f = mido.MidiFile(sys.argv[1])
t = 0
loop = None
notes = []
for m in mido.merge_tracks(f.tracks):
    t += m.time
    if m.type == 'note_on' and m.velocity > 0:
        notes.append((t / f.ticks_per_beat, m.note, m.velocity))
print(f.type, len(f.tracks), f.ticks_per_beat)
for n in notes:
    print('%.6f %d %d' % n)
)";
    const std::string scriptPath = (std::filesystem::temp_directory_path() / "mido_merge.py").string();
    std::ofstream(scriptPath) << script;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(courses)) {
        if (entry.path().extension() != ".mid")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::istringstream mido(run("/usr/bin/python3 " + scriptPath + " '" + entry.path().string() + "'"));
        int format = 0, tracks = 0, division = 0;
        mido >> format >> tracks >> division;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PhraseRecord r;
        if (!import(file, r))
            continue; // no note from C3 up before the loop end
        ++files;
        EXPECT_LE(r.loopEnd, 16.0f);
        EXPECT_LE(r.eventCount, PhraseRecord::kMaxEvents);
        int i = 0;
        double time;
        int note, velocity;
        while (mido >> time >> note >> velocity) {
            if (time >= r.loopEnd || note < 48 || i >= PhraseRecord::kMaxEvents)
                continue;
            ASSERT_LT(i, r.eventCount);
            EXPECT_NEAR(r.events[i].start, time, 1e-4) << i;
            // Overlaps were not resolved here, so the order is the merge's own.
            EXPECT_EQ(r.events[i].note + 48, note) << i;
            EXPECT_FLOAT_EQ(r.events[i].level, float(velocity) / 127.0f);
            ++i;
        }
        EXPECT_EQ(i, r.eventCount);
        EXPECT_EQ(format, 1);
    }
    EXPECT_GT(files, 5);
}
