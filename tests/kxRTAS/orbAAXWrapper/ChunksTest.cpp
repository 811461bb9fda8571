/*
 * Checks how the binding saves, restores and compares its session chunks. Most tests make a fresh
 * harness, fetch a chunk or build one by hand, give it to the parameters object and then look at
 * the test DSP, the shadow values or the result code. Order matters throughout: a size request
 * must come before the fetch of a chunk with content, and restored values wait for a state chunk.
 * Editor state takes a longer way, through the GUI object's timer to the test editor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_GUI.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "shell/orbQvsData.h"
#include "tests/kxRTAS/orbAAXWrapper/BindingTestSupport.h"

using namespace lumora::test;

namespace {

const uint32_t kValues = orb::fourCC("elck");
const uint32_t kState = orb::fourCC("Kqro");

// Fetches one chunk the way a host saves it: size first, then the chunk.
AAX_Result fetch(ORBAAX_Parameters& p, uint32_t id, AAX_ChunkBuffer* out) {
    uint32_t size = 0;
    AAX_Result r = p.GetChunkSize(id, &size);
    if (r != AAX_SUCCESS)
        return r;
    // The buffer gets the size just reported before GetChunk writes into it.
    out->resize(int32_t(size));
    return p.GetChunk(id, out->chunk());
}

// Wraps raw bytes as a chunk without setting its ID. SetChunk gets the ID as an argument, but a
// test that calls CompareActiveChunk fills in fChunkID itself.
AAX_ChunkBuffer chunkOf(const std::vector<uint8_t>& payload) {
    AAX_ChunkBuffer b(int32_t(payload.size()));
    b.chunk()->fSize = int32_t(payload.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
        std::memcpy(b.chunk()->Data(), payload.data(), payload.size());
    return b;
}

TEST(BindingChunks, TheListHasFiveOwnChunksAndTheEngineOnes) {
    BindingHarness h;
    int32_t count = 0;
    h.params->GetNumberOfChunks(&count);
    ASSERT_EQ(count, 6);
    const char* ids[] = {"elck", "Kqro", "midi", "ArUI", "mdfy", "prst"};
    // The position in the list is checked as well as the ID, so a reordered list fails here.
    for (int i = 0; i < count; ++i) {
        AAX_CTypeID id = 0;
        ASSERT_EQ(h.params->GetChunkIDFromIndex(i, &id), AAX_SUCCESS);
        char t[5];
        EXPECT_STREQ(orb::fourCCToText(id, t), ids[i]);
    }
    AAX_CTypeID id;
    // Valid indexes run from 0 to 5, so the first one past the end and a negative one are both
    // refused.
    EXPECT_EQ(h.params->GetChunkIDFromIndex(6, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(h.params->GetChunkIDFromIndex(-1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    uint32_t size = 0;
    ASSERT_EQ(h.params->GetChunkSize(kValues, &size), AAX_SUCCESS);
    // A header of 4 bytes is followed by 12 bytes for each public parameter.
    EXPECT_EQ(size, 4u + 12u * TestSynthDSP::kPublic);
}

TEST(BindingChunks, ValuesChunkCarriesTheHeaderAndTheValueForm) {
    BindingHarness h;
    h.params->SetParameterNormalizedValue("Gain", 0.25);
    AAX_ChunkBuffer b;
    ASSERT_EQ(fetch(*h.params, kValues, &b), AAX_SUCCESS);
    EXPECT_EQ(b.chunk()->fManufacturerID, orb::fourCC("Kqro"));
    EXPECT_EQ(b.chunk()->fProductID, orb::fourCC("Lmrp"));
    EXPECT_STREQ(b.chunk()->fName, "Complete Controls State");
    std::vector<float> values;
    orbQvsData::decodeValueList(b.chunk()->Data(), size_t(b.chunk()->fSize), values);
    ASSERT_EQ(values.size(), size_t(TestSynthDSP::kPublic));
    EXPECT_FLOAT_EQ(values[0], 0.25f);
}

TEST(BindingChunks, FetchedContentIsHandedOutOnce) {
    BindingHarness h;
    AAX_ChunkBuffer b;
    ASSERT_EQ(fetch(*h.params, kState, &b), AAX_SUCCESS);
    // The state holds 4 bytes for each of the kCount parameters after its own 4, while the value
    // list covers the kPublic ones.
    EXPECT_EQ(b.chunk()->fSize, int32_t(4 + 4 * TestSynthDSP::kCount));
    // The fetch above used up the prepared content, so a second GetChunk needs a new size request
    // first.
    EXPECT_EQ(h.params->GetChunk(kState, b.chunk()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(h.params->GetChunk(orb::fourCC("midi"), b.chunk()), AAX_ERROR_INCORRECT_CHUNK_SIZE); // no size asked
    AAX_ChunkBuffer ui;
    ASSERT_EQ(h.params->GetChunk(orb::fourCC("ArUI"), ui.chunk()), AAX_SUCCESS); // may be empty
    EXPECT_EQ(ui.chunk()->fSize, 0);
    // With the size asked first, the same chunk that was empty a moment ago now carries the
    // editor's data.
    ASSERT_EQ(fetch(*h.params, orb::fourCC("ArUI"), &ui), AAX_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ui.chunk()->Data()), 3), "UI1");
}

TEST(BindingChunks, ValuesRestoredBeforeTheStateAreAppliedAfterIt) {
    BindingHarness source;
    source.params->SetParameterNormalizedValue("Gain", 0.2);
    source.params->SetParameterNormalizedValue("Pitch", 0.75);
    AAX_ChunkBuffer values, state;
    ASSERT_EQ(fetch(*source.params, kValues, &values), AAX_SUCCESS);
    // The two chunks must disagree on Gain, or the checks below could not tell which of them was
    // applied last.
    source.params->SetParameterNormalizedValue("Gain", 0.6); // the blob says 0.6, the values 0.2
    ASSERT_EQ(fetch(*source.params, kState, &state), AAX_SUCCESS);

    {
        BindingHarness h;
        ASSERT_EQ(h.params->SetChunk(kValues, values.chunk()), AAX_SUCCESS);
        // 0.5 is what the DSP held before the restore; the 0.2 from the chunk has not reached it.
        EXPECT_FLOAT_EQ(h.dsp()->getParameter(0), 0.5f); // still pending
        EXPECT_EQ(h.dsp()->sessionMessages, 1);          // the session was opening
        ASSERT_EQ(h.params->SetChunk(kState, state.chunk()), AAX_SUCCESS);
        EXPECT_FLOAT_EQ(h.dsp()->getParameter(0), 0.2f); // values after the blob
        // Pitch is parameter 3 of the DSP, and its 0.75 is the same in both chunks.
        EXPECT_FLOAT_EQ(h.dsp()->getParameter(3), 0.75f);
        EXPECT_FLOAT_EQ(h.params->shadowValue(0), 0.2f);
    }
    {
        // The opposite order on a fresh instance: the state sets Gain to 0.6 at once, and the 0.2
        // that arrives later does not replace it.
        BindingHarness h;
        ASSERT_EQ(h.params->SetChunk(kState, state.chunk()), AAX_SUCCESS);
        ASSERT_EQ(h.params->SetChunk(kValues, values.chunk()), AAX_SUCCESS);
        EXPECT_FLOAT_EQ(h.dsp()->getParameter(0), 0.6f); // the values wait for the next blob
    }
}

// Against a shadow value of 0.5, a stored 0.509 still counts as equal and 0.5091 does not, so the
// upper limit lies between 0.009 and 0.0091. Below it, a difference of 0.01 is already a change.
TEST(BindingChunks, CompareUsesTheShadowCopyWithItsTolerance) {
    BindingHarness h;
    h.params->SetParameterNormalizedValue("Gain", 0.5);
    struct Case {
        float gain;
        bool equal;
    } cases[] = {{0.5f, true}, {0.509f, true}, {0.5091f, false}, {0.49f, false}};
    for (const Case& c : cases) {
        auto payload = orbQvsData::encodeValueList({c.gain, 0.0f, 0.5f, 0.5f}); // the others as the engine holds them
        AAX_ChunkBuffer b = chunkOf(payload);
        b.chunk()->fChunkID = kValues;
        // Starts as the opposite of the expected answer, so a compare that leaves it unwritten
        // fails the test.
        bool equal = !c.equal;
        ASSERT_EQ(h.params->CompareActiveChunk(b.chunk(), &equal), AAX_SUCCESS);
        EXPECT_EQ(equal, c.equal) << c.gain;
    }
    // The change counter: a stored counter that differs is a change.
    uint32_t counter = h.params->changeCounter() + 1;
    AAX_ChunkBuffer m(4);
    m.chunk()->fSize = 4;
    m.chunk()->fChunkID = orb::fourCC("mdfy");
    std::memcpy(m.chunk()->Data(), &counter, 4);
    bool equal = true;
    h.params->CompareActiveChunk(m.chunk(), &equal);
    EXPECT_FALSE(equal);
    counter = h.params->changeCounter();
    std::memcpy(m.chunk()->Data(), &counter, 4);
    // The flag is still false from the check before, so a true can only come from this call.
    h.params->CompareActiveChunk(m.chunk(), &equal);
    EXPECT_TRUE(equal);
}

TEST(BindingChunks, RestoresReportWhatReallyHappened) {
    BindingHarness h;
    AAX_ChunkBuffer bad = chunkOf({1, 2, 3});
    EXPECT_EQ(h.params->SetChunk(kState, bad.chunk()), AAX_ERROR_CHUNK_REFUSED); // the DSP refused it
    AAX_ChunkBuffer shortCounter = chunkOf({1, 2});
    EXPECT_EQ(h.params->SetChunk(orb::fourCC("mdfy"), shortCounter.chunk()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    // Makes the test plug-in refuse MIDI chunks until the harness is destroyed and resets the
    // settings.
    testPluginSettings().refuseMidiChunk = true;
    AAX_ChunkBuffer midi = chunkOf({9, 9});
    EXPECT_EQ(h.params->SetChunk(orb::fourCC("midi"), midi.chunk()), AAX_ERROR_CHUNK_REFUSED);
    AAX_ChunkBuffer unknown = chunkOf({9});
    EXPECT_EQ(h.params->SetChunk(orb::fourCC("zzzz"), unknown.chunk()), AAX_ERROR_CHUNK_REFUSED);
    AAX_ChunkBuffer empty(0);
    // The same unknown ID is refused with one byte of content but accepted when empty.
    EXPECT_EQ(h.params->SetChunk(orb::fourCC("zzzz"), empty.chunk()), AAX_SUCCESS); // skipped
    // The counter is read with the lowest byte first: 78 56 34 12 becomes 0x12345678.
    AAX_ChunkBuffer counter = chunkOf({0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(h.params->SetChunk(orb::fourCC("mdfy"), counter.chunk()), AAX_SUCCESS);
    EXPECT_EQ(h.params->changeCounter(), 0x12345678u);
}

// State restored while no view is open is kept until the first timer pass with a view, which
// attaches the editor, restores the state and then idles. State that arrives after that pass never
// reaches the editor.
TEST(BindingChunks, EditorStateWaitsForTheEditorAndIsAOneShot) {
    BindingHarness h;
    AAX_ChunkBuffer ui = chunkOf({'A', 'B'});
    ASSERT_EQ(h.params->SetChunk(orb::fourCC("ArUI"), ui.chunk()), AAX_SUCCESS);
    ORBAAX_GUI gui;
    gui.Initialize(h.params.get());
    EXPECT_EQ(gui.TimerWakeup(), AAX_ERROR_NULL_OBJECT); // closed: it waits
    lumora::host::HostViewContainer view;
    gui.SetViewContainer(&view);
    ASSERT_EQ(gui.TimerWakeup(), AAX_SUCCESS);
    TestEditor& editor = h.plugin()->testEditor;
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"attach", "restore AB", "idle"}));
    AAX_ChunkBuffer later = chunkOf({'C'});
    h.params->SetChunk(orb::fourCC("ArUI"), later.chunk()); // after the first pass: dropped
    gui.TimerWakeup();
    EXPECT_EQ(editor.calls.back(), "idle");
    EXPECT_EQ(std::count(editor.calls.begin(), editor.calls.end(), "restore C"), 0);
    // The view is declared after the GUI object and so is destroyed before it; clearing it here
    // keeps the GUI from holding a pointer to a dead view.
    gui.SetViewContainer(nullptr);
}

} // namespace
