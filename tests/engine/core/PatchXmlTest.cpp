/*
 * Checks the patch XML reader and writer from both ends: documents are loaded and the resulting
 * patch is queried, or a patch is built by calls and its text compared. The round-trip,
 * part-document and locale tests share richPatch; the others start from literal XML or an empty
 * patch. Patches are handed to the instance with addPatch once their checks are done, except in
 * the rendering test, which adds its patch before render. The text rules pinned here include CRLF
 * line ends, attribute order, omitted defaults and clamped values.
 */
#include "tests/engine/core/PatchXmlSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "engine/core/ZxTestArp.h"
#include "tests/support/DecimalCommaLocale.h"

#include <clocale>

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::KindsPart;
using zxtest::LogCapture;
using zxtest::stateOf;

namespace {

// TestKinds is registered before parsing because an element with an unknown type yields no part.
// The result can be null, so callers assert it before use.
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
    // Four elements minus the unknown one leave three slots with no gap: the element after the
    // skipped one lands in slot 2.
    ASSERT_EQ(p->partCount(), 3);
    EXPECT_STREQ(p->partType(0), "TestArp");
    EXPECT_STREQ(p->partName(1), "Synth");
    EXPECT_STREQ(p->partType(2), "TestHalf");
    // The part's own name comes from the id attribute. The Name attribute goes to the slot instead
    // and is read with partName, as for slot 1 above.
    EXPECT_EQ(p->part(2)->getName(), "delay");
    EXPECT_EQ(p->getName(), "Product");
    // Children="1" limits the MIDI part to the tone, so the half effect stays beside it at the top
    // level and processes its output.
    EXPECT_EQ(p->partChildCount(0), 1);
    EXPECT_EQ(p->partChildCount(1), 0);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchLevel), 0.5f);

    rig.instance->addPatch(p);
    rig.render();
    // The tone (DC 1.0) runs under the MIDI part, then the half effect, at level 0.5 x trim 0.5.
    const float level = 8.0f * 0.25f * 0.25f;
    // The level works out as 8 x 0.25 x 0.25 = 0.5, and the half effect brings the expected sample
    // down to 0.25.
    EXPECT_NEAR(rig.out(0, 100), 0.5f * level, 1e-4f);
}

TEST(PatchXml, ParametersAsAttributesOfTheRootAndElementsAlike) {
    EngineRig rig;
    ZxPatch* p = create(rig, "<ZxPatch Level=\"0.25\" Pan=\"0.75\"><MonoMode>Mono</MonoMode>"
                             "<Octave>2</Octave><Comment>hello</Comment></ZxPatch>");
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchLevel), 0.25f);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchPan), 0.75f);
    // List parameters are read by entry text; "Mono" is entry 2.
    EXPECT_EQ(p->settings().monoMode, 2);
    EXPECT_EQ(p->totalTranspose(), 24); // octave step 2 (offset -4 gives index 2 => +2 octaves)
    int n = 0;
    const char* comment = static_cast<const char*>(p->getData(105, &n));
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment, "hello");
    // The stored size counts the terminator: five letters plus one.
    EXPECT_EQ(n, 6);
    rig.instance->addPatch(p); // the instance ends it
}

namespace {

// A patch with a bit of everything the format carries.
ZxPatch* richPatch(EngineRig& rig) {
    // insertModule looks the type up by name, so the registration has to come first.
    zxtest::registerKindsPart();
    ZxPatch* p = rig.instance->newPatch();
    EXPECT_TRUE(p->insertModule(0, "TestArp"));
    EXPECT_TRUE(p->insertModule(1, "TestKinds"));
    EXPECT_TRUE(p->insertModule(2, "TestHalf"));
    EXPECT_EQ(p->partChildCount(0), 2); // a MIDI processor owns what follows it
    // Narrowing the count from 2 to 1 leaves TestHalf as a sibling. The writer then puts
    // Children="1" on the first part.
    p->setPartChildCount(0, 1);
    p->setName("rich");
    p->setPartName(1, "Kinds & <co>");
    p->part(1)->setName("kinds");
    auto* kinds = static_cast<KindsPart*>(p->part(1));
    // The normalised values are chosen for their text: 0.625 prints exactly, 1.0 picks the last of
    // the three list entries (Pulse), and 0.3 on the 0 to 10 range gives step 3.
    p->setPartParameterAt(1, 0, 0.625f);
    p->setPartParameterAt(1, 1, 1.0f);
    p->setPartParameterAt(1, 2, 0.3f);
    kinds->setData(3, "label", 6);
    // The blob starts with a zero byte, so its length must be given; anything that treated it as a
    // C string would lose all of it. It is written as the digit pairs 00FF1A.
    kinds->setData(4, "\x00\xFF\x1A", 3);
    p->setPartParameterAt(2, ZxPatch::kMuteId, 1.0f);
    p->setPartParameterAt(1, ZxPatch::kSoloId, 1.0f);
    p->setParameter(kPatchLevel, 0.25f);
    p->setParameter(kPatchMonoMode, 1.0f);
    // A size of 0 makes the patch measure the text itself, and the whole name appears in the
    // Author element.
    p->setData(107, "An Author", 0);
    // Covers several source families and a spread of optional attributes. The writer normalises
    // them: DrumPad1 is given no mode here but comes back with Mode="DrumPad" and
    // SourceValue="0.5", and the inactive Keyswitch3 gains its SourceValue too.
    const char* xml = "<ZxPart Version=\"1.0\" Type=\"TestKinds\">"
                      "<ZxAssign Source=\"CC20\" Dest=\"Gain\" Max=\"0.5\" Mode=\"Relative\" SourceValue=\"0.25\"/>"
                      "<ZxAssign Source=\"Edit2\" Dest=\"Shape\" Mode=\"Switch\"/>"
                      "<ZxAssign Source=\"Keyswitch3\" Dest=\"Mute\" Mode=\"Toggle\" Active=\"0\"/>"
                      "<ZxAssign Source=\"DrumPad1\"/>"
                      "<ZxAssign Source=\"AutoLane2\" Dest=\"Steps\" Min=\"0.125\"/>"
                      "</ZxPart>";
    // The merge brings in the assignments but puts the part's parameters and data back to their
    // defaults, hence the second round of calls below. The slot name, the id and Solo set earlier
    // survive it.
    EXPECT_TRUE(p->mergePartState(1, xml, int(std::strlen(xml)), false, false, true));
    // Restore what the merge reset.
    p->setPartParameterAt(1, 0, 0.625f);
    p->setPartParameterAt(1, 1, 1.0f);
    p->setPartParameterAt(1, 2, 0.3f);
    kinds->setData(3, "label", 6);
    kinds->setData(4, "\x00\xFF\x1A", 3);
    const char* withAssign = "<ZxPart Version=\"1.0\" Type=\"TestHalf\"/>";
    // This document has no children, and the Mute set on slot 2 before the merge is still written
    // afterwards.
    EXPECT_TRUE(p->mergePartState(2, withAssign, int(std::strlen(withAssign)), false, false, true));
    return p;
}

} // namespace

TEST(PatchXml, GetStateLoadedIntoANewPatchGivesTheSameText) {
    EngineRig rig;
    ZxPatch* p = richPatch(rig);
    // Assignments and names on the patch itself, through a full load of a patch document.
    const std::string first = stateOf(p);
    // The text is cut at the last closing tag so that the patch's own assignments can be added
    // inside the root, then closed again. Searching from the end finds the root's tag after
    // everything else.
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
    // The comparison is between two generations of written text, not with the hand-extended input,
    // whose element order and spelling need not be the writer's.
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
    // With a start position of 0, rfind can match only at index 0, so this tests that the text
    // begins with the XML declaration.
    EXPECT_EQ(textA.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    // Untouched defaults (the default controller assignments, default parameters) stay out.
    EXPECT_EQ(textA.find("Source=\"CC7\""), std::string::npos);
    // Pan is an assignment's destination here, but its own value was not changed, so no element is
    // written for it.
    EXPECT_EQ(textA.find("<Pan>"), std::string::npos);
    rig.instance->addPatch(a);
    rig.instance->addPatch(b);
    rig.instance->addPatch(p);
}

TEST(PatchXml, PartDocumentBytes) {
    EngineRig rig;
    ZxPatch* p = richPatch(rig);
    // Comparing the whole document fixes the order of attributes and elements as well as the line
    // ends. Against the part's element inside a patch, it has its own Version, one tab less, and
    // no Solo although slot 1 is soloed.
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
    // 0.5 is Gain's default in the table, so the element can appear only because all parameters
    // were asked for.
    p->setPartParameterAt(1, 0, 0.5f);
    const std::string all = zxtest::partStateOf(p, 1, true);
    EXPECT_NE(all.find("\t<Gain>0.5</Gain>\r\n"), std::string::npos);
    EXPECT_NE(all.find("\t<Label/>\r\n"), std::string::npos);
    // Without that request the emptied label vanishes altogether instead of leaving an empty
    // element.
    EXPECT_EQ(zxtest::partStateOf(p, 1, false).find("<Label"), std::string::npos);
    // The patch has slots 0 to 2, so 3 is the first index past the end. A bad slot gives null, and
    // the size pointer may then be null as well.
    EXPECT_EQ(p->getPartState(3, nullptr, false), nullptr);
    EXPECT_EQ(p->getPartState(-1, nullptr, false), nullptr);
    rig.instance->addPatch(p);
}

// Each case loads one small document into a fresh engine and runs its own check, so no setting
// leaks from one case to the next.
TEST(PatchXml, ReaderRulesAndEdges) {
    struct Case {
        const char* what;
        const char* xml;
        std::function<void(ZxPatch*)> check;
    };
    // The data case needs tracing: in 0aFF7 the lower-case a counts as zero, so 0a gives byte 00,
    // FF gives FF, and the 7 has no partner and is dropped. The expected string states its length
    // of 2 because it begins with a zero byte.
    const std::vector<Case> cases = {
        {"Mute and Solo before Type are not applied, id is",
         "<ZxPatch><ZxPart Mute=\"On\" Solo=\"true\" id=\"early\" Type=\"TestKinds\"/></ZxPatch>",
         [](ZxPatch* p) {
             // Attributes take effect in the order they are written. Until Type has made the part
             // there is nothing to mute or solo, while the id is kept and given to the part later.
             EXPECT_EQ(p->partEntryParameter(0, ZxPatch::kMuteId), 0.0f);
             EXPECT_EQ(p->partEntryParameter(0, ZxPatch::kSoloId), 0.0f);
             EXPECT_EQ(p->part(0)->getName(), "early");
         }},
        {"Mute and Solo after Type, in any letter case",
         "<ZxPatch><ZxPart Type=\"TestKinds\" Mute=\"oN\" Solo=\"T\"/></ZxPatch>",
         [](ZxPatch* p) {
             EXPECT_EQ(p->partEntryParameter(0, ZxPatch::kMuteId), 1.0f);
             EXPECT_EQ(p->partEntryParameter(0, ZxPatch::kSoloId), 1.0f);
         }},
        {"CC0 and Edit1 address the first sources",
         "<ZxPatch><ZxAssign Source=\"CC0\" Dest=\"Pan\"/><ZxAssign Source=\"Edit1\" Dest=\"Level\"/></ZxPatch>",
         [](ZxPatch* p) {
             // A failed ASSERT inside a lambda leaves only the lambda, so the loop below still
             // hands the patch over.
             ASSERT_NE(p->assignmentChain(ZxPatch::kTableControllers, 0), nullptr);
             EXPECT_EQ(p->assignmentChain(ZxPatch::kTableControllers, 0)->destinationId, uint32_t(kPatchPan));
             // Controllers are numbered from 0 and knobs from 1, so CC0 and Edit1 both land at
             // index 0 of their tables.
             ASSERT_NE(p->assignmentChain(ZxPatch::kTableKnobs, 0), nullptr);
         }},
        {"data digits: upper case A-F read, an odd last digit dropped",
         "<ZxPatch><ZxPart Type=\"TestKinds\"><Blob>0aFF7</Blob></ZxPart></ZxPatch>",
         [](ZxPatch* p) { EXPECT_EQ(static_cast<KindsPart*>(p->part(0))->blob, std::string("\x00\xFF", 2)); }},
        {"a second Type in one element makes no second part",
         "<ZxPatch><ZxPart Type=\"TestKinds\" Type=\"TestHalf\"/></ZxPatch>",
         [](ZxPatch* p) {
             // The first Type wins, and the later one does not replace the part either.
             EXPECT_EQ(p->partCount(), 1);
             EXPECT_STREQ(p->partType(0), "TestKinds");
         }},
        {"Children beyond the array or negative are cut to the tree",
         "<ZxPatch><ZxPart Type=\"TestArp\" Children=\"99\"/><ZxPart Type=\"TestArp\" Children=\"5\"/>"
         "<ZxPart Type=\"TestKinds\" Children=\"-4\"/></ZxPatch>",
         [](ZxPatch* p) {
             // Three parts in a row: 99 is cut to the 2 that follow the first, 5 to the 1 that
             // follows the second, and -4 becomes 0.
             EXPECT_EQ(p->partChildCount(0), 2);
             EXPECT_EQ(p->partChildCount(1), 1);
             EXPECT_EQ(p->partChildCount(2), 0);
         }},
        {"values outside 0..1 are clamped; stepped text that is no number reads as step 0",
         "<ZxPatch Level=\"1e30\" Pan=\"-3\"><Octave>x</Octave><MonoMode>Nonsense</MonoMode></ZxPatch>",
         [](ZxPatch* p) {
             EXPECT_EQ(p->getParameter(kPatchLevel), 1.0f);
             EXPECT_EQ(p->getParameter(kPatchPan), 0.0f);
             EXPECT_EQ(p->totalTranspose(), 0); // step index 0 of -4..+4
             // A text that matches no list entry falls back to entry 0 instead of keeping the
             // previous value or refusing the document.
             EXPECT_EQ(p->settings().monoMode, 0);
         }},
        {"sources out of range, too short for their table, or unknown are refused",
         "<ZxPatch><ZxAssign Source=\"C\" Dest=\"Pan\"/><ZxAssign Source=\"CC132\" Dest=\"Pan\"/>"
         "<ZxAssign Source=\"Edit0\" Dest=\"Pan\"/><ZxAssign Source=\"Edit7\" Dest=\"Pan\"/>"
         "<ZxAssign Source=\"Ke\" Dest=\"Pan\"/><ZxAssign Source=\"Xy3\" Dest=\"Pan\"/>"
         "<ZxAssign Source=\"CC3\" Dest=\"NoSuchParameter\"/><ZxAssign Dest=\"Pan\"/></ZxPatch>",
         [](ZxPatch* p) {
             // A new patch already has some default assignments, so a chain may exist here. What
             // counts is that none of the refused elements has added to it or altered it.
             for (int t = 0; t < ZxPatch::kTables; ++t)
                 for (int s = 0; s < 6; ++s)
                     if (ZxAssignment* a = p->assignmentChain(t, s)) {
                         EXPECT_TRUE(a->isUntouchedDefault()) << t << " " << s;
                     }
             // CC3 has no default chain, so an unknown destination must leave the entry empty.
             EXPECT_EQ(p->assignmentChain(ZxPatch::kTableControllers, 3), nullptr);
         }},
        {"older name form and the empty key name",
         "<ZxPatch><CCName5>Porta</CCName5><KnobName2>Cut</KnobName2><KeyName3>Stab</KeyName3>"
         "<CCName200>Nope</CCName200><KnobName>Nope</KnobName><CurrentKeyswitch>1</CurrentKeyswitch>"
         "<KeyName2/></ZxPatch>",
         [](ZxPatch* p) {
             // The older elements are checked through the writer, which turns them into the
             // current ZxAssign form with the same numbers.
             const std::string s = stateOf(p);
             EXPECT_NE(s.find("<ZxAssign Source=\"CC5\" Name=\"Porta\"/>"), std::string::npos);
             EXPECT_NE(s.find("<ZxAssign Source=\"Edit2\" Name=\"Cut\"/>"), std::string::npos);
             EXPECT_NE(s.find("<ZxAssign Source=\"Keyswitch3\" Name=\"Stab\"/>"), std::string::npos);
             // CCName200 is beyond the controller range and KnobName has no number at all; both
             // are dropped without failing the load.
             EXPECT_EQ(s.find("Nope"), std::string::npos);
             EXPECT_EQ(p->currentKeyswitch(), -1); // key 2 (index 1) had no chain and was current
         }},
        {"a name-only element replaces a default chain",
         "<ZxPatch><ZxAssign Source=\"CC7\" Name=\"Volume\"/></ZxPatch>",
         [](ZxPatch* p) { EXPECT_EQ(p->assignmentChain(ZxPatch::kTableControllers, 7), nullptr); }},
    };
    for (const Case& c : cases) {
        // Adds the case's description to a failure message, since the checks all run from the same
        // loop.
        SCOPED_TRACE(c.what);
        EngineRig rig;
        ZxPatch* p = create(rig, c.xml);
        ASSERT_NE(p, nullptr);
        c.check(p);
        rig.instance->addPatch(p);
    }
}

// A refused load must leave the patch as it was, which is judged by comparing its written text
// before and after.
TEST(PatchXml, RefusedDocumentsChangeNothing) {
    EngineRig rig;
    zxtest::registerKindsPart();
    ZxPatch* p = rig.instance->newPatch();
    const std::string before = stateOf(p);
    // The list mixes blank input, tags cut short, a part as the root, bare text and a closing tag
    // alone. Both message codes must refuse each of them.
    for (const char* xml : {"", "   ", "<", "<ZxPatc", "<ZxPart Type=\"TestKinds\"/>", "ZxPatch", "</ZxPatch>"}) {
        EXPECT_FALSE(p->setData(orb::fourCC("chnk"), xml, int(std::strlen(xml)))) << xml;
        EXPECT_FALSE(p->setData(orb::fourCC("para"), xml, int(std::strlen(xml)))) << xml;
    }
    EXPECT_FALSE(p->setData(orb::fourCC("chnk"), nullptr, 10));
    EXPECT_EQ(stateOf(p), before);
    // The length 8 covers the whole element, so it is the root's name that is refused here, not a
    // truncated tag.
    EXPECT_EQ(rig.instance->createPatch("<Other/>", 8), nullptr);

    // A patch that has parts refuses a second full load but takes parameters.
    const std::string doc = "<ZxPatch><ZxPart Type=\"TestKinds\"/></ZxPatch>";
    // The first load succeeds only because the refused documents above left no parts behind.
    ASSERT_TRUE(p->setState(doc.data(), int(doc.size()), false, false));
    // Capturing starts after the accepted load, so the message found below must come from the
    // second one.
    LogCapture log;
    EXPECT_FALSE(p->setState(doc.data(), int(doc.size()), false, false));
    EXPECT_TRUE(log.has("ZxPatch::setState should not be called if parts already exist!"));
    EXPECT_EQ(p->partCount(), 1);
    rig.instance->addPatch(p);
}

TEST(PatchXml, ParametersOnlyKeepsMixAndMidiSettings) {
    EngineRig rig;
    ZxPatch* p = rig.instance->newPatch();
    // The values differ from what the document asks for: Level is 0.3 here and 0.9 there, so a
    // setting that was overwritten would show.
    const std::pair<int, float> kept[] = {{kPatchMute, 1.0f},       {kPatchSolo, 1.0f},      {kPatchLevel, 0.3f},
                                          {kPatchPan, 0.2f},        {kPatchOutputBus, 0.1f}, {kPatchMidiChannel, 0.4f},
                                          {kPatchMidiBus, 0.5f},    {kPatchAutomationChannel, 0.25f}};
    for (auto [i, v] : kept)
        p->setParameter(i, v);
    // These two are not among the kept settings. The document does not mention them, so the load
    // has to return them to their default of 0.5.
    p->setParameter(kPatchLevelTrim, 0.9f);
    p->setParameter(kPatchTranspose, 0.9f);
    const char* xml = "<ZxPatch Level=\"0.9\" FineTune=\"0.75\"><ZxPart Type=\"TestHalf\"/>"
                      "<ZxAssign Source=\"CC3\" Dest=\"Pan\"/></ZxPatch>";
    ASSERT_TRUE(p->setData(orb::fourCC("para"), xml, int(std::strlen(xml))));
    for (auto [i, v] : kept)
        EXPECT_FLOAT_EQ(p->getParameter(i), v) << i;
    EXPECT_FLOAT_EQ(p->getParameter(kPatchLevelTrim), 0.5f);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchTranspose), 0.5f);
    EXPECT_FLOAT_EQ(p->getParameter(kPatchFineTune), 0.75f);
    // The document's part and assignment are ignored without making the load fail.
    EXPECT_EQ(p->partCount(), 0);
    EXPECT_EQ(p->assignmentChain(ZxPatch::kTableControllers, 3), nullptr);
    rig.instance->addPatch(p);
}

// The writer prints and the reader parses numbers in the C locale: under a decimal-comma locale
// the text is byte for byte the one written in the C locale, and it loads back the same.
TEST(PatchXml, TextIsTheSameUnderADecimalCommaLocale) {
    EngineRig rig;
    ZxPatch* p = richPatch(rig);
    // A value with a fraction is needed, since a wrong decimal separator would not show in a whole
    // number. It is written with eight significant digits.
    p->setParameter(kPatchFineTune, 0.123456789f);
    const std::string inC = stateOf(p);
    ASSERT_NE(inC.find("<FineTune>0.12345679</FineTune>"), std::string::npos) << inC;
    if (!lumora::test::useDecimalCommaLocale()) {
        // GTEST_SKIP returns from the test, so the patch is handed over first.
        rig.instance->addPatch(p);
        GTEST_SKIP() << "no decimal-comma locale on this machine";
    }
    const std::string inComma = stateOf(p);
    // The reload happens while the comma locale is still set, so parsing is tested under it as
    // well as printing.
    ZxPatch* q = rig.instance->createPatch(inComma.data(), unsigned(inComma.size()));
    const std::string reloaded = q ? stateOf(q) : std::string();
    // The locale belongs to the whole process, so it is put back before the comparisons and before
    // later tests run. A null q has already become an empty string, which fails the comparison
    // without being dereferenced.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(inComma, inC);
    EXPECT_EQ(reloaded, inC);
    rig.instance->addPatch(p);
    if (q)
        rig.instance->addPatch(q);
}

// Messages with hostile sizes: a text without its terminator is stored terminated, no bytes clear
// it, shape data that does not fit gives the default shape.
TEST(PatchXml, HostileDataMessages) {
    EngineRig rig;
    ZxPatch* p = rig.instance->newPatch();
    // Five letters and no terminator: reading this as a C string would run past the array. The
    // stored copy has size 6 because the patch adds the terminator.
    const char noTerminator[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_TRUE(p->setData(105, noTerminator, 5));
    int n = 0;
    const char* text = static_cast<const char*>(p->getData(105, &n));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(text, "hello");
    EXPECT_TRUE(p->setData(105, nullptr, 7)); // no bytes: the text is cleared
    EXPECT_EQ(p->getData(105, &n), nullptr);
    EXPECT_EQ(n, 0);
    // Shape data: too short, a count past the bytes, a count of 200: the default triangle.
    const uint8_t shortShape[4] = {1, 0, 0, 4};
    uint8_t longCount[24] = {1, 0, 0, 30};
    uint8_t hugeCount[24] = {1, 0, 0, 200};
    for (auto [bytes, size] : {std::pair<const uint8_t*, int>{shortShape, 4}, {longCount, 24}, {hugeCount, 24},
                               {nullptr, 64}, {longCount, -1}}) {
        // Unusable shape data is still reported as accepted; the modulator gets its default of
        // four points, the second at 1.0. The null pointer with size 64 and the negative size end
        // up the same way.
        EXPECT_TRUE(p->setData(kPatchMod1Data, bytes, size));
        EXPECT_EQ(p->modulator(0).pointCount(), 4);
        EXPECT_EQ(p->modulator(0).points[1].value, 1.0f);
    }
    // The same through the document: odd and lower-case digits read as the Part's pairs.
    const char* shapeDoc = "<ZxPatch><Mod1Data>01ff0</Mod1Data><Comment>a&amp;b</Comment></ZxPatch>";
    ZxPatch* q = rig.instance->createPatch(shapeDoc, unsigned(std::strlen(shapeDoc)));
    ASSERT_NE(q, nullptr);
    // The five digits make at most two whole bytes, too few for a shape, so the default is used
    // again.
    EXPECT_EQ(q->modulator(0).pointCount(), 4);
    EXPECT_STREQ(static_cast<const char*>(q->getData(105, &n)), "a&b");
    rig.instance->addPatch(q);
    rig.instance->addPatch(p);
}
