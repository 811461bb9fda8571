// A MIDI part removed from its patch while keys are held ends every note it started on its
// children: the children, left in the patch as top-level parts, hold no note afterwards (a note-off
// for each note, or an all-notes-off).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;

TEST(MidiPartRemoval, ARemovedPartEndsTheNotesItStarted) {
    registerBuiltinModuleTypes();
    int checked = 0;
    for (const auto& t : moduleTypes()) {
        if (!t.create || (t.kind != kZxModulePlayer && t.kind != kZxModuleMidiProcessor))
            continue;
        SCOPED_TRACE(t.name);
        SequencerRig rig(t.name);
        rig.startHost();
        for (int k : {36, 60, 64, 67})
            rig.key(k, 100);
        rig.render(48000);
        ASSERT_TRUE(rig.patch->removePart(0));
        rig.render(256);
        rig.patch->idle();
        // In the order heard; an all-notes-off ends every note the child holds.
        std::map<int, int> sounding;
        for (const Heard& h : rig.heard) {
            if (h.isNoteOn())
                ++sounding[h.note()];
            else if (h.isNoteOff())
                --sounding[h.note()];
            else if (h.type() == 0xB0 && h.note() == 123)
                sounding.clear();
        }
        for (const auto& [note, count] : sounding)
            EXPECT_LE(count, 0) << "note " << note << " still sounds";
        ++checked;
    }
    EXPECT_GT(checked, 20);
}
