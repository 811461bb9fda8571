// MIDI parts that really play, and the endings a user makes. Every registered MIDI part (players
// and MIDI processors) sits above the recording child with the transport playing, is given a
// stimulus under which it sends notes (the content it needs, a phrase, keys held long enough),
// and must send some; then each ending is tried on a fresh rig: the keys released, all notes
// off, the transport stopped, the part switched off with the keys held (released while off, on
// again a second later), the part removed. After each, no note the part started still sounds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "tests/engine/hostcases/MidiPartStimuli.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/support/ModuleWalk.h"

namespace {

using hostcases::Stimulus;
using hostcases::stimulusOf;
using seqtest::Heard;
using seqtest::NoteBalance;
using seqtest::SequencerRig;

enum Ending { kReleases, kAllNotesOff, kHostStop, kSwitchedOff, kRemoved, kEndingCount };
const char* const kEndingNames[kEndingCount] = {"key releases", "all notes off", "host stop",
                                                "switched off with keys held", "removed"};

constexpr int kSecond = 48000;

// A fault being mended elsewhere, or an ending the design leaves a note sounding after.
struct EndingException {
    const char* type;
    Ending ending;
    const char* why;
    bool knownFault; // true: a fault that must fail until mended; false: kept as designed
};


const EndingException kEndingExceptions[] = {
#include "tests/engine/hostcases/MidiPartEndings.inc"
};

const EndingException* exceptionOf(const std::string& type, Ending ending) {
    for (const EndingException& e : kEndingExceptions)
        if (type == e.type && (e.ending == ending || e.ending == kEndingCount))
            return &e;
    return nullptr;
}

std::string listNotes(const std::vector<int>& notes) {
    std::string s;
    for (int n : notes)
        s.append(s.empty() ? "" : " ").append(std::to_string(n));
    return s;
}

// Notes still sounding on the child after one ending of the stimulus.
struct EndingRun {
    size_t noteOns = 0; // note-ons heard before the ending
    std::vector<int> sounding; // after the ending, or after the transport stopped a latched part
};

EndingRun runEnding(const std::string& type, Ending ending) {
    const Stimulus& stimulus = stimulusOf(type);
    SequencerRig rig(type.c_str());
    if (stimulus.prime) {
        stimulus.prime(rig);
        rig.patch->prepare(&rig.info);
    }
    if (stimulus.transport)
        rig.startHost();
    rig.render(64);
    for (int k : stimulus.keys) {
        rig.key(k);
        rig.render(480);
    }
    if (stimulus.afterKeys)
        stimulus.afterKeys(rig);
    rig.render(int64_t(stimulus.holdSeconds * kSecond));
    EndingRun run;
    run.noteOns = rig.noteOns().size();
    switch (ending) {
    case kReleases:
        break;
    case kAllNotesOff:
        rig.midi(0xB0, 123, 0);
        break;
    case kHostStop:
        rig.stopHost();
        break;
    case kSwitchedOff:
        rig.patch->setPartParameterAt(0, Orb::Zx::ZxPatch::kMuteId, 1.0f);
        break;
    case kRemoved:
        EXPECT_TRUE(rig.patch->removePart(0));
        break;
    default:
        break;
    }
    rig.render(256);
    for (int k : stimulus.keys)
        rig.release(k);
    if (stimulus.afterRelease)
        stimulus.afterRelease(rig);
    rig.render(kSecond);
    if (ending == kSwitchedOff)
        rig.patch->setPartParameterAt(0, Orb::Zx::ZxPatch::kMuteId, 0.0f);
    rig.render(kSecond);
    // A note still sounding while the part goes on sending notes is a latched pattern playing:
    // the transport's stop ends it. A note held with nothing sent for a second hangs.
    const std::vector<Heard> ons = rig.noteOns();
    const bool playing = !ons.empty() && ons.back().at > rig.rendered - kSecond;
    run.sounding = seqtest::noteBalance(rig.heard, true).sounding;
    if (playing && !run.sounding.empty()) {
        rig.stopHost();
        rig.render(kSecond);
        rig.patch->idle();
        run.sounding = seqtest::noteBalance(rig.heard, true).sounding;
    }
    return run;
}

class MidiPartEndings : public ::testing::TestWithParam<std::string> {};

TEST_P(MidiPartEndings, PlaysAndEveryEndingSilences) {
    const std::string& type = GetParam();
    for (int e = 0; e < kEndingCount; ++e) {
        const Ending ending = Ending(e);
        SCOPED_TRACE(type + ", " + kEndingNames[e]);
        const EndingRun run = runEnding(type, ending);
        if (e == 0) {
            ASSERT_GT(run.noteOns, 0u) << type << " sent no note under its stimulus";
        }
        const EndingException* exception = exceptionOf(type, ending);
        if (exception && exception->knownFault) {
            EXPECT_FALSE(run.sounding.empty())
                << type << ", " << kEndingNames[e] << ": known fault no longer present: remove the entry";
        } else if (!exception) {
            EXPECT_TRUE(run.sounding.empty()) << type << ", " << kEndingNames[e]
                                              << ": still sounding: " << listNotes(run.sounding);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, MidiPartEndings, ::testing::ValuesIn(lumora::test::creatableModuleTypes({kZxModulePlayer, kZxModuleMidiProcessor})),
                         lumora::test::typeName);

// The check's canaries: a part that adds a fifth to every note and never ends it, and one that
// passes nothing, are caught; Thru, switched off with keys held, ends cleanly.
template <int Fault> class FaultyPart : public Orb::Zx::ZxMidiPart {
public:
    using ZxMidiPart::ZxMidiPart;
    bool handleMidi(const uint8_t* m) override {
        if (Fault == 1)
            return true; // passes nothing
        ZxMidiPart::handleMidi(m);
        if (Fault == 0 && Orb::Zx::isNoteOnMessage(m)) {
            uint8_t fifth[52] = {};
            std::memcpy(fifth, m, size_t(seqtest::recordBytes(m[0])));
            fifth[1] = uint8_t(m[1] + 7);
            ZxMidiPart::handleMidi(fifth);
        }
        return true;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new FaultyPart(p, i); }
};

TEST(MidiPartEndingsCanary, AHungFifthAndASilentPartAreCaught) {
    registerModuleType("HostCaseHangsFifths", &FaultyPart<0>::create, kZxModuleMidiProcessor);
    registerModuleType("HostCasePassesNothing", &FaultyPart<1>::create, kZxModuleMidiProcessor);
    const EndingRun hung = runEnding("HostCaseHangsFifths", kReleases);
    EXPECT_GT(hung.noteOns, 0u);
    EXPECT_EQ(listNotes(hung.sounding), "67 71 74");
    EXPECT_EQ(runEnding("HostCasePassesNothing", kReleases).noteOns, 0u);
    const EndingRun plain = runEnding("Thru", kSwitchedOff);
    EXPECT_TRUE(plain.sounding.empty()) << listNotes(plain.sounding);
}

} // namespace
