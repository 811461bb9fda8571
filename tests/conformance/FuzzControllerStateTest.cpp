/*
 * Builds a controller with two pages, saves its state and feeds that to the renamed fuzz entry
 * point, whole and cut short, before replaying the corpus. Both defines must come before the
 * include, which they affect.
 */
#define LUMORA_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput fuzzControllerState
#include "tests/fuzz/ControllerStateFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// Seeds from our own writer (a page open with states of both pages) and their prefixes; then the
// corpus.
TEST(FuzzCorpus, ControllerState) {
    using namespace lumora::test;
    kxApplication::createIfNone();
    orb::Node root;
    QWidget container;
    container.resize(40, 30);
    CTesseraController c(&root, nullptr, nullptr, nullptr, false);
    c.setPageContainer(&container);
    c.addAction("A", new CreatePageAction(&c, "FuzzPageA"));
    c.addAction("B", new TogglePageAction(&c, "FuzzPageB"));
    c.triggerAction("A");
    // The text is set while page A is current, before B is triggered, so that each page has a
    // state of its own to save.
    static_cast<TextPage*>(c.currentPage())->text = "page A";
    c.triggerAction("B");
    static_cast<TextPage*>(c.currentPage())->text = "page B";
    const QByteArray state = saved(c);
    ASSERT_FALSE(state.isEmpty());
    const std::vector<uint8_t> bytes(state.begin(), state.end());
    EXPECT_EQ(fuzzControllerState(bytes.data(), bytes.size()), 0);
    offerSeed("ControllerState", "writer-two-pages.bin", bytes);
    // Prefixes of 0, 3, 6 and so on bytes; they only have to be survived, so the result is not
    // checked.
    for (size_t n = 0; n < bytes.size(); n += 3)
        fuzzControllerState(bytes.data(), n);
    EXPECT_GE(replayCorpus("ControllerState", fuzzControllerState), 1);
}
