#include "tests/engine/core/PatchXmlSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/ZxTestArp.h"

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::KindsPart;
using zxtest::LogCapture;
using zxtest::stateOf;

namespace {

ZxPatch* create(EngineRig& rig, const std::string& xml) {
    zxtest::registerKindsPart();
    return rig.instance->createPatch(xml.data(), unsigned(xml.size()));
}

// The shape of the product's patch: a MIDI processor with the instrument as its child, then
// effects in series, one of them of a type this build does not make.
const char* const kProductShape = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "<ZxPatch Version=\"1.0\" id=\"Product\">\r\n"
                                  "\t<ZxPart Type=\"TestArp\" Name=\"Arp\" Children=\"1\"/>\r\n"
                                  "\t<ZxPart Type=\"TestTone\" Name=\"Synth\"/>\r\n"
                                  "\t<ZxPart Type=\"NoSuchEffect\" Name=\"Chorus\"/>\r\n"
                                  "\t<ZxPart Type=\"TestHalf\" Name=\"Delay\" id=\"delay\"/>\r\n"
                                  "\t<Level>0.5</Level>\r\n"
                                  "</ZxPatch>\r\n";

} // namespace

TEST(PatchXml, CreatePatchBuildsTheTreeSkipsUnknownTypesAndPlays) {
    EngineRig rig;
    LogCapture log;
    ZxPatch* p = create(rig, kProductShape);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(log.has("  failed to create NoSuchEffect \"Chorus\""));
    ASSERT_EQ(p->partCount(), 3);
    EXPECT_STREQ(p->partType(0), "TestArp");
    EXPECT_STREQ(p->partName(1), "Synth");
    EXPECT_STREQ(p->partType(2), "TestHalf");
    EXPECT_EQ(p->part(2)->getName(), "delay");
    EXPECT_EQ(p->getName(), "Product");
    EXPECT_EQ(p->partChildCount(0), 1);
    EXPECT_EQ(p->partChildCount(1), 0);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchLevel), 0.5f);

    rig.instance->addPatch(p);
    rig.render();
    // The tone (DC 1.0) runs under the MIDI part, then the half effect, at level 0.5 x trim 0.5.
    const float level = 8.0f * 0.25f * 0.25f;
    EXPECT_NEAR(rig.out(0, 100), 0.5f * level, 1e-4f);
}

TEST(PatchXml, ParametersAsAttributesOfTheRootAndElementsAlike) {
    EngineRig rig;
    ZxPatch* p = create(rig, "<ZxPatch Level=\"0.25\" Pan=\"0.75\"><MonoMode>Mono</MonoMode>"
                             "<Octave>2</Octave><Comment>hello</Comment></ZxPatch>");
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchLevel), 0.25f);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchPan), 0.75f);
    EXPECT_EQ(p->settings().monoMode, 2);
    EXPECT_EQ(p->totalTranspose(), 24); // octave step 2 (offset -4 gives index 2 => +2 octaves)
    int n = 0;
    const char* comment = static_cast<const char*>(p->getData(105, &n));
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "hello");
    EXPECT_EQ(n, 6);
    rig.instance->addPatch(p); // the instance ends it
}
