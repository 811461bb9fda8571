// The phrase sequencer's editor models, reached as an editor reaches them (getData 80 and 81):
// the undo table, the randomise session, cross-casts, refused indices, the note range of
// setEventValue, loops, macro actions, MIDI import through 'imai' and the models, recording.
#include "engine/sequencers/PolyPhraseSeqModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sequencers/PolyPhraseSeq.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"

using namespace Orb::Zx;
using namespace seqtest;

namespace {

// Drives the editor models of the phrase sequencer through the interfaces an editor would use and
// checks the result in the part. Both models come out of getData as plain pointers; edits go
// through the abstract interfaces, and the outcome is read either as saved bytes with phrase() or
// as the live record with edited(). Time for undo grouping comes from the member now, which a test
// moves by hand. The clock callback holds the address of this object, so it must stay where it was
// built. Changes to playback need a block to be rendered, and listeners hear of them at idle.
struct Models : PartOnTestParents {
    AbstractPatternDataModel* pattern = nullptr;
    AbstractMultiPatternModel* multi = nullptr;
    double now = 100.0;
    Models() {
        int size = 0;
        // The void pointer has to be cast to the concrete model first and only then converted to
        // the interface. The model has several bases, so casting straight to one of them could
        // give a wrong address.
        pattern = static_cast<PolyPhraseSeqPatternModel*>(
            const_cast<void*>(part->getData(PolyPhraseSeq::kCodePatternModel, &size)));
        // The reported size must be that of the concrete class, which ties the cast above to the
        // right type.
        EXPECT_EQ(size, int(sizeof(PolyPhraseSeqPatternModel)));
        multi = static_cast<PolyPhraseSeqMultiPatternModel*>(
            const_cast<void*>(part->getData(PolyPhraseSeq::kCodeMultiPatternModel, &size)));
        concrete().setClock([this] { return now; });
        part->prepare(&info);
    }
    // The accessors below cast sideways with dynamic_cast, which works because one object
    // implements all these interfaces. A missing interface throws std::bad_cast.
    PolyPhraseSeqPatternModel& concrete() { return *dynamic_cast<PolyPhraseSeqPatternModel*>(pattern); }
    NewUndoableSequencerDataModel& undo() { return *dynamic_cast<NewUndoableSequencerDataModel*>(pattern); }
    RandomizableSequencerDataModel& rnd() { return *dynamic_cast<RandomizableSequencerDataModel*>(pattern); }
    MidiIOMultiPatternModel& io() { return *dynamic_cast<MidiIOMultiPatternModel*>(multi); }
    std::vector<uint8_t> phrase(int k = 0) { return answer(part, uint32_t(PolyPhraseSeq::kPhrase1 + k)); }
    const PhraseRecord& edited(int k = 0) { return *seq().phrase(k); }
};

struct Listener {
    // Keeps the flags in order of arrival, so a test can check how many calls came as well as what
    // they said. The user pointer tells the static callback which Listener to fill.
    std::vector<bool> calls;
    static void call(void* user, bool flag) { static_cast<Listener*>(user)->calls.push_back(flag); }
};

} // namespace

TEST(PolyPhraseSeqModels, UndoTableOnPhraseOne) {
    Models m;
    const auto created = m.phrase();
    m.now = 100;
    EXPECT_EQ(m.pattern->setEventValue(0, 0, kValueMain, 0.5f), 0);
    // 0.5 x 127 = 63.5, cut to note 63.
    EXPECT_EQ(m.edited().events[0].note, 63);
    EXPECT_TRUE(m.undo().canUndo());
    EXPECT_FALSE(m.undo().canRedo());
    m.pattern->setEventValue(0, 1, kValueLevel, 0.25f);
    EXPECT_FLOAT_EQ(m.edited().events[1].level, 0.25f);
    // Only one second after the last edit, so this new gesture still joins the open undo step.
    m.now = 101;
    m.pattern->editGesture(kGestureNewStep);
    m.pattern->setEventLength(0, 2, 0.5f);
    EXPECT_FLOAT_EQ(m.edited().events[2].length, 0.5f);
    const auto row3 = m.phrase();
    // Three seconds after the last edit and with a new gesture: both conditions hold, so the
    // delete opens a second undo step.
    m.now = 104;
    m.pattern->editGesture(kGestureNewStep);
    // deleteEvent answers -1 here although it succeeds, so the event count is what proves the
    // delete.
    EXPECT_EQ(m.pattern->deleteEvent(0, 7), -1);
    EXPECT_EQ(m.edited().eventCount, 7);
    const auto row4 = m.phrase();

    m.undo().undo();
    EXPECT_EQ(m.phrase(), row3); // rows 1 to 3 were one step (same serial, then under 2 s)
    EXPECT_TRUE(m.undo().canUndo());
    EXPECT_TRUE(m.undo().canRedo());
    // The second undo takes back three edits at once and lands on the phrase as created, where
    // nothing is left to undo.
    m.undo().undo();
    EXPECT_EQ(m.phrase(), created);
    EXPECT_FALSE(m.undo().canUndo());
    EXPECT_TRUE(m.undo().canRedo());
    m.undo().redo();
    m.undo().redo();
    EXPECT_EQ(m.phrase(), row4);
    EXPECT_TRUE(m.undo().canUndo());
    EXPECT_FALSE(m.undo().canRedo());

    m.now = 110;
    m.pattern->editGesture(kGestureNewStep);
    m.pattern->addEvent(0, 1.5f, 12);
    EXPECT_EQ(m.edited().eventCount, 8);
    EXPECT_TRUE(m.undo().canUndo());
    m.undo().undo();
    EXPECT_EQ(m.phrase(), row4); // the edit after the redo is a step of its own
    EXPECT_TRUE(m.undo().canRedo());
}

TEST(PolyPhraseSeqModels, CrossCastsReachEveryInterface) {
    Models m;
    // Starts from one interface and crosses to another that is not its base. It succeeds only
    // while both belong to the same object.
    auto* macro = dynamic_cast<MacroActionSequencerDataModel*>(&m.rnd());
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->getMacroActionNames().size(), 8u);
    EXPECT_EQ(macro->getMacroActionNames()[7].name, QString("Copy Phrase to 4 Bars"));
    auto* state = dynamic_cast<EditStateBufferingDataModel*>(macro);
    ASSERT_NE(state, nullptr);
    // The model hands back what was stored under this key, with its length.
    state->storeEditState(3, "abc", 3);
    int length = 0;
    EXPECT_EQ(std::memcmp(state->editState(3, &length), "abc", 3), 0);
    EXPECT_EQ(length, 3);
    // Casting back must give the very same object, not a second one that forwards to it.
    EXPECT_EQ(dynamic_cast<AbstractPatternDataModel*>(state), m.pattern);
    auto* binary = dynamic_cast<BinaryInputMultiPatternModel*>(&m.io());
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(dynamic_cast<AbstractMultiPatternModel*>(binary), m.multi);
}

TEST(PolyPhraseSeqModels, OutOfRangeChangesNothing) {
    Models m;
    const auto before = m.phrase();
    // The phrase has eight events, so 8 is the first index past the end.
    EXPECT_EQ(m.pattern->setEventValue(0, 8, kValueMain, 0.5f), -1);
    EXPECT_EQ(m.pattern->setEventValue(0, -1, kValueLevel, 0.5f), -1);
    // The event exists but the value kind does not. The answer is the index, as for a successful
    // edit, and nothing changes; the NaN below is treated the same way.
    EXPECT_EQ(m.pattern->setEventValue(0, 0, 9, 0.5f), 0);
    EXPECT_EQ(m.pattern->setEventValue(0, 0, kValueLevel, std::nanf("")), 0);
    EXPECT_TRUE(m.pattern->setEventFlag(0, 99, kFlagMuted, true));
    EXPECT_EQ(m.pattern->setEventLength(0, 8, 1.0f), -1);
    EXPECT_EQ(m.pattern->setEventStart(0, 1000, 1.0f), -1);
    EXPECT_EQ(m.pattern->setEventStart(0, 0, -3.0f), 0); // a start no saved phrase could hold
    EXPECT_EQ(m.pattern->setEventStartAndNote(0, -5, 1.0f, 0, 0.5f), -1);
    EXPECT_EQ(m.pattern->setEventStartAndNote(0, 2, 5.0f, -1, 0.5f), 2); // held: nothing
    EXPECT_EQ(m.pattern->deleteEvent(0, 8), -1);
    // Notes end at 79, so 80 is the first one refused.
    EXPECT_EQ(m.pattern->addEvent(0, 1.0f, 80), -1);
    // A negative start in the returned view is the sign that there is no such event.
    EXPECT_LT(m.pattern->getEvent(0, 8).start, 0.0f);
    m.pattern->setLoopStart(1.5f);
    m.pattern->setLoopEnd(-0.1f);
    // Patterns are numbered 0 to 11, so 12 is just past the end.
    m.multi->setCurrentPattern(12, false);
    m.multi->clearPattern(-1);
    m.multi->copyPattern(40);
    m.multi->pastePattern(12);
    EXPECT_STREQ(m.multi->getPatternName(12), "");
    EXPECT_EQ(m.phrase(), before);
    // A refused edit must not leave an undo step either, or the next undo would appear to do
    // nothing.
    EXPECT_FALSE(m.undo().canUndo());
}

TEST(PolyPhraseSeqModels, ValuesViewsAndLoops) {
    Models m;
    EXPECT_EQ(m.pattern->setEventValue(0, 3, kValueMain, 1.0f), 3);
    EXPECT_EQ(m.edited().events[3].note, 79); // within 0..79 (MIDI 127), never past it
    EXPECT_EQ(m.pattern->getEventCount(), 8);
    const PatternEventView v = m.pattern->getEvent(0, 3);
    // The view gives the note as a fraction of 127, the same scale that setEventValue takes, so
    // the limited note reads back as 79/127 and not as the 1.0 that was sent.
    EXPECT_FLOAT_EQ(v.values[size_t(m.pattern->getValueLaneIndex(kValueMain))], 79.0f / 127.0f);
    EXPECT_EQ(v.state, 1);
    m.pattern->setEventFlag(0, 3, kFlagMuted, true);
    EXPECT_EQ(m.pattern->getEvent(0, 3).state, 2);
    // Length: cut at 16, and never below the grid (1/4).
    m.pattern->setEventStart(0, 7, 15.0f);
    // 15 + 4 would end at beat 19, so the length is cut to 1 to end at 16.
    m.pattern->setEventLength(0, 7, 4.0f);
    EXPECT_FLOAT_EQ(m.edited().events[7].length, 1.0f);
    // 0.1 is below the grid of 0.25. The edit is ignored and the length stays 1; it is not raised
    // to 0.25.
    m.pattern->setEventLength(0, 7, 0.1f);
    EXPECT_FLOAT_EQ(m.edited().events[7].length, 1.0f);
    // Loops in whole beats, at least one beat long.
    m.pattern->setLoopEnd(1.0f);
    // Loop positions are fractions of 16 beats, so 0.5 is beat 8.
    m.pattern->setLoopStart(0.5f);
    EXPECT_FLOAT_EQ(m.edited().loopStart, 8.0f);
    // 1.0 would put the start on beat 16, on top of the end, so it stops one beat earlier at 15.
    m.pattern->setLoopStart(1.0f);
    EXPECT_FLOAT_EQ(m.edited().loopStart, 15.0f);
    m.pattern->setLoopStart(0.0f);
    // 0.03 x 16 is 0.48, less than half a beat, so the one-beat minimum decides and the end
    // becomes 1. The start had to go back to 0 first to make room for it.
    m.pattern->setLoopEnd(0.03f);
    EXPECT_FLOAT_EQ(m.edited().loopEnd, 1.0f);
    EXPECT_EQ(m.pattern->getLoopRange(), (std::vector<float>{0.0f, 0.0625f}));
    EXPECT_EQ(m.pattern->getHighestNote(), 127);
    EXPECT_FLOAT_EQ(m.pattern->getPlayPosition(), -1.0f);
    // A 1024-event phrase takes no more.
    std::vector<Ev> none;
    auto full = phraseBytes({}, 0, 16);
    PhraseRecord r;
    r.eventCount = 1024;
    r.loopStart = 0;
    r.loopEnd = 16;
    // The last event starts at 1023/64 = 15.98 and ends before 16, so the record is valid as well
    // as full.
    for (int i = 0; i < 1024; ++i)
        r.events[i] = PhraseEvent{float(i) / 64.0f, 0.01f, i % 80, 1.0f};
    full.resize(size_t(r.byteSize()));
    r.write(full.data());
    ASSERT_TRUE(setPhrase(m.part, 0, full));
    // The answer on a full phrase is 0, not -1, so the count below is what shows that nothing was
    // added.
    EXPECT_EQ(m.pattern->addEvent(0, 3.3f, 5), 0);
    EXPECT_EQ(m.edited().eventCount, 1024);
}

TEST(PolyPhraseSeqModels, GestureDefersSortingAndCancelRestores) {
    Models m;
    const auto before = m.phrase();
    m.pattern->editGesture(kGestureBegin);
    EXPECT_EQ(m.pattern->setEventStart(0, 0, 5.5f), 0); // keeps its index while the gesture lasts
    // The flag marks an event that may be out of order. Sorting waits, so an editor dragging the
    // event can go on using index 0.
    EXPECT_EQ(m.edited().events[0].flags & PhraseEvent::kUnsorted, PhraseEvent::kUnsorted);
    // Cancel comes before End: it restores the phrase while the gesture is still open, and the End
    // that follows must keep it restored.
    m.pattern->editGesture(kGestureCancel);
    m.pattern->editGesture(kGestureEnd);
    EXPECT_EQ(m.phrase(), before);
    m.pattern->editGesture(kGestureBegin);
    m.pattern->setEventStart(0, 0, 5.5f);
    m.pattern->editGesture(kGestureSort);
    m.pattern->editGesture(kGestureEnd);
    // Starts 0 to 7 with the first moved to 5.5 become 1, 2, 3, 4, 5, 5.5, 6, 7, so the moved
    // event is now at index 5.
    EXPECT_FLOAT_EQ(m.edited().events[0].start, 1.0f);
    EXPECT_FLOAT_EQ(m.edited().events[4].start, 5.0f);
    EXPECT_FLOAT_EQ(m.edited().events[5].start, 5.5f);
    EXPECT_EQ(m.edited().events[5].flags, 0u);
}

TEST(PolyPhraseSeqModels, MacroActions) {
    Models m;
    auto& macro = *dynamic_cast<MacroActionSequencerDataModel*>(m.pattern);
    macro.performMacroAction(PolyPhraseSeqPatternModel::kMajorTriad, 0.0f);
    // 0 3 6 9 12 15 18 21 become 0 4 7 7 12 16 19 19; the second 7 and 19 start inside the
    // first ones (2-beat notes a beat apart) and go.
    const int major[6] = {0, 4, 7, 12, 16, 19};
    ASSERT_EQ(m.edited().eventCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m.edited().events[i].note, major[i]) << i;
    EXPECT_TRUE(m.undo().canUndo());
    macro.performMacroAction(PolyPhraseSeqPatternModel::kOctaveUp, 0.0f);
    EXPECT_EQ(m.edited().events[0].note, 12);
    // Goes back to the phrase as loaded in one call, past both the triad and the octave.
    macro.revertToLoaded();
    EXPECT_EQ(m.edited().eventCount, 8);
    EXPECT_EQ(m.edited().events[1].note, 3);
    macro.performMacroAction(PolyPhraseSeqPatternModel::kCopyTo4Bars, 0.0f);
    EXPECT_EQ(m.edited().eventCount, 16); // 8 events in an 8-beat loop, copied once
    EXPECT_FLOAT_EQ(m.edited().loopEnd, 16.0f);
    macro.performMacroAction(99, 0.0f); // unknown: nothing
    EXPECT_EQ(m.edited().eventCount, 16);
}

TEST(PolyPhraseSeqModels, RandomizeSessionDrawsFromOneStart) {
    Models m;
    // Fixes the random draws, so the checks that the results differ give the same outcome on each
    // run.
    platform::srand(77);
    m.part->setParameter(PolyPhraseSeq::kRandDepth, 1.0f);
    const auto start = m.phrase();
    std::vector<std::vector<uint8_t>> results;
    for (int i = 0; i < 3; ++i) {
        m.rnd().randomize();
        results.push_back(m.phrase());
        EXPECT_NE(results.back(), start);
    }
    EXPECT_NE(results[0], results[1]);
    // The argument picks the direction: false counts the steps back, true the steps forward. After
    // three results there are three steps back, the last of which reaches the starting phrase.
    EXPECT_EQ(m.rnd().canStepRandom(false), 3);
    m.rnd().previousRandom();
    EXPECT_EQ(m.phrase(), results[1]);
    m.rnd().previousRandom();
    EXPECT_EQ(m.phrase(), results[0]);
    // Standing on the first result, the other two are still ahead.
    EXPECT_EQ(m.rnd().canStepRandom(true), 2);
    m.rnd().previousRandom();
    EXPECT_EQ(m.phrase(), start);
    EXPECT_EQ(m.rnd().canStepRandom(false), 0);
    m.rnd().nextRandom();
    EXPECT_EQ(m.phrase(), results[0]);
    // Each result is an undo step; an edit ends the session, so the next randomize starts anew.
    m.pattern->setEventValue(0, 0, kValueLevel, 0.1f);
    m.rnd().randomize();
    // 1 and not 2 or more: the edited phrase is the start of a new session, and the earlier
    // results are out of reach.
    EXPECT_EQ(m.rnd().canStepRandom(false), 1);
    // Lane switches are the part's parameters.
    m.rnd().setRandomizeOption(1, 1.0f);
    // The same switch is read twice, once through the model's lane list and once as the part's
    // parameter, to show that both are one value.
    EXPECT_FLOAT_EQ(m.rnd().getRandomizeLanes()[1].value, 1.0f);
    EXPECT_FLOAT_EQ(m.part->getParameter(PolyPhraseSeq::kRandParamLev), 1.0f);
}

TEST(PolyPhraseSeqModels, ListenersAndPatternSelection) {
    Models m;
    Listener a, b;
    EXPECT_EQ(m.pattern->addListener(&Listener::call, &a), 1u);
    m.pattern->addListener(&Listener::call, &a);
    // Removal goes by callback and user pointer together. The callback is the same for a and b, so
    // only the pointer tells them apart.
    m.pattern->removeListener(&Listener::call, &b); // never added: nothing
    m.multi->addListener(&Listener::call, &b);
    m.multi->setCurrentPattern(3, false);
    EXPECT_EQ(m.pattern->getCurrentPattern(), 3);
    EXPECT_EQ(m.multi->getCurrentPattern(), 3);
    int count = 0;
    EXPECT_EQ(*m.multi->getSelectedPatterns(&count), 3);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(b.calls, std::vector<bool>{false});
    EXPECT_EQ(a.calls, (std::vector<bool>{true, true}));
    m.pattern->notifyPlayStateChanged();
    EXPECT_EQ(a.calls.back(), false);
    // Selecting a pattern only leaves a request. A block has to be rendered before the part
    // reports the new phrase as current.
    m.block();
    EXPECT_EQ(m.seq().currentPhrase(), 3); // the start request played at the next block
    m.multi->copyPattern(0);
    m.multi->pastePattern(3);
    EXPECT_EQ(m.edited(3).eventCount, 8);
    m.multi->clearPattern(3);
    EXPECT_EQ(m.edited(3).eventCount, 0);
    // Clearing removes the events but leaves a usable loop of 8 beats.
    EXPECT_FLOAT_EQ(m.edited(3).loopEnd, 8.0f);
}

// 'imai' and the models' import: a file without notes answers false and changes nothing;
// exchange records are whole 44-byte records only.
TEST(PolyPhraseSeqModels, ImportAndExchangeThroughThePart) {
    Models m;
    int length = 0;
    const uint8_t* exported = m.io().exportMidiFile(0, &length);
    ASSERT_NE(exported, nullptr);
    // The exported bytes belong to the model, so they are copied before further calls are made on
    // it.
    const std::vector<uint8_t> file(exported, exported + length);
    int recordBytes = 0;
    const auto* records = static_cast<const uint8_t*>(m.io().getExchangeEvents(0, &recordBytes));
    ASSERT_EQ(recordBytes, 8 * 44);
    std::vector<uint8_t> copy(records, records + recordBytes);
    copy[16] = 0; // pan of the first record: float 0 in its low byte changes it slightly
    // 0.25 differs from the pan the phrase had. Finding it after the import proves that the value
    // came from the exchange records.
    float pan0 = 0.25f;
    std::memcpy(copy.data() + 16, &pan0, 4);
    m.io().setExchangeEvents(copy.data(), 43); // not whole: refused
    m.io().setExchangeEvents(copy.data(), int(copy.size()));
    const auto before = m.phrase(5);
    // 30 bytes hold the 14-byte file header, the 8-byte track header and 8 bytes of track data,
    // which is too little for a complete note.
    EXPECT_FALSE(m.io().importMidiData(5, file.data(), 30)); // cut: no notes
    EXPECT_EQ(m.phrase(5), before);
    // A well-formed file whose only track holds just the end-of-track event. It parses but has
    // nothing to import.
    const uint8_t noNotes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                               'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    EXPECT_FALSE(m.part->setData(PolyPhraseSeq::kCodeImport, noNotes, int(sizeof noNotes)));
    EXPECT_EQ(m.phrase(0), answer(m.part, PolyPhraseSeq::kPhrase1));
    m.io().setExchangeEvents(copy.data(), int(copy.size())); // the failed import released them
    // The import message names no phrase and goes to the current pattern, so 5 has to be selected
    // first.
    m.multi->setCurrentPattern(5, false);
    EXPECT_TRUE(m.part->setData(PolyPhraseSeq::kCodeImport, file.data(), int(file.size())));
    EXPECT_EQ(m.edited(5).eventCount, 8);
    // The last note ends at beat 9, and the loop end goes up to the next full bar of four beats,
    // 12.
    EXPECT_FLOAT_EQ(m.edited(5).loopEnd, 12.0f);
    EXPECT_FLOAT_EQ(m.edited(5).events[0].pan, 0.25f);
    // Import into every phrase, then revert goes back to what was imported.
    EXPECT_TRUE(m.io().importMidiData(-1, file.data(), int(file.size())));
    // Pattern -1 in the import above stands for all twelve phrases.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(m.edited(k).eventCount, 8);
    // setPatternData: a record too short keeps the phrase but sets the name.
    const auto twelve = phraseBytes({}, 0, 4);
    // These 12 bytes are a valid empty phrase to setData. Here they leave the events alone, yet
    // the call answers true and the name is set.
    EXPECT_TRUE(dynamic_cast<BinaryInputMultiPatternModel*>(m.multi)->setPatternData(2, twelve.data(), 12, "Riff", 0,
                                                                                     1.0f));
    EXPECT_EQ(m.edited(2).eventCount, 8);
    EXPECT_STREQ(m.multi->getPatternName(2), "Riff");
    const auto two = phraseBytes({{0, 1, 10, 0.8f}, {1, 1, 70, 0.8f}}, 0, 4);
    dynamic_cast<BinaryInputMultiPatternModel*>(m.multi)->setPatternData(2, two.data(), int(two.size()), "", 12,
                                                                         0.5f);
    ASSERT_EQ(m.edited(2).eventCount, 2);
    // The transposition of 12 turns note 10 into 22, and the factor 0.5 turns level 0.8 into 0.4.
    EXPECT_EQ(m.edited(2).events[0].note, 22);
    EXPECT_FLOAT_EQ(m.edited(2).events[1].level, 0.4f);
}

TEST(PolyPhraseSeqModels, PlayViewFollowsTheSoundingEvents) {
    Models m;
    Listener l;
    m.pattern->addListener(&Listener::call, &l);
    m.key(36);
    m.block(256);
    // Listeners are called from idle and not from the rendered block, so without this call the
    // list would still be empty.
    m.part->idle();
    ASSERT_FALSE(l.calls.empty());
    EXPECT_FALSE(l.calls.back()); // the play state changed
    PlayingEventList playing = m.pattern->getPlayingEvents();
    ASSERT_EQ(playing.count, 1);
    EXPECT_EQ(playing.indices[0], 0);
    EXPECT_GE(m.pattern->getPlayPosition(), 0.0f);
    // Together with the first block this makes 101 x 256 = 25856 frames, or 1.08 beats at 24000
    // frames a beat. The first note lasts until beat 2.
    for (int i = 0; i < 100; ++i) // 1.07 beats: the second note has come, the first still sounds
        m.block(256);
    m.part->idle();
    playing = m.pattern->getPlayingEvents();
    ASSERT_EQ(playing.count, 2);
    EXPECT_EQ(playing.indices[1], 1);
}

// A path is read as a plain file: a directory, a device or a missing file imports nothing.
TEST(PolyPhraseSeqModels, ImportFromAPathReadsPlainFilesOnly) {
    Models m;
    int length = 0;
    const uint8_t* exported = m.io().exportMidiFile(0, &length);
    ASSERT_NE(exported, nullptr);
    const std::string path = (std::filesystem::temp_directory_path() / "phrase-import-path.mid").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exported), length);
    const auto before = m.phrase(6);
    // /dev/zero has no end, so a reader that simply read until end of file would not return.
    for (const char* bad : {"/dev/zero", "/tmp", "/no/such/file.mid", ""})
        EXPECT_FALSE(m.io().importMidiFile(6, bad)) << bad;
    EXPECT_FALSE(m.io().importMidiFile(6, nullptr));
    EXPECT_EQ(m.phrase(6), before);
    // The same call with a plain file succeeds, so the refusals above were due to the paths and
    // not to the target phrase.
    EXPECT_TRUE(m.io().importMidiFile(6, path.c_str()));
    EXPECT_EQ(m.edited(6).eventCount, 8);
    std::filesystem::remove(path);
}
