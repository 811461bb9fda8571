/*
 * Holds the parameter table to what the rest of the product and stored patches rely on: values
 * survive a trip through their text, the records are well formed, and the ids stay as they are.
 * The tests read one shared table laid out as part A, part B, then the globals, and their index
 * arithmetic follows that layout. Text is checked through the type objects the records point to,
 * plus three types that are fetched by functions of their own.
 */
#include "product/dsp/LumoraMaxParameters.h"

#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace LumoraMaxParam;

namespace {

std::string textOf(const kxParameterType* type, float x) {
    char out[kxParameterTextSize];
    type->toTextWithUnit(out, sizeof out, x);
    return out;
}

} // namespace

// Each value is turned into text, parsed back and turned into text again. Continuous types are
// compared by text, because the digits shown do not carry the full float; stepped types must also
// return the exact value.
TEST(LumoraMaxParameters, EveryParameterReadsBackItsOwnText) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    const kxParameterType* dynamicTypes[] = {lumoraMaxWideFinetuneType(), lumoraMaxLowFinetuneType(),
                                             lumoraMaxSyncRateType()};
    auto roundTrip = [](const kxParameterType* type, int index) {
        const bool stepped = type->getStepCount() > 0;
        for (float x : {0.0f, 1.0f, 0.1f, 0.25f, 0.5f, 0.505f, 0.73f, 0.9f}) {
            // Moves the probe onto a value the list can hold. A probe such as 0.73 may lie between
            // two steps, and the exact comparison below would then fail for a correct type.
            if (stepped)
                x = type->fromIndex(type->toIndex(x));
            const std::string text = textOf(type, x);
            // fromText returns the current value when it cannot parse the text, so this one is put
            // far from x: 0.95 for 0.1, 0.05 for 0.5. A failed parse then does not pass for a good
            // one.
            const float current = x < 0.5f ? 0.95f : 0.05f;
            const float back = type->fromText(text.c_str(), current);
            EXPECT_EQ(textOf(type, back), text) << "index " << index << " x " << x;
            if (stepped) {
                EXPECT_EQ(back, x) << "index " << index << " text " << text;
            }
        }
    };
    for (int i = 0; i < kParamCount; ++i) {
        // The records are packed: copy pointer fields before the test macros take references.
        const kxParameterType* type = table[i].type;
        // Fatal, since roundTrip dereferences the type at once.
        ASSERT_NE(type, nullptr) << i;
        roundTrip(type, i);
        // A record's stored index must equal its position, as the table is addressed by position
        // throughout.
        EXPECT_EQ(table[i].index, i);
    }
    // These have no table index of their own here; -1 marks them in a failure message.
    for (const kxParameterType* type : dynamicTypes)
        roundTrip(type, -1);
}

TEST(LumoraMaxParameters, TableShape) {
    const kxParameterInfo* table = lumoraMaxParameterTable();
    std::set<std::string> ids;
    for (int i = 0; i < kParamCount; ++i) {
        const char* id = table[i].id;
        const char* description = table[i].description;
        ASSERT_NE(id, nullptr);
        // insert reports false in second when the id is already in the set, so a duplicate fails
        // here and is named.
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_EQ(description, nullptr);
        EXPECT_GE(table[i].section, 0);
        EXPECT_LT(table[i].section, kSectionEffects);
        EXPECT_GE(table[i].defaultValue, 0.0f);
        EXPECT_LE(table[i].defaultValue, 1.0f);
    }
    // Part B mirrors part A; only "Part B On" starts off.
    for (int i = 0; i < kPartParamCount; ++i) {
        const kxParameterInfo& a = table[i];
        const kxParameterInfo& b = table[kPartB + i];
        const char* idA = a.id;
        const char* idB = b.id;
        // Adding 2 skips the "A_" prefix: "A_VTO1_SHAPE" must pair with "B_VTO1_SHAPE".
        EXPECT_EQ(std::string("B_") + (idA + 2), idB);
        EXPECT_EQ(a.section, b.section) << i;
        const kxParameterType* typeA = a.type;
        const kxParameterType* typeB = b.type;
        // Compares pointers: both parts must share the same type object, and an equal copy would
        // fail.
        EXPECT_EQ(typeA, typeB) << i;
        EXPECT_EQ(a.flags, b.flags) << i;
        if (i != kPartOn) {
            EXPECT_EQ(a.defaultValue, b.defaultValue) << i;
        }
    }
    EXPECT_STREQ(table[kPartB + kPartOn].name, "Part B On");
    EXPECT_EQ(table[kPartB + kPartOn].defaultValue, 0.0f);
    // The id says ENV2 where the constant and the displayed name say Env 3. The id is the stored
    // key, so it must not be brought into line with the name.
    EXPECT_STREQ(table[kEnv3Attack].id, "A_ENV2_A");
    EXPECT_STREQ(table[kEnv3Attack].name, "A Env 3 Attack");
    EXPECT_STREQ(table[kPartB + kEnv4Dest].name, "B Env 4 Dest.");
    EXPECT_STREQ(table[kEco].id, "ECO");
    EXPECT_EQ(table[kUnused1].flags, 3);
    EXPECT_EQ(table[kUnused2].flags, 0);
    EXPECT_EQ(table[kMaster].defaultValue, 0.7071f);
    EXPECT_EQ(table[kCopyPartName].flags, 3);

    char text[kxParameterTextSize];
    table[kVto2Shape].type->toText(text, sizeof text, 0.1f);
    EXPECT_STREQ(text, "70%Noise,30%Sw");
    table[kLfo1Rate].type->toText(text, sizeof text, 0.0f);
    EXPECT_STREQ(text, "Stopped");
    table[kLfo1Rate].type->toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "5.01 Hz");
    // The default level is the point shown as 0.0, so changing the default or the scale alone
    // breaks this pair.
    table[kMaster].type->toText(text, sizeof text, 0.7071f);
    EXPECT_STREQ(text, "0.0");
    // Warped time: 0.25 is 75 ms, 0.5 is 316 ms; typing 100 gives the top, 0.001 the bottom.
    const kxParameterType* time = table[kEnv1Attack].type;
    // 11.512925 is ln(100000), the span from 0.001 to 100 seconds. Position 0.25 enters the
    // exponent as 0.375, giving 0.001 * 100000^0.375 = 0.075, while 0.5 stays 0.5 and gives 0.001
    // * sqrt(100000) = 0.316.
    EXPECT_NEAR(time->toPlain(0.25f), 0.001f * std::exp(11.512925f * 0.375f), 1e-6f);
    EXPECT_NEAR(time->toPlain(0.5f), 0.316f, 1e-3f);
    EXPECT_EQ(time->fromText("100", 0.3f), 1.0f);
    EXPECT_EQ(time->fromText("0.001", 0.3f), 0.0f);
    // Text that is no number leaves the current value, 0.3, in place.
    EXPECT_EQ(time->fromText("fast", 0.3f), 0.3f);
}

// The ids are the keys under which patches and presets store the values: they are held here,
// index by index, against a reference list written out by hand, so that no edit of the table can
// change what users' files are read with.
TEST(LumoraMaxParameters, IdsAreTheStoredKeys) {
    // The place in this list is the parameter's index within its part, so the UNUSED entries must
    // keep their places. A list longer than kPartParamCount does not compile and a shorter one
    // ends in null pointers, so both have to grow together.
    static const char* const kPartSuffixes[kPartParamCount] = {
        "VTO1_SHAPE", "VTO1_RANGE", "VTO1_QUAD", "VTO1_FINE", "VTO1_ENV1TOSHAPE", "VTO1_FBK_HARM",
        "VTO1_FBK_AMNT", "VTO1_QUADDETUNE", "VTO2_SHAPE", "VTO2_RANGE", "VTO2_QUAD", "VTO2_FINE",
        "VTO2_ENV1TOSHAPE", "VTO2_FBK_HARM", "VTO2_FBK_AMNT", "VTO2_QUADDETUNE", "VTO_GLIDETIME",
        "VTO_GLIDEALL", "VTO_RINGMOD", "MIX_VTO1", "MIX_VTO2", "MIX_DRIVE", "VTHPF_CUTOFF", "VTHPF_RESO",
        "VTHPF_SLOPE", "VTHPF_SAT", "VTHPF_ENV1", "VTHPF_KEYTRK", "VTF_FILTERROUT", "VTLPF_CUTOFF",
        "VTLPF_RESO", "VTLPF_SLOPE", "VTLPF_SAT", "VTLPF_ENV1", "VTLPF_KEYTRK", "AGE_DRIFT", "AGE_DUST",
        "VTA_ON", "VTA_VOL", "VTA_SHAPE", "VTA_PAN", "ENV1_A", "ENV1_D", "ENV1_S", "ENV1_R", "ENV1_VEL",
        "ENV2_A", "ENV2_D", "ENV2_S", "ENV2_R", "ENV2_VEL", "ENV_RETRIG", "LFO1_RATE", "LFO1_SHAPE",
        "LFO1_FADE", "LFO1_SYNC", "LFO2_RATE", "LFO2_SHAPE", "LFO2_FADE", "LFO2_SYNC", "MOD_LFO1_DEST",
        "MOD_SOURCE1", "MOD_SOURCE2", "MOD_DEPTH1", "MOD_DEPTH2", "MOD_DEST1", "MOD_DEST2", "VELO2AMP",
        "VELO2HPF", "VELO2LPF", "UNUSED1", "VTO2_SYNC", "VTO1_REPITCH", "VTO2_REPITCH", "VTF_HPFVOL",
        "ENV_SEL", "ENV3_STARTLEV", "ENV3_ATTTIME", "ENV3_SLOPE1", "ENV3_SLOPE2", "ENV3_DEST", "ENV4_A",
        "ENV4_D", "ENV4_S", "ENV4_R", "ENV4_VEL", "BPF", "PART_LEVEL", "UNUSED2", "UNUSED3", "UNUSED4",
        "UNUSED5", "UNUSED6", "UNUSED7"};
    static const char* const kGlobals[kParamCount - 2 * kPartParamCount] = {
        "DOUBLED", "POLY", "MODWHEEL", "MASTER", "WIDTH", "EASY_COMPLEXITY", "EASY_TONE", "EASY_PUNCH",
        "EASY_LENGTH", "EASY_FAT", "EASY_CONTOUR", "EASY_MOD", "EASY_EMPH", "ECO", "LOCK_VTO", "LOCK_VTF",
        "LOCK_ENV", "LOCK_MOD", "LOCK_VTA", "LOCK_DEL", "RAND_A_VTO", "RAND_A_VTF", "RAND_A_ENV", "RAND_A_MOD",
        "RAND_A_VTA", "RAND_B_VTO", "RAND_B_VTF", "RAND_B_ENV", "RAND_B_MOD", "RAND_B_VTA", "COPYPARTNAME"};
    const kxParameterInfo* table = lumoraMaxParameterTable();
    for (int i = 0; i < kPartParamCount; ++i) {
        EXPECT_EQ(std::string(table[i].id), std::string("A_") + kPartSuffixes[i]) << i;
        EXPECT_EQ(std::string(table[kPartB + i].id), std::string("B_") + kPartSuffixes[i]) << kPartB + i;
    }
    // The globals start after both parts, so the index is shifted back: the first of them is
    // compared with "DOUBLED".
    for (int i = 2 * kPartParamCount; i < kParamCount; ++i)
        EXPECT_STREQ(table[i].id, kGlobals[i - 2 * kPartParamCount]) << i;
}
