/*
 * Takes two descriptions written by RenderData itself, one from a fresh object and one with many
 * fields set, as seeds for the renamed fuzz target. Each must return 0 before it is offered.
 * Truncated copies of the fuller text are then run directly, without becoming seeds, and the
 * corpus is replayed last. The replay macro has to stand before the include to be seen by the
 * target's source.
 */
#define LUMORA_FUZZ_REPLAY
#define LLVMFuzzerTestOneInput fuzzRenderData
#include "tests/fuzz/RenderDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

namespace {
std::vector<uint8_t> bytesOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}
} // namespace

TEST(FuzzCorpus, RenderData) {
    using namespace lumora::test;
    kxApplication::createIfNone();
    RenderData fresh;
    RenderData full;
    // The text value holds a ';', the character that also ends each entry, so the written form has
    // to cope with a separator inside a value.
    full.fromString("#OBJECT#RenderData:fakePixmap[bool]=1;pixmapAnimation[QString]=fuzz/frame.png;"
                    "pixmapOffset[QPoint]=1 -2;drawIntensity[int]=150;drawMode[RenderMode]=Subtract;"
                    "pixmapAlignment[Alignment]=Center;shadowOffset[QPoint]=2 2;shadowBlur[int]=3;"
                    "shadowIntensity[int]=128;shadowColor[QColor]=0x123456;bumpLeft[int]=2;bumpTop[int]=1;"
                    "bumpRight[int]=2;bumpBottom[int]=1;bumpShrink[QSize]=1 1;bumpClipMode[int]=2;"
                    "text[QString]=x;y|z;textOffset[QPoint]=0 4;textAlignment[Alignment]=BottomRight;"
                    "textColor[QColor]=0xabcdef;colorTL[QColor]=0x0;colorBR[QColor]=0xff;colorIntensity[int]=100;"
                    "gradientAngle[int]=90;",
                    true);
    const struct {
        const char* name;
        QString text;
    } seeds[] = {{"writer-fresh.txt", fresh.toString()}, {"writer-full.txt", full.toString()}};
    for (const auto& seed : seeds) {
        const std::vector<uint8_t> bytes = bytesOf(seed.text);
        EXPECT_EQ(fuzzRenderData(bytes.data(), bytes.size()), 0);
        offerSeed("RenderData", seed.name, bytes);
    }
    // Every prefix of a written description is a hostile text of its own.
    const std::vector<uint8_t> full8 = bytesOf(full.toString());
    // Lengths run 0, 7, 14 and so on, so the first call gets no bytes and the cuts fall at varying
    // places within the entries.
    for (size_t n = 0; n < full8.size(); n += 7)
        fuzzRenderData(full8.data(), n);
    EXPECT_GT(replayCorpus("RenderData", fuzzRenderData), 8);
}
