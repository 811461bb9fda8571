// The engine instance's master settings, its settings text, the data messages it answers and
// the MIDI it takes before its patches.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxXml.h"
#include "framework/kxParameterType.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/DecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Orb::Zx;
using zxtest::ToneInstrument;

namespace {

// One code serves both directions: getData with it writes the settings text and setData with it
// applies one.
constexpr uint32_t kZxin = ZxInstance::kCodeSettings;

// One programChange call as received. The bank is a single number, controller 0 times 128 plus
// controller 32, so 1 and 5 arrive as 133.
struct ProgramReport {
    int channel, bank, program;
    bool unchanged;
};

// Records the hooks the engine leaves empty.
class RecordingInstance : public ZxInstance {
public:
    using ZxInstance::ZxInstance;
    // The report is stored before onReport runs, so a hook can tell from reports.size() which
    // report it is in and send more MIDI from the middle of an idle pass.
    void programChange(int channel, int bank, int program, bool unchanged) override {
        reports.push_back({channel, bank, program, unchanged});
        if (onReport)
            onReport();
    }
    // push_back may allocate, so a test that counts allocations has to reserve room first.
    void setGmMode(int mode) override { gmModes.push_back(mode); }
    std::vector<ProgramReport> reports;
    std::vector<int> gmModes;
    std::function<void()> onReport;
};

// A part that uses shared content: it answers the content messages and lists.
class ContentUser : public kxDSP {
public:
    using kxDSP::kxDSP;
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new ContentUser(parent, info); }
    // Keeps the pointer itself and not the names behind it, which lets a test check that the very
    // same pair was handed through. Returning true is what marks the part as a receiver.
    bool setData(uint32_t code, const void* data, int) override {
        if (code != ZxInstance::kCodeContentRenamed && code != ZxInstance::kCodeContentReplaced)
            return false;
        codes.push_back(code);
        lastData = data;
        return true;
    }
    // Answers the list code once a test has set list, and otherwise gives null with size 0. The
    // reported size is a fixed 8 that does not depend on the length of the chain.
    const void* getData(uint32_t code, int* size) override {
        if (code != ZxInstance::kCodeContentList || !list) {
            if (size)
                *size = 0;
            return nullptr;
        }
        if (size)
            *size = 8;
        return list;
    }
    std::vector<uint32_t> codes;
    const void* lastData = nullptr;
    void* list = nullptr;
};

// The shape of one content list entry. The engine's answer is cast to this type and the engine
// follows the part's chain through it, so the order of the three pointers must stay as it is.
struct Record {
    void* first;
    void* second;
    Record* next;
};

// A prepared instance with two inputs, two outputs, 48 kHz and blocks of 64. The info is declared
// before the instance because the instance is built from its address, and members are destroyed in
// reverse, so the info also outlives it.
struct Rig {
    kxStreamInfo info;
    std::unique_ptr<RecordingInstance> instance;
    Rig() {
        // Part types must be registered before insertModule can find them by name. This runs for
        // every Rig, and some tests build several, so registering a name again has to be harmless.
        zxtest::registerTestParts();
        registerModuleType("TestContentUser", ContentUser::create, kZxModuleInstrument);
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        info.setInputCount(2);
        info.setOutputCount(2);
        instance = std::make_unique<RecordingInstance>(nullptr, &info);
        instance->prepare(&info);
    }
    // The part goes into slot 0 before the patch is added, so the instance never holds this patch
    // empty. The returned pointer is for inspection, and no test deletes it.
    ZxPatch* addPatch(const char* part = "TestTone") {
        ZxPatch* p = instance->newPatch();
        EXPECT_TRUE(p->insertModule(0, part));
        instance->addPatch(p);
        return p;
    }
    // The size starts at -1 so that a getData which forgets to write it is noticed. The size of
    // the settings text excludes the terminator, unlike that of a view group name. The copy keeps
    // the result usable after later calls on the instance.
    std::string settings() {
        int size = -1;
        const char* text = static_cast<const char*>(instance->getData(kZxin, &size));
        EXPECT_TRUE(text);
        EXPECT_EQ(size, text ? int(std::strlen(text)) : 0);
        return text ? std::string(text, size_t(size)) : std::string();
    }
    // The copy is exactly as long as the text, so a read past the given size leaves the heap block
    // and a memory checker can catch it. An empty text arrives as size 0.
    bool applySettings(const std::string& text) {
        std::vector<char> exact(text.begin(), text.end()); // no terminator
        return instance->setData(kZxin, exact.data(), int(exact.size()));
    }
    // Passes back the result of receiveMidi, which is true for a message that was consumed or
    // passed on to a patch. The values are narrowed to bytes here so that tests can write plain
    // integer lists.
    bool midi(std::initializer_list<int> bytes) {
        std::vector<uint8_t> exact(bytes.begin(), bytes.end()); // the reader must stop in time
        return instance->receiveMidi(exact.data(), 0, true);
    }
};

// The exact text of an untouched instance: four decimals, tabs and CRLF line ends. View group
// names are missing because unset names are not written. All values are normalised, so a
// MaxPolyphony of 1.0000 means 1024 voices.
const char kFreshSettings[] = "<?xml version=\"1.0\"?>\r\n"
                              "<ZxInstance>\r\n"
                              "\t<MasterVolume>0.5000</MasterVolume>\r\n"
                              "\t<MasterFineTune>0.5000</MasterFineTune>\r\n"
                              "\t<MasterTranspose>0.5000</MasterTranspose>\r\n"
                              "\t<MaxPolyphony>1.0000</MaxPolyphony>\r\n"
                              "\t<MaxCPUUsage>1.0000</MaxCPUUsage>\r\n"
                              "</ZxInstance>\r\n";

// The note display setting is static and shared by the whole process, so a test that changes it
// would alter the note texts of later tests. Declared ahead of the Rig, this object is destroyed
// after it and has the last word.
struct NoteDisplayRestore {
    int saved = kxParameterTypeNote::displaySetting();
    ~NoteDisplayRestore() { kxParameterTypeNote::setDisplaySetting(saved); }
};

} // namespace

// ---- master parameters

TEST(ZxInstanceSettings, FreshInstanceReportsTheTableDefaults) {
    NoteDisplayRestore restore;
    Rig rig;
    for (int i = 0; i < ZxInstance::kMasterParameters; ++i) {
        // The info and the value are looked up by the same index, so this also catches a table
        // whose order drifts from that of the values.
        const kxParameterInfo* info = rig.instance->masterParameterInfo(i);
        ASSERT_TRUE(info) << i;
        EXPECT_NEAR(rig.instance->masterParameter(i), info->defaultValue, 1e-6f) << info->id;
    }
    const int expectedKnobs[6] = {91, 93, 74, 71, 73, 72};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rig.instance->knobController(k), expectedKnobs[k]);
    EXPECT_EQ(rig.instance->keyswitchStart(), 24);
    EXPECT_EQ(rig.instance->keyswitchDrums(), 84);
    EXPECT_EQ(rig.instance->voiceManager()->limit(), 1024);

    // The 'mute' and 'solo' records follow the 23 records; nothing beyond.
    const kxParameterInfo* mute = rig.instance->masterParameterInfo(23);
    const kxParameterInfo* solo = rig.instance->masterParameterInfo(24);
    ASSERT_TRUE(mute && solo);
    // For these two records the index field holds the character code itself, not a position in the
    // table.
    EXPECT_EQ(mute->index, int32_t(orb::fourCC("mute")));
    EXPECT_EQ(solo->index, int32_t(orb::fourCC("solo")));
    EXPECT_EQ(rig.instance->masterParameterInfo(25), nullptr);
    EXPECT_EQ(rig.instance->masterParameterInfo(-1), nullptr);
    EXPECT_EQ(rig.instance->masterParameter(15), 0.0f);
}

TEST(ZxInstanceSettings, SetAndReadBackThroughTheDisplayTypes) {
    Rig rig;
    ZxInstance& in = *rig.instance;
    ZxPatch* patch = rig.addPatch();
    struct Case {
        int index;
        float value;
        float readBack;
    };
    // The cases run in order on one instance, and what they leave behind is checked after the
    // loop. Volume is set twice, so the patch is expected to hold the second result, 7.0 clamped
    // to 1.0.
    for (const Case& c : {
             Case{ZxInstance::kMasterVolume, 0.3f, 0.3f},
             Case{ZxInstance::kMasterVolume, 7.0f, 1.0f},    // clamped to the normalised range
             Case{ZxInstance::kMasterFineTune, -2.0f, 0.0f}, // clamped
             Case{ZxInstance::kMasterTranspose, NAN, 0.0f},  // NaN reads as 0
             Case{ZxInstance::kBypassAllFX, 1.0f, 1.0f},
             Case{ZxInstance::kMaxPolyphony, 0.0f, 0.0f},  // 32 voices
             Case{ZxInstance::kMaxPolyphony, 1e30f, 1.0f}, // 1024, no overflow
             Case{ZxInstance::kKnob1DefaultCC + 2, 1.0f, 1.0f},
             Case{ZxInstance::kKeyswitchStart, 60.0f / 127.0f, 60.0f / 127.0f},
             Case{ZxInstance::kKeyswitchDrums, 0.0f, 0.0f},
             Case{ZxInstance::kOctaveDisplay, 1.0f, 1.0f},
             Case{ZxInstance::kMaxCPUUsage, 0.25f, 0.25f},
         }) {
        in.setMasterParameter(c.index, c.value);
        // Integer settings pass through their display range and back, so the comparison allows for
        // rounding. Keyswitch start, for example, goes from 60/127 to note 60 and back to 60/127.
        EXPECT_NEAR(in.masterParameter(c.index), c.readBack, 1e-6f) << c.index << " " << c.value;
    }
    // The four master values reach the patch as its parameters.
    EXPECT_EQ(patch->getParameter(kPatchMasterVolume), 1.0f);
    EXPECT_EQ(patch->getParameter(kPatchMasterFineTune), 0.0f);
    EXPECT_EQ(patch->getParameter(kPatchMasterTranspose), 0.0f);
    EXPECT_EQ(patch->getParameter(kPatchBypassAllFX), 1.0f);
    // The knob case wrote 1.0, the top of the range, which is controller 119.
    EXPECT_EQ(in.knobController(2), 119);
    EXPECT_EQ(in.keyswitchStart(), 60);
    // Nothing is asserted after these two calls. They pass by returning without touching memory
    // outside the table.
    in.setMasterParameter(-1, 0.5f); // ignored
    in.setMasterParameter(99, 0.5f);
}

TEST(ZxInstanceSettings, MaxPolyphonyZeroLimitsThePoolTo32) {
    Rig rig;
    // The normalised value maps linearly onto 32 to 1024 voices, that is 32 + value * 992. Zero
    // therefore means 32 voices and not silence.
    rig.instance->setMasterParameter(ZxInstance::kMaxPolyphony, 0.0f);
    EXPECT_EQ(rig.instance->voiceManager()->maxPolyphony(), 32);
    EXPECT_EQ(rig.instance->voiceManager()->limit(), 32);
    EXPECT_EQ(rig.instance->masterParameter(ZxInstance::kMaxPolyphony), 0.0f);
    rig.instance->setMasterParameter(ZxInstance::kMaxPolyphony, 0.5f);
    // Half of the 992 steps above the minimum is 496, which gives 528 voices.
    EXPECT_EQ(rig.instance->voiceManager()->limit(), 32 + 496);
}

TEST(ZxInstanceSettings, OctaveDisplayNamesMiddleC) {
    NoteDisplayRestore restore;
    Rig rig;
    const kxParameterInfo* octave = rig.instance->masterParameterInfo(ZxInstance::kOctaveDisplay);
    // The list has three items, so its normalised positions are 0, 0.5 and 1, the values used in
    // the loop below.
    int32_t count = 0;
    const char* const* items = octave->type->getValueList(&count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(items[0], "60");
    EXPECT_STREQ(items[1], "C3");
    EXPECT_STREQ(items[2], "C4");

    // The type is fetched once, before the setting changes. The loop passes only if toText looks
    // up the display setting at the moment it is called.
    const kxParameterType* note = rig.instance->masterParameterInfo(ZxInstance::kKeyswitchStart)->type;
    for (const auto& [choice, text] : {std::pair{0.0f, "60"}, {0.5f, "C3"}, {1.0f, "C4"}}) {
        rig.instance->setMasterParameter(ZxInstance::kOctaveDisplay, choice);
        char shown[kxParameterTextSize];
        // Note 60 is middle C, so one and the same value must show as 60, C3 or C4 depending on
        // the choice.
        note->toText(shown, sizeof shown, 60.0f / 127.0f);
        EXPECT_STREQ(shown, text) << choice;
    }
}

// ---- view group names

TEST(ZxInstanceSettings, ViewGroupNamesByDataCode) {
    // Codes 15 to 22 stand for the eight names with index 0 to 7, so the index is the code minus
    // 15 and code 22 reaches index 7.
    Rig rig;
    ZxInstance& in = *rig.instance;
    int size = -1;
    EXPECT_EQ(in.getData(15, &size), nullptr);
    EXPECT_EQ(size, 0);

    // The size of 6 counts the five letters and the terminator, and getData reports it the same
    // way.
    EXPECT_TRUE(in.setData(15, "Drums", 6));
    EXPECT_STREQ(static_cast<const char*>(in.getData(15, &size)), "Drums");
    EXPECT_EQ(size, 6);

    // Without a terminator the size bounds the text; an embedded zero ends it.
    const char bass[4] = {'B', 'a', 's', 's'};
    EXPECT_TRUE(in.setData(22, bass, 4));
    EXPECT_STREQ(in.viewGroupName(7), "Bass");
    // All six bytes are offered, but the zero after "ab" ends the name, so "cd" is dropped.
    EXPECT_TRUE(in.setData(16, "ab\0cd", 6));
    EXPECT_STREQ(in.viewGroupName(1), "ab");

    // Refused or cleared: the other names stay.
    EXPECT_FALSE(in.setData(15, nullptr, 6));
    EXPECT_STREQ(in.viewGroupName(0), "Drums");
    // A size of 1 or less clears the name whatever the data holds, and it counts as success. The
    // size is judged before the pointer, which is why null with size -5 clears while null with
    // size 6 is refused.
    EXPECT_TRUE(in.setData(15, "x", 1));
    EXPECT_EQ(in.viewGroupName(0), nullptr);
    EXPECT_TRUE(in.setData(16, nullptr, -5));
    EXPECT_EQ(in.viewGroupName(1), nullptr);
    EXPECT_STREQ(in.viewGroupName(7), "Bass");

    // Neighbouring codes are not view group names.
    EXPECT_FALSE(in.setData(14, "x", 2));
    EXPECT_FALSE(in.setData(23, "x", 2));
    // An unknown code still writes size 0, so a caller never goes on with a stale size from an
    // earlier call.
    EXPECT_EQ(in.getData(23, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(in.getData(orb::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);
}

// ---- settings text

TEST(ZxInstanceSettings, FreshSettingsTextHasTheFiveValuesInTheCLocale) {
    Rig rig;
    EXPECT_EQ(rig.settings(), kFreshSettings);
    // In a locale with a decimal comma, printf-style formatting would write 0,5000 and the text
    // could not be exchanged between machines. The second comparison is skipped where no such
    // locale is installed.
    if (lumora::test::useDecimalCommaLocale()) {
        EXPECT_EQ(rig.settings(), kFreshSettings);
        // The locale belongs to the whole process, so it has to be put back before other tests
        // format or parse numbers.
        std::setlocale(LC_ALL, "C");
    }
}

TEST(ZxInstanceSettings, SettingsTextRoundTripsIntoAFreshInstance) {
    Rig a;
    // The values have an exact form in four decimals, so nothing is lost in the text and the two
    // settings texts can be compared as strings.
    a.instance->setMasterParameter(ZxInstance::kMasterVolume, 0.25f);
    a.instance->setMasterParameter(ZxInstance::kMasterTranspose, 0.75f);
    a.instance->setMasterParameter(ZxInstance::kMaxPolyphony, 0.0f);
    a.instance->setMasterParameter(ZxInstance::kMaxCPUUsage, 0.5f);
    // The name contains characters that XML reserves, so it survives only if writing escapes them
    // and reading undoes it. The size is 13 characters plus the terminator.
    a.instance->setData(15, "Keys & <Pads>", 14);
    a.instance->setData(20, "Lead", 5);
    const std::string text = a.settings();
    // Element names count from 1 while the index counts from 0, so code 15, index 0, is written as
    // ViewGroupName1.
    EXPECT_NE(text.find("<ViewGroupName1>Keys &amp; &lt;Pads&gt;</ViewGroupName1>"), std::string::npos);
    EXPECT_EQ(text.find("ViewGroupName2"), std::string::npos);

    Rig b;
    EXPECT_TRUE(b.applySettings(text));
    EXPECT_EQ(b.settings(), text);
    // The voice limit shows that reading the text applies the value to the voice pool and does not
    // merely store it.
    EXPECT_EQ(b.instance->voiceManager()->limit(), 32);
    EXPECT_STREQ(b.instance->viewGroupName(0), "Keys & <Pads>");
    EXPECT_STREQ(b.instance->viewGroupName(5), "Lead");
}

TEST(ZxInstanceSettings, ReadingMatchesNamesIgnoringCaseAndAppliesDefaultsForEmptyValues) {
    Rig rig;
    ZxInstance& in = *rig.instance;
    ZxPatch* patch = rig.addPatch();
    // Start away from the defaults, otherwise a reset by an empty element could not be told from
    // an element that was ignored. Code 17 is index 2, the name that the empty ViewGroupName3
    // clears.
    in.setMasterParameter(ZxInstance::kMaxPolyphony, 0.0f);
    in.setMasterParameter(ZxInstance::kMasterFineTune, 0.1f);
    in.setData(17, "Old", 4);
    // Transpose is given as an attribute of the root and the others as child elements, so both
    // forms have to be accepted. The unknown element must not make the rest fail.
    EXPECT_TRUE(rig.applySettings("<zxINSTANCE MASTERTRANSPOSE=\"0.25\">"
                                  "<MASTERVOLUME>0.125</MASTERVOLUME>"
                                  "<maxpolyphony></maxpolyphony>"
                                  "<MasterFineTune/>"
                                  "<viewgroupname2>Strings</viewgroupname2>"
                                  "<ViewGroupName3/>"
                                  "<Unknown>0.9</Unknown>"
                                  "</zxINSTANCE>"));
    EXPECT_EQ(in.masterParameter(ZxInstance::kMasterTranspose), 0.25f);
    EXPECT_EQ(in.masterParameter(ZxInstance::kMasterVolume), 0.125f);
    EXPECT_EQ(patch->getParameter(kPatchMasterVolume), 0.125f);
    EXPECT_EQ(in.masterParameter(ZxInstance::kMaxPolyphony), 1.0f);   // default
    EXPECT_EQ(in.masterParameter(ZxInstance::kMasterFineTune), 0.5f); // default
    EXPECT_STREQ(in.viewGroupName(1), "Strings");
    EXPECT_EQ(in.viewGroupName(2), nullptr); // no text clears
}

TEST(ZxInstanceSettings, HostileSettingsAreRefusedAndKeepWhatWasApplied) {
    Rig rig;
    ZxInstance& in = *rig.instance;
    // The volume and the name differ from a fresh instance, so a refused document that resets
    // anything shows up in the comparison.
    in.setMasterParameter(ZxInstance::kMasterVolume, 0.3f);
    in.setData(15, "Kept", 5);
    const std::string before = rig.settings();
    const std::string valid = "<ZxInstance><MasterVolume>0.9</MasterVolume></ZxInstance>";
    // One byte over the limit, the smallest size that has to be refused for its length.
    const std::string huge(size_t(ZxInstance::kMaxSettingsText) + 1, ' ');
    struct Case {
        const char* what;
        const char* data;
        int size;
    };
    // The result tells whether anything was applied, so well-formed text with no usable value is
    // refused just like broken text.
    for (const Case& c : {
             Case{"null data", nullptr, 40},
             Case{"size 0", valid.c_str(), 0},
             Case{"negative size", valid.c_str(), -1},
             Case{"oversized", huge.c_str(), int(huge.size())},
             Case{"size cuts the root name", valid.c_str(), 5},
             Case{"not XML", "hello world", 11},
             Case{"only a zero byte", "\0<ZxInstance/>", 14},
             Case{"wrong root", "<ZxPatch><MasterVolume>0.9</MasterVolume></ZxPatch>", 52},
             Case{"no child matched", "<ZxInstance><Volume>0.9</Volume></ZxInstance>", 45},
             Case{"empty root", "<ZxInstance/>", 13},
             Case{"non-numeric value", "<ZxInstance><MasterVolume>loud</MasterVolume></ZxInstance>", 58},
             Case{"stray closing tag", "</ZxInstance>", 13},
         }) {
        EXPECT_FALSE(in.setData(kZxin, c.data, c.size)) << c.what;
        // Comparing the whole settings text also catches a document that is refused after part of
        // it was applied.
        EXPECT_EQ(rig.settings(), before) << c.what;
    }
    // A document cut inside a later element applies what came before the cut.
    const std::string cut = "<ZxInstance><MasterVolume>0.75</MasterVolume><ViewGroupName1>Ne";
    // The volume element is complete and is applied. The name element never closes, yet the text
    // read so far, "Ne", replaces "Kept".
    EXPECT_TRUE(rig.applySettings(cut));
    EXPECT_EQ(in.masterParameter(ZxInstance::kMasterVolume), 0.75f);
    EXPECT_STREQ(in.viewGroupName(0), "Ne");
}

TEST(ZxInstanceSettings, MutatedSettingsNeverBreakTheInstance) {
    Rig rig;
    // All rounds work on this one instance, so the effects of earlier documents carry over into
    // later ones.
    ZxInstance& in = *rig.instance;
    rig.addPatch();
    in.setData(15, "Drums", 6);
    in.setData(18, "Pads", 5);
    in.setMasterParameter(ZxInstance::kMaxPolyphony, 0.3f);
    const std::string seed = rig.settings();
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing round comes
    // back on the next run.
    std::mt19937 random(20240611);
    // The characters that steer an XML or number parser, with an embedded zero and a byte outside
    // ASCII. sizeof minus 1 leaves out the closing terminator but keeps the embedded zero, which
    // strlen would stop at.
    const char kInteresting[] = "<>/=\"'&;!?-.,eE0123456789 \t\r\n\0\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        const int edits = 1 + int(random() % 8);
        // The check for empty text guards the modulo below, since a cut or an erase can leave
        // nothing to edit.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            const char c = random() % 2 ? kInteresting[random() % (sizeof kInteresting - 1)] : char(random());
            switch (random() % 4) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            case 2:
                // Removes 1 to 12 characters. erase stops at the end of the string by itself, so a
                // count that is too large is fine.
                text.erase(at, 1 + random() % 12);
                break;
            default:
                text.resize(at);
                break; // cut
            }
        }
        // The result is ignored on purpose: a mutated text may be accepted or refused, and only
        // the state afterwards counts.
        rig.applySettings(text);
        for (int i = 0; i < ZxInstance::kMasterParameters; ++i) {
            const float v = in.masterParameter(i);
            // Written as two comparisons joined by "and" so that NaN fails too, because every
            // comparison with NaN is false.
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << i << " after " << text;
        }
    }
    int size = 0;
    const char* text = static_cast<const char*>(in.getData(kZxin, &size));
    ASSERT_TRUE(text);
    // parse returns a tree that the caller must delete, hence the unique_ptr.
    std::unique_ptr<ZxXmlNode> root(ZxXmlNode::parse(text, size));
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "ZxInstance");
    // And a valid document still applies.
    for (uint32_t code = ZxInstance::kCodeViewGroupName1; code < ZxInstance::kCodeViewGroupName1 + 8; ++code)
        in.setData(code, nullptr, 0);
    // The names were cleared just before because the seed has no element for an unset name. One
    // left over from a mutated document would survive and spoil the comparison.
    EXPECT_TRUE(rig.applySettings(seed));
    EXPECT_EQ(rig.settings(), seed);
}

// ---- program changes

TEST(ZxInstanceSettings, ProgramChangesAreReportedFromIdle) {
    Rig rig;
    RecordingInstance& in = *rig.instance;
    ToneInstrument* tone = zxtest::partAs<ToneInstrument>(rig.addPatch(), 0);
    // Let the instance settle and drop what the part has recorded so far, so that the count below
    // covers the three messages alone.
    rig.instance->idle();
    tone->midi.clear();

    // Bank select and program change are consumed.
    EXPECT_TRUE(rig.midi({0xB3, 0, 1}));
    EXPECT_TRUE(rig.midi({0xB3, 32, 5}));
    EXPECT_TRUE(rig.midi({0xC3, 7}));
    EXPECT_EQ(tone->midi.count, 0);
    // receiveMidi merely notes the change. The hook is called from idle, which keeps it off the
    // thread that delivers MIDI.
    EXPECT_TRUE(in.reports.empty());
    in.idle();
    ASSERT_EQ(in.reports.size(), 1u);
    EXPECT_EQ(in.reports[0].channel, 3);
    // Controller 0 carries the high seven bits and controller 32 the low ones: 1 * 128 + 5 = 133.
    EXPECT_EQ(in.reports[0].bank, 133);
    EXPECT_EQ(in.reports[0].program, 7);
    EXPECT_FALSE(in.reports[0].unchanged);
    in.idle(); // nothing new
    EXPECT_EQ(in.reports.size(), 1u);

    rig.midi({0xB3, 0, 1});
    rig.midi({0xB3, 32, 5});
    rig.midi({0xC3, 7});
    in.idle();
    ASSERT_EQ(in.reports.size(), 2u);
    // The same bank and program were sent again, so the change is still reported but flagged as
    // unchanged.
    EXPECT_TRUE(in.reports[1].unchanged);

    // Controller 32 replaces only the low seven bits; two changes before an idle report once.
    rig.midi({0xB3, 32, 9});
    rig.midi({0xC3, 1});
    rig.midi({0xC3, 2});
    in.idle();
    ASSERT_EQ(in.reports.size(), 3u);
    // The high part, 1, is still in force from the earlier controller 0, so the bank is 128 + 9 =
    // 137.
    EXPECT_EQ(in.reports[2].bank, 128 + 9);
    EXPECT_EQ(in.reports[2].program, 2);
    EXPECT_FALSE(in.reports[2].unchanged);
}

TEST(ZxInstanceSettings, AProgramChangeDuringAReportWaitsForTheNextIdle) {
    Rig rig;
    RecordingInstance& in = *rig.instance;
    // While channel 5 is reported, changes arrive on channel 2 (already passed) and channel 9
    // (not yet reached): 9 is reported in the same pass, 2 in the next idle.
    in.onReport = [&] {
        // Inject during the first report alone. Without this check each later report would send
        // new changes and the idle calls would never run dry.
        if (in.reports.size() == 1) {
            rig.midi({0xC2, 11});
            rig.midi({0xC9, 12});
        }
    };
    rig.midi({0xC5, 10});
    in.idle();
    ASSERT_EQ(in.reports.size(), 2u);
    // Channels are visited in ascending order, so channel 9 is still ahead of 5 in this pass while
    // channel 2 has to wait.
    EXPECT_EQ(in.reports[1].channel, 9);
    in.idle();
    ASSERT_EQ(in.reports.size(), 3u);
    EXPECT_EQ(in.reports[2].channel, 2);
    EXPECT_EQ(in.reports[2].program, 11);
    in.idle();
    EXPECT_EQ(in.reports.size(), 3u);
}

TEST(ZxInstanceSettings, ProgramChangesFromTheAudioThreadKeepBankAndProgramTogether) {
    Rig rig;
    RecordingInstance& in = *rig.instance;
    std::atomic<bool> done{false};
    // Bank b + 1 can arrive before program b has been reported. The pairs stay whole only if the
    // bank is captured together with the program change and not looked up when idle reports it.
    std::thread audio([&] {
        // Bank b, program b: any report that pairs them differently is torn.
        for (int i = 0; i < 20000; ++i) {
            const uint8_t b = uint8_t(i % 128);
            // The value goes into controller 0, the high part, so the reported bank is b * 128.
            const uint8_t bank[3] = {0xB0, 0, b}, program[2] = {0xC0, b};
            in.receiveMidi(bank, 0, true);
            in.receiveMidi(program, 0, true);
        }
        done = true;
    });
    // Idle runs as often as it can to meet the writer at many different points. Changes may be
    // overwritten before they are reported, so the number of reports is not fixed.
    while (!done)
        in.idle();
    audio.join();
    // The last change may have come in after the final idle of the loop. With the writer joined,
    // this pass is sure to pick it up.
    in.idle();
    ASSERT_FALSE(in.reports.empty());
    for (const ProgramReport& r : in.reports)
        ASSERT_EQ(r.bank, r.program * 128);
    // The newest change must never be lost, whatever was skipped before it: 19999 % 128 = 31.
    EXPECT_EQ(in.reports.back().program, 19999 % 128);
}

// ---- system messages

TEST(ZxInstanceSettings, UniversalSystemExclusiveSetsMasterValuesAndGmMode) {
    struct Case {
        std::vector<int> message;
        int index;      // master parameter changed, -1 none
        float expected; // its value
        int gmMode;     // -1 no call
    };
    const float fresh = 0.5f;
    for (const Case& c : {
             // Volume and fine tune are 14-bit values with the low byte first, so 00 40 is 64 *
             // 128 = 8192. Volume divides by 16383 and reaches 1.0, while fine tune divides by
             // 16384, which puts 8192 at exactly 0.5. Transpose uses the second byte alone as
             // (byte - 40) / 48: 0x34 is 52 and gives 12/48, 0x58 is 88 and gives 1.0, and 0x10
             // falls below 0 and is clamped.
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, 0, 8192.0f / 16383.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 0, 1.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x40, 0xF7}, 1, 0.5f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x7F, 0x7F, 0xF7}, 1, 16383.0f / 16384.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x58, 0xF7}, 2, 1.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x10, 0xF7}, 2, 0.0f, -1}, // clamped
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x7F, 0xF7}, 2, 1.0f, -1}, // clamped
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x34, 0xF7}, 2, 12.0f / 48.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x00, 0xF7}, -1, 0.0f, -1}, // consumed
             Case{{0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, -1, 0.0f, 0},
             Case{{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, -1, 0.0f, 2},
             Case{{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, -1, 0.0f, 1},
             Case{{0xF0, 0x7E, 0x7F, 0x09, 0x7F, 0xF7}, -1, 0.0f, 1},
             // Cut short, other devices, other messages: passed on, never read beyond their end.
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x7F, 0x7F, 0x04, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x7E, 0x7F, 0x09, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x7E, 0x7F, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x7F, 0x10, 0x04, 0x01, 0x00, 0x40, 0xF7}, -1, 0.0f, -1},
             Case{{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, -1, 0.0f, -1},
         }) {
        // A new instance for each message, so that a value left by one case cannot make the next
        // one pass.
        Rig rig;
        ZxPatch* patch = rig.addPatch();
        std::vector<uint8_t> exact(c.message.begin(), c.message.end());
        // True for every case: a message the instance does not use itself is passed on to the
        // patch, which also counts as handled.
        EXPECT_TRUE(rig.instance->receiveMidi(exact.data(), 0, true));
        // Indexed by the master parameter number, so the order must be volume, fine tune,
        // transpose.
        static constexpr int kPatchParameter[3] = {kPatchMasterVolume, kPatchMasterFineTune,
                                                   kPatchMasterTranspose};
        for (int i = 0; i < 3; ++i) {
            // The two values the message does not address must keep their default, so a message
            // that lands on the wrong parameter fails as well.
            const float want = i == c.index ? c.expected : fresh;
            EXPECT_FLOAT_EQ(rig.instance->masterParameter(i), want)
                << c.message.size() << " bytes, value " << i;
            EXPECT_FLOAT_EQ(patch->getParameter(kPatchParameter[i]), want) << c.message.size() << " bytes";
        }
        // Comparing the whole list checks the mode and also that the hook ran exactly once, or not
        // at all.
        EXPECT_EQ(rig.instance->gmModes, c.gmMode < 0 ? std::vector<int>{} : std::vector<int>{c.gmMode});
    }
}

TEST(ZxInstanceSettings, InstanceMidiAllocatesNothing) {
    Rig rig;
    rig.addPatch();
    rig.addPatch();
    // receiveMidi is given no length and finds the end of a message from its bytes. Shorter rows
    // are padded with zeros to the eight bytes that the longest message fills.
    const uint8_t messages[][8] = {
        {0xB0, 0, 3},
        {0xB0, 32, 4},
        {0xC0, 9},
        {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7},
        {0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x44, 0xF7},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xF8},
        {0x90, 60, 100},
        {0x80, 60, 0},
    };
    rig.instance->gmModes.reserve(4); // the test's own hook records without allocating
    // Opened after the rig, the patches and the reserve, all of which may allocate, so that the
    // counts cover the MIDI calls alone.
    lumora::test::AudioThreadScope scope;
    for (const auto& m : messages)
        rig.instance->receiveMidi(m, 0, true);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

TEST(ZxInstanceSettings, OtherSystemMessagesReachNoPatch) {
    Rig rig;
    ToneInstrument* tone = zxtest::partAs<ToneInstrument>(rig.addPatch(), 0);
    rig.instance->idle();
    tone->midi.clear();
    // Covers every status byte above 0xF0, including 0xF7 without a message before it. System
    // exclusive itself starts with 0xF0 and is handled elsewhere.
    for (int status = 0xF1; status <= 0xFF; ++status)
        EXPECT_FALSE(rig.midi({status, 0, 0})) << status;
    EXPECT_EQ(tone->midi.count, 0);
    EXPECT_FALSE(rig.instance->receiveMidi(nullptr, 0, true));
    // A note is passed on.
    EXPECT_TRUE(rig.midi({0x90, 60, 100}));
    // The note proves that the part does record MIDI, so the count of 0 above means something.
    EXPECT_EQ(tone->midi.count, 1);
}

// ---- content messages

TEST(ZxInstanceSettings, RenamingSharedContentTellsTheListenerAndThePatches) {
    struct Listener : ZxContentListener {
        std::vector<std::pair<int, std::string>> heard;
        void notify(int code, const char* name) override { heard.emplace_back(code, name ? name : "(null)"); }
    } listener;
    Rig rig;
    ZxContent* store = rig.instance->content();
    store->setListener(&listener);
    ZxContentItem* live = store->addItem(new ZxContentItem("a.wav", nullptr, 0, store), true, false);
    ZxContentItem* other = store->addItem(new ZxContentItem("b.wav", nullptr, 0, store), true, false);
    ZxContentItem* dying = store->addItem(new ZxContentItem("a.wav", nullptr, 0, store), true, false);
    // Shares its name with the live item, so a rename that ignores the count would change both.
    dying->refCount = -4; // counted down past -3: about to be freed
    // Adding items may already have notified the listener, and the checks below are about the
    // rename alone.
    listener.heard.clear();

    // The message is a pair of pointers, the old name followed by the new one.
    const char* names[2] = {"a.wav", "c.wav"};
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeContentRenamed, names, int(sizeof names)));
    EXPECT_STREQ(live->name, "c.wav");
    EXPECT_STREQ(other->name, "b.wav");
    EXPECT_STREQ(dying->name, "a.wav");
    // A rename is announced as an unload of the old name followed by a load of the new one. Two
    // entries and not four show that the dying item was passed over.
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[0], (std::pair<int, std::string>{kContentUnloaded, "a.wav"}));
    EXPECT_EQ(listener.heard[1], (std::pair<int, std::string>{kContentLoaded, "c.wav"}));

    // Nothing of that name and no patch to tell: false.
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentRenamed, names, int(sizeof names)));
    // The old name exists here, so it is the missing new name that causes the refusal.
    const char* noNew[2] = {"b.wav", nullptr};
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentRenamed, noNew, 0));
    EXPECT_STREQ(other->name, "b.wav");

    // The current patch hears the rename as it is.
    ZxPatch* patch = rig.instance->newPatch();
    ASSERT_TRUE(patch->insertModule(0, "TestContentUser"));
    rig.instance->replacePatch(patch);
    auto* user = zxtest::partAs<ContentUser>(patch, 0);
    // No live item is called "a.wav" any more, so the true result comes from the patch alone. A
    // size of 0 is accepted, as though the caller had not stated one.
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeContentRenamed, names, 0));
    ASSERT_EQ(user->codes.size(), 1u);
    EXPECT_EQ(user->codes[0], ZxInstance::kCodeContentRenamed);
    EXPECT_EQ(user->lastData, static_cast<const void*>(names));

    // A pair that cannot be there is refused before anything reads it.
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentRenamed, nullptr, 16));
    // Four bytes cannot hold two pointers, and a negative size is refused as well, although 0 is
    // let through.
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentRenamed, names, 4));
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentRenamed, names, -1));
    EXPECT_EQ(user->codes.size(), 1u);
    store->setListener(nullptr);
}

TEST(ZxInstanceSettings, ReplacedContentGoesToTheCurrentAndThePendingPatch) {
    Rig rig;
    const char* names[2] = {"a.wav", "b.wav"};
    // Unlike a rename, this message has no effect on the store that could count as success, so
    // without a patch the result is false.
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeContentReplaced, names, 0)); // no receiver

    ZxPatch* current = rig.instance->newPatch();
    ASSERT_TRUE(current->insertModule(0, "TestContentUser"));
    rig.instance->replacePatch(current);
    const char xml[] = "<ZxPatch Version=\"1.0\"><ZxPart Type=\"TestContentUser\" Name=\"P\"/></ZxPatch>";
    // A patch made by createPatch is pending until it is added: not yet current, but it already
    // refers to content and must hear about replacements. The size leaves out the terminator.
    ZxPatch* pending = rig.instance->createPatch(xml, sizeof xml - 1);
    ASSERT_TRUE(pending);

    // 16 bytes are two pointers of eight bytes each.
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeContentReplaced, names, 16));
    for (ZxPatch* p : {current, pending}) {
        auto* user = zxtest::partAs<ContentUser>(p, 0);
        ASSERT_TRUE(user);
        ASSERT_EQ(user->codes.size(), 1u);
        EXPECT_EQ(user->codes[0], ZxInstance::kCodeContentReplaced);
        EXPECT_EQ(user->lastData, static_cast<const void*>(names));
    }
    // Adding the pending patch hands it to the instance, since the test does not delete it.
    rig.instance->addPatch(pending);
}

TEST(ZxInstanceSettings, ContentListsComeFromTheCurrentPatch) {
    Rig rig;
    int size = -1;
    EXPECT_EQ(rig.instance->getData(ZxInstance::kCodeContentList, &size), nullptr);
    EXPECT_EQ(size, 0);

    int a = 1, b = 2;
    // Built from the back, because the first record needs the address of the second.
    Record second{&b, nullptr, nullptr};
    Record first{&a, nullptr, &second};
    ZxPatch* patch = rig.instance->newPatch();
    ASSERT_TRUE(patch->insertModule(0, "TestContentUser"));
    rig.instance->replacePatch(patch);
    // The part does not know this code, so there is a current patch but no answer, and the size
    // must still become 0.
    EXPECT_EQ(rig.instance->getData(ZxInstance::kCodeMissingContent, &size), nullptr);
    EXPECT_EQ(size, 0);
    zxtest::partAs<ContentUser>(patch, 0)->list = &first;
    // The answer holds the part's records in order, as copies: the part's chain is left alone.
    const auto* answer = static_cast<const Record*>(rig.instance->getData(ZxInstance::kCodeContentList, &size));
    ASSERT_NE(answer, nullptr);
    // The copies are shallow: the record is new, but it points to the same object as the part's
    // own.
    EXPECT_EQ(answer->first, &a);
    ASSERT_NE(answer->next, nullptr);
    EXPECT_EQ(answer->next->first, &b);
    EXPECT_EQ(answer->next->next, nullptr);
    // This is the size the part stated, passed on as it is and not recomputed from the two
    // records.
    EXPECT_EQ(size, 8);
    // Copying matters because relinking the part's own records would corrupt a chain that the part
    // goes on using.
    EXPECT_EQ(first.next, &second);
    EXPECT_EQ(second.next, nullptr);
}
