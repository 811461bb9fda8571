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

namespace {

// A patch with a bit of everything the format carries.
ZxPatch* richPatch(EngineRig& rig) {
    zxtest::registerKindsPart();
    ZxPatch* p = rig.instance->newPatch();
    EXPECT_TRUE(p->insertModule(0, "TestArp"));
    EXPECT_TRUE(p->insertModule(1, "TestKinds"));
    EXPECT_TRUE(p->insertModule(2, "TestHalf"));
    EXPECT_EQ(p->partChildCount(0), 2); // a MIDI processor owns what follows it
    p->setPartChildCount(0, 1);
    p->setName("rich");
    p->setPartName(1, "Kinds & <co>");
    p->part(1)->setName("kinds");
    auto* kinds = static_cast<KindsPart*>(p->part(1));
    p->setPartParameterAt(1, 0, 0.625f);
    p->setPartParameterAt(1, 1, 1.0f);
    p->setPartParameterAt(1, 2, 0.3f);
    kinds->setData(3, "label", 6);
    kinds->setData(4, "\x00\xFF\x1A", 3);
    p->setPartParameterAt(2, ZxPatch::kMuteId, 1.0f);
    p->setPartParameterAt(1, ZxPatch::kSoloId, 1.0f);
    p->setParameter(kPatchLevel, 0.25f);
    p->setParameter(kPatchMonoMode, 1.0f);
    p->setData(107, "An Author", 0);
    const char* xml = "<ZxPart Version=\"1.0\" Type=\"TestKinds\">"
                      "<ZxAssign Source=\"CC20\" Dest=\"Gain\" Max=\"0.5\" Mode=\"Relative\" SourceValue=\"0.25\"/>"
                      "<ZxAssign Source=\"Edit2\" Dest=\"Shape\" Mode=\"Switch\"/>"
                      "<ZxAssign Source=\"Keyswitch3\" Dest=\"Mute\" Mode=\"Toggle\" Active=\"0\"/>"
                      "<ZxAssign Source=\"DrumPad1\"/>"
                      "<ZxAssign Source=\"AutoLane2\" Dest=\"Steps\" Min=\"0.125\"/>"
                      "</ZxPart>";
    EXPECT_TRUE(p->mergePartState(1, xml, int(std::strlen(xml)), false, false, true));
    // Restore what the merge reset.
    p->setPartParameterAt(1, 0, 0.625f);
    p->setPartParameterAt(1, 1, 1.0f);
    p->setPartParameterAt(1, 2, 0.3f);
    kinds->setData(3, "label", 6);
    kinds->setData(4, "\x00\xFF\x1A", 3);
    const char* withAssign = "<ZxPart Version=\"1.0\" Type=\"TestHalf\"/>";
    EXPECT_TRUE(p->mergePartState(2, withAssign, int(std::strlen(withAssign)), false, false, true));
    return p;
}

} // namespace

TEST(PatchXml, GetStateLoadedIntoANewPatchGivesTheSameText) {
    EngineRig rig;
    ZxPatch* p = richPatch(rig);
    // Assignments and names on the patch itself, through a full load of a patch document.
    const std::string first = stateOf(p);
    const std::string withOwn = first.substr(0, first.rfind("</ZxPatch>")) +
                                "\t<ZxAssign Source=\"CC1\" Dest=\"Pan\" Min=\"-1.\"/>\r\n"
                                "\t<ZxAssign Source=\"CC64\" Name=\"Sustain\"/>\r\n"
                                "\t<ZxAssign Source=\"Edit1\" Name=\"Bright\"/>\r\n"
                                "\t<ZxAssign Source=\"Keyswitch2\" Name=\"Legato\"/>\r\n</ZxPatch>\r\n";
    ZxPatch* a = rig.instance->createPatch(withOwn.data(), unsigned(withOwn.size()));
    ASSERT_NE(a, nullptr);
    const std::string textA = stateOf(a);
    ZxPatch* b = rig.instance->createPatch(textA.data(), unsigned(textA.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(stateOf(b), textA);

    // What the text carries.
    for (const char* piece : {
             "<ZxPatch Version=\"1.0\" id=\"rich\">\r\n\t<ZxPart Type=\"TestArp\" Children=\"1\"/>\r\n",
             "\t<ZxPart Type=\"TestKinds\" Name=\"Kinds &amp; &lt;co&gt;\" Solo=\"On\" id=\"kinds\">\r\n"
             "\t\t<Gain>0.625</Gain>\r\n\t\t<Shape>Pulse</Shape>\r\n\t\t<Steps>3</Steps>\r\n"
             "\t\t<Label>label</Label>\r\n\t\t<Blob>00FF1A</Blob>\r\n"
             "\t\t<ZxAssign Source=\"CC20\" Dest=\"Gain\" Max=\"0.5\" Mode=\"Relative\" SourceValue=\"0.25\"/>\r\n"
             "\t\t<ZxAssign Source=\"Edit2\" Dest=\"Shape\" Mode=\"Switch\"/>\r\n"
             "\t\t<ZxAssign Source=\"Keyswitch3\" Dest=\"Mute\" Active=\"0\" Mode=\"Toggle\" SourceValue=\"0.5\"/>\r\n"
             "\t\t<ZxAssign Source=\"DrumPad1\" Mode=\"DrumPad\" SourceValue=\"0.5\"/>\r\n"
             "\t\t<ZxAssign Source=\"AutoLane2\" Dest=\"Steps\" Min=\"0.125\"/>\r\n\t</ZxPart>\r\n",
             "\t<ZxPart Type=\"TestHalf\" Mute=\"On\"/>\r\n",
             "\t<Level>0.25</Level>\r\n", "\t<MonoMode>Mono</MonoMode>\r\n", "\t<Author>An Author</Author>\r\n",
             "\t<MasterVolume>0.5</MasterVolume>\r\n", "\t<SendAllCCsToParts>0</SendAllCCsToParts>\r\n",
             "\t<ZxAssign Source=\"CC1\" Dest=\"Pan\" Min=\"-1.\"/>\r\n",
             "\t<ZxAssign Source=\"CC64\" Name=\"Sustain\"/>\r\n\t<ZxAssign Source=\"Edit1\" Name=\"Bright\"/>\r\n"
             "\t<ZxAssign Source=\"Keyswitch2\" Name=\"Legato\"/>\r\n</ZxPatch>\r\n"})
        EXPECT_NE(textA.find(piece), std::string::npos) << piece << "\n---\n" << textA;
    EXPECT_EQ(textA.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    // Untouched defaults (the default controller assignments, default parameters) stay out.
    EXPECT_EQ(textA.find("Source=\"CC7\""), std::string::npos);
    EXPECT_EQ(textA.find("<Pan>"), std::string::npos);
    rig.instance->addPatch(a);
    rig.instance->addPatch(b);
    rig.instance->addPatch(p);
}

TEST(PatchXml, PartDocumentBytes) {
    EngineRig rig;
    ZxPatch* p = richPatch(rig);
    EXPECT_EQ(zxtest::partStateOf(p, 1, false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<ZxPart Version=\"1.0\" Type=\"TestKinds\" Name=\"Kinds &amp; &lt;co&gt;\" id=\"kinds\">\r\n"
              "\t<Gain>0.625</Gain>\r\n\t<Shape>Pulse</Shape>\r\n\t<Steps>3</Steps>\r\n"
              "\t<Label>label</Label>\r\n\t<Blob>00FF1A</Blob>\r\n"
              "\t<ZxAssign Source=\"CC20\" Dest=\"Gain\" Max=\"0.5\" Mode=\"Relative\" SourceValue=\"0.25\"/>\r\n"
              "\t<ZxAssign Source=\"Edit2\" Dest=\"Shape\" Mode=\"Switch\"/>\r\n"
              "\t<ZxAssign Source=\"Keyswitch3\" Dest=\"Mute\" Active=\"0\" Mode=\"Toggle\" SourceValue=\"0.5\"/>\r\n"
              "\t<ZxAssign Source=\"DrumPad1\" Mode=\"DrumPad\" SourceValue=\"0.5\"/>\r\n"
              "\t<ZxAssign Source=\"AutoLane2\" Dest=\"Steps\" Min=\"0.125\"/>\r\n"
              "</ZxPart>\r\n");
    // All parameters: defaults too, an empty element for a text without data.
    auto* kinds = static_cast<KindsPart*>(p->part(1));
    kinds->setData(3, "", 0);
    p->setPartParameterAt(1, 0, 0.5f);
    const std::string all = zxtest::partStateOf(p, 1, true);
    EXPECT_NE(all.find("\t<Gain>0.5</Gain>\r\n"), std::string::npos);
    EXPECT_NE(all.find("\t<Label/>\r\n"), std::string::npos);
    EXPECT_EQ(zxtest::partStateOf(p, 1, false).find("<Label"), std::string::npos);
    EXPECT_EQ(p->getPartState(3, nullptr, false), nullptr);
    EXPECT_EQ(p->getPartState(-1, nullptr, false), nullptr);
    rig.instance->addPatch(p);
}
