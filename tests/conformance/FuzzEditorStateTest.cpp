/*
 * Does for a whole editor what a saved state needs: opens two pages through its controller, saves,
 * and feeds the bytes to the renamed fuzz entry point, whole and truncated, before the corpus
 * replay.
 */
#define LUMORA_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput fuzzEditorState
#include "tests/fuzz/EditorStateFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// Seeds from our own writer (a page open with states of both pages) and their prefixes; then the
// corpus.
TEST(FuzzCorpus, EditorState) {
    using namespace lumora::test;
    kxApplication::createIfNone();
    orb::Node root;
    CTesseraGUI editor(nullptr, &root);
    // The controller is reached through the editor, so the pages opened here are part of the state
    // that editorSaved takes.
    CTesseraController* c = editor.controller();
    c->addAction("A", new CreatePageAction(c, "EditorFuzzPageA"));
    c->addAction("B", new TogglePageAction(c, "EditorFuzzPageB"));
    c->triggerAction("A");
    static_cast<TextPage*>(c->currentPage())->text = "page A";
    c->triggerAction("B");
    static_cast<TextPage*>(c->currentPage())->text = "page B";
    const QByteArray state = editorSaved(editor);
    ASSERT_FALSE(state.isEmpty());
    const std::vector<uint8_t> bytes(state.begin(), state.end());
    EXPECT_EQ(fuzzEditorState(bytes.data(), bytes.size()), 0);
    offerSeed("EditorState", "writer-two-pages.bin", bytes);
    // Cuts the state at every third length, starting with no bytes at all.
    for (size_t n = 0; n < bytes.size(); n += 3)
        fuzzEditorState(bytes.data(), n);
    EXPECT_GE(replayCorpus("EditorState", fuzzEditorState), 1);
}
