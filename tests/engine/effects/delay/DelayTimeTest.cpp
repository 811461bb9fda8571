// The delay-time display types, the note lists, the ratio split and the halving that fits a
// synced length into a line.
#include "engine/effects/delay/Delay.h"
#include "engine/effects/delay/DelayTime.h"
#include "engine/effects/delay/DiffusorDelayMKII.h"
#include "engine/effects/delay/FilterTapDelay.h"
#include "engine/effects/delay/FinalDelay.h"
#include "engine/effects/delay/LumoraDelay.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Orb::Zx;

namespace {

// Owns copies of both strings, so two displays can be held and compared after the buffers they
// were written into are gone.
struct Shown {
    std::string text, unit;
};
// Asks through the base type, so one helper serves delay-time types, note lists and the types a
// module hands out. Text and unit are separate calls for the same x, because both can switch with
// the value, as from "ms" to "s".
Shown show(const kxParameterType& type, float x) {
    char text[kxParameterTextSize], unit[kxParameterTextSize];
    type.toText(text, sizeof text, x);
    type.getUnit(unit, sizeof unit, x);
    return {text, unit};
}

} // namespace

TEST(DelayTime, TypesShowMillisecondsSecondsAndNoteCounts) {
    const kxParameterTypeDelayTime delayTime;
    const ParameterInfoDelayTime halfTime;
    const kxParameterTypeFbkDel fbkDel;
    // Inverts the plain law (1 + 3999 x^2) ms. The same law gives 1000.75 ms at x = 0.5, which is
    // why that case already reads "1.00" s, while 999.4 ms must still round down to "999" ms.
    const float x999 = std::sqrt((999.4f - 1.0f) / 3999.0f); // a plain 999.4 ms
    struct Case {
        // A reference, since a copy into the base type would slice off the override under test;
        // the three type objects above must outlive the table.
        const kxParameterType& type;
        float x;
        const char* text;
        const char* unit;
    } cases[] = {
        {delayTime, 0.0f, "1", "ms"},      {delayTime, 0.5f, "1.00", "s"},  {delayTime, 1.0f, "4.00", "s"},
        {delayTime, x999, "999", "ms"},    {halfTime, 0.0f, "1", "ms"},     {halfTime, 0.5f, "500", "ms"},
        {halfTime, 1.0f, "2.00", "s"},     {fbkDel, 0.995f, "Linked", ""},  {fbkDel, 0.0f, "50.0", "ms"},
    };
    for (const Case& c : cases) {
        const Shown s = show(c.type, c.x);
        EXPECT_EQ(s.text, c.text) << c.x;
        EXPECT_EQ(s.unit, c.unit) << c.x;
    }
    // 0.99 is still a time, not "Linked".
    EXPECT_NE(show(fbkDel, 0.99f).text, "Linked");
}

// The master's squared law applies only when free: at 0.5 it shows 0.5 x 16 = 8 sixteenths synced,
// but 0.25 x 4 s = 1 s free. The tap is linear over the master's current time, so at 0.25 it shows
// a quarter of that: 2 sixteenths or 250 ms.
TEST(DelayTime, MultiTapTimesFollowTheirMasterAndSync) {
    kxParameterTypeDelay master, tap;
    const float m = 0.5f;
    master.squared = true;
    // Free comes last on purpose: the fromText checks after the loop use the master as this pass
    // leaves it, unsynced with a maximum of 4 s.
    for (bool synced : {true, false}) {
        master.synced = tap.synced = synced;
        master.max = synced ? 16.0f : 4.0f;
        tap.max = synced ? 16.0f * m : 4.0f * m * m;
        const Shown ms = show(master, m), ts = show(tap, 0.25f);
        EXPECT_EQ(ms.text, synced ? "8.00" : "1.00");
        EXPECT_EQ(ms.unit, synced ? "/16th" : "s");
        EXPECT_EQ(ts.text, synced ? "2.00" : "250");
        EXPECT_EQ(ts.unit, synced ? "/16th" : "ms");
    }
    // Typing 500 into a free master of 4 s: 500 ms, x = sqrt(0.125).
    EXPECT_NEAR(master.fromText("500", 0.5f), std::sqrt(0.125f), 1e-6f);
    // A negative time ends at 0 and does not reach the square root as a negative number, which
    // would give NaN.
    EXPECT_EQ(master.fromText("-3", 0.5f), 0.0f);
    EXPECT_EQ(master.fromText("junk", 0.5f), 0.5f); // nothing read: the value stays
}

// Lengths are in quarter-note beats: a dotted quarter is 1.5 and a half-note triplet is 2 x 2/3 =
// 4/3. The same x picks a different item in each list, so a stored value has meaning only together
// with its list.
TEST(DelayTime, NoteListsPickTheirItemsAndLengths) {
    EXPECT_EQ(kNoteListA.index(0.5f), 8);
    EXPECT_FLOAT_EQ(kNoteListA.beatsOf(0.5f), 1.5f); // "4D"
    char text[kxParameterTextSize];
    kNoteListA.type.toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "4D");
    EXPECT_EQ(kNoteListC.index(0.5f), 10);
    EXPECT_NEAR(kNoteListC.beatsOf(0.5f), 4.0 / 3.0, 1e-6); // "2T"
    EXPECT_EQ(kNoteListB.index(1.0f), 17);
    // Outside 0..1 and NaN never leave the list.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The index addresses the list's items, and converting NaN or an out-of-range float to int is
    // undefined, so the limit has to be applied before the conversion.
    for (const NoteList* list : {&kNoteListA, &kNoteListB, &kNoteListC})
        for (float x : {-1.0f, 2.0f, nan, -std::numeric_limits<float>::infinity()}) {
            const int i = list->index(x);
            EXPECT_GE(i, 0);
            EXPECT_LT(i, list->count);
        }
}

// Below the centre the left side shortens, above it the right, down to half at the ends, while the
// other side keeps the full length. The ramp reaches full length at the edge of the dead zone, not
// at 0.5, so 0.25 gives 36121 frames and not the 36000 of a straight line to the centre.
TEST(DelayTime, RatioHasADeadZoneAndHalvesOneSide) {
    struct Case {
        float r;
        int left, right;
    } cases[] = {{0.5f, 48000, 48000},   {0.497f, 48000, 48000}, {0.503f, 48000, 48000},
                 {0.25f, 36121, 48000},  {0.0f, 24000, 48000},   {1.0f, 48000, 24000}};
    for (const Case& c : cases) {
        const RatioLengths lr = splitRatio(c.r, 48000.0);
        EXPECT_EQ(lr.left, c.left) << c.r;
        EXPECT_EQ(lr.right, c.right) << c.r;
    }
    // A length too short for a frame still reads one frame back.
    EXPECT_EQ(splitRatio(0.0f, 1e-9).left, 1);
}

TEST(DelayTime, HalvingFitsAnyLengthAndEnds) {
    EXPECT_EQ(halveToFit(8.0 * 48000.0, 4.0 * 48000.0), 4.0 * 48000.0); // just fits, stays
    // 9 halves to 4.5, still above 4, then to 2.25. The result is not cut to the limit, so a
    // synced length stays a power-of-two fraction of its note.
    EXPECT_EQ(halveToFit(9.0, 4.0), 2.25);
    // Halving infinity never gets below the limit, and NaN fails every comparison, so both need an
    // answer of their own: the limit itself.
    EXPECT_EQ(halveToFit(std::numeric_limits<double>::infinity(), 4.0), 4.0);
    EXPECT_EQ(halveToFit(std::numeric_limits<double>::quiet_NaN(), 4.0), 4.0);
    EXPECT_LE(halveToFit(std::numeric_limits<double>::max(), 4.0), 4.0);
    EXPECT_EQ(halveToFit(100.0, 0.0), 100.0); // no line yet
    BeatClock clock;
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    // 48000 x 60 / 120 = 24000 frames a beat. This good reading must come first, as it is the
    // value the clock falls back on below.
    const double good = clock.read(&info);
    EXPECT_NEAR(good, 24000.0, 1e-6);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        info.setSamplesPerBeat(&bad);
        EXPECT_EQ(clock.read(&info), good) << bad; // the last good one
    }
}

// Sync changes only its own instance's display, in any order of asking.
TEST(DelayTime, SyncSwitchesOnlyItsOwnInstancesDisplay) {
    fxtest::StreamAt info(48000.0f, 256);
    struct Case {
        const char* type;
        int sync, time;
    } cases[] = {{"Delay", Delay::kSync, Delay::kTime},
                 {"DynamicDelay", DynamicDelay::kSync, DynamicDelay::kTime},
                 {"FinalDelay", FinalDelay::kSync, FinalDelay::kTime},
                 {"FilterTapDelay", FilterTapDelay::kSync, FilterTapDelay::kMasterDelay},
                 {"DiffusorDelayMKII", DiffusorDelayMKII::kSync, DiffusorDelayMKII::kDelay}};
    for (const Case& c : cases) {
        fxtest::Created a(c.type, &info), b(c.type, &info);
        // The instance with Sync off is set last, so a display state shared between instances
        // would show a as free too.
        a->setParameter(c.sync, 1.0f);
        b->setParameter(c.sync, 0.0f);
        a->setParameter(c.time, 0.5f);
        b->setParameter(c.time, 0.5f);
        // The second round asks b after a has been asked, so a record rewritten by the other
        // instance's query would show up in one of the two orders.
        for (int round = 0; round < 2; ++round) {
            const kxParameterInfo* ib = b->getParameterInfo(c.time);
            const kxParameterInfo* ia = a->getParameterInfo(c.time);
            int count = 0;
            EXPECT_NE(ia->type->getValueList(&count), nullptr) << c.type;
            EXPECT_EQ(ib->type->getValueList(&count), nullptr) << c.type;
            const Shown sa = show(*ia->type, 0.5f), sb = show(*ib->type, 0.5f);
            EXPECT_NE(sa.text, sb.text) << c.type;
        }
    }
}

// The product delay keeps the half-time display, now in seconds from 999.5 ms.
TEST(DelayTime, ProductDelayShowsHalfItsPlainTime) {
    fxtest::StreamAt info(48000.0f, 256);
    fxtest::Created m("LumoraDelay", &info);
    m->setParameter(LumoraDelay::kSync, 0.0f);
    const kxParameterType* type = m->getParameterInfo(LumoraDelay::kTime)->type;
    EXPECT_EQ(show(*type, 1.0f).text, "2.00");
    EXPECT_EQ(show(*type, 0.5f).text, "500");
    // 500 shown is 1000 ms plain, so x = sqrt(999 / 3999) = 0.4998, hence the tolerance. The
    // fallback of 0 is far from the expected value, so text that was not read cannot pass.
    EXPECT_NEAR(type->fromText("500", 0.0f), 0.5f, 1e-3f);
}

// Whatever tempo a stream reports (tiny, huge, not finite, 0 or negative), every synced delay
// keeps its lengths inside its lines and its output clean, at its longest synced time.
TEST(DelayTime, AnyTempoKeepsEverySyncedDelayClean) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const char* types[] = {"Delay",         "DynamicDelay",     "FinalDelay",    "MultiTapDelay",
                           "MultiTapSurround", "FilterTapDelay", "DiffuserDelay", "DiffusorDelayMKII"};
    for (const char* type : types) {
        for (double spb : {1e-300, 1e-3, 1e300, std::numeric_limits<double>::max(), inf, nan, 0.0, -5.0}) {
            fxtest::StreamAt info(44100.0f, 256);
            fxtest::Created m(type, &info);
            info.setSamplesPerBeat(&spb);
            // Keeps both forms of the tempo in step, whichever a module reads; the bad values
            // carry over, with 0 giving infinity and infinity giving 0.
            const double bps = 1.0 / spb;
            info.setBeatsPerSample(&bps);
            m->hostInfoChanged(1, 0.0);
            // Parameters are found by id because their indices differ between the types. Sync gets
            // a pass of its own, so it is on before any time is set, wherever it stands in the
            // list.
            for (int i = 0; i < m->getParameterCount(false); ++i) {
                const kxParameterInfo* record = m->getParameterInfo(i);
                if (record && record->id && std::string(record->id) == "Sync")
                    m->setParameter(i, 1.0f);
            }
            for (int i = 0; i < m->getParameterCount(false); ++i) {
                const kxParameterInfo* record = m->getParameterInfo(i);
                // A record or its id may be null, and building a std::string from a null pointer
                // is undefined, so such entries become an empty id that matches no name below.
                const std::string id = record && record->id ? record->id : "";
                if (id == "Time" || id == "Delay" || id == "MasterDelay" || id == "FeedbackDelay")
                    m->setParameter(i, 1.0f);
            }
            fxtest::Stereo s = fxtest::Stereo(44100).noise(3, 0.5f);
            s.run(*m, 256);
            EXPECT_TRUE(s.clean(1e3f)) << type << " " << spb;
        }
    }
}
