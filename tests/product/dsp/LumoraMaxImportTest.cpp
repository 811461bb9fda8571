/*
 * Checks the importer of legacy patches from folder listing to converted values. Scratch folders
 * supply made-up names and broken files, while one fixture from the source tree supplies real
 * values. The data path is readPatch, which fills a Values array from a file, then convert, which
 * rewrites that array in place and so needs the raw values first. The assignments then tell which
 * current parameter a legacy slot goes to.
 */
#include "product/dsp/LumoraMaxImport.h"

#include "tests/product/dsp/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace fs = std::filesystem;
using lumora::test::ScratchFolder;

namespace {

const std::string kFixtureFolder = std::string(LUMORA_SOURCE_DIR) + "/tests/product/dsp/fixtures/";
const std::string kFixture = kFixtureFolder + "012 - Glass Pad.pat";

} // namespace

TEST(LumoraMaxImport, ListsInNameOrderWithoutCaseAndSkipsWhatDoesNotFit) {
    ScratchFolder dir;
    dir.file("b.pat");
    dir.file("A.pat");
    dir.file("C.pat");
    dir.file(std::string(63, 'd')); // fits its slot with the terminator
    dir.file(std::string(64, 'e')); // does not: skipped, not cut
    // Would sort first if folders were listed, so name(0) being "A.pat" shows it was left out. Six
    // entries less this one and the 64-character name make the four expected.
    fs::create_directory(dir.path / "aaa-folder");
    LumoraMaxImport list;
    list.list(dir.folder());
    ASSERT_EQ(list.count(), 4);
    EXPECT_STREQ(list.name(0), "A.pat");
    EXPECT_STREQ(list.name(1), "b.pat");
    EXPECT_STREQ(list.name(2), "C.pat");
    EXPECT_EQ(std::string(list.name(3)), std::string(63, 'd'));
    EXPECT_EQ(list.name(4), nullptr);
    EXPECT_EQ(list.name(-1), nullptr);

    // Index moves and wraps.
    EXPECT_TRUE(list.select(false));
    EXPECT_EQ(list.index(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(list.select(true));
    // Four steps over four names come back to the start.
    EXPECT_EQ(list.index(), 0);

    // A missing folder gives an empty list, and an empty list selects nothing.
    list.list(dir.folder() + "missing/");
    // The same object held four names a moment ago, so 0 also shows that a new listing replaces
    // the old one.
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.select(true));
    EXPECT_FALSE(list.select(false));
    EXPECT_EQ(list.index(), 0);
}

TEST(LumoraMaxImport, ListingStopsAtAThousandNames) {
    ScratchFolder dir;
    for (int i = 0; i < 1003; ++i) {
        char name[32];
        // Names are created from "1002.pat" down to "0000.pat". The lowest thousand are expected,
        // so the sort has to come before the cut: directory order is unspecified and could
        // otherwise decide which names are kept.
        std::snprintf(name, sizeof name, "%04d.pat", 1002 - i);
        dir.file(name, 0);
    }
    LumoraMaxImport list;
    list.list(dir.folder());
    ASSERT_EQ(list.count(), 1000);
    EXPECT_STREQ(list.name(0), "0000.pat");
    EXPECT_STREQ(list.name(999), "0999.pat");
}

TEST(LumoraMaxImport, ReadsOnlyWholeValidFiles) {
    LumoraMaxImport::Values values{};
    ASSERT_TRUE(LumoraMaxImport::readPatch(kFixture, values));
    EXPECT_FLOAT_EQ(values[61], 0.5f);
    EXPECT_FLOAT_EQ(values[208], 0.77f);

    ScratchFolder dir;
    LumoraMaxImport::Values untouched;
    // A marker value, so that a refused file which had already written part of the array would
    // show.
    untouched.fill(0.125f);
    // Sizes 835 and 837 are one byte either side of 836, which is 209 floats of four bytes and
    // agrees with 208 as the highest slot read above.
    for (size_t size : {size_t(0), size_t(835), size_t(837), size_t(4000)}) {
        dir.file("x.pat", size);
        LumoraMaxImport::Values v = untouched;
        EXPECT_FALSE(LumoraMaxImport::readPatch(dir.folder() + "x.pat", v)) << size;
        EXPECT_EQ(v, untouched);
    }
    EXPECT_FALSE(LumoraMaxImport::readPatch(dir.folder() + "missing.pat", values));
    // A value that is not a number makes the file invalid.
    std::string bytes(836, '\0');
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Byte 40 is the start of the four-byte slot 10. The length is 836 here, so the size check is
    // not what refuses the file.
    std::memcpy(bytes.data() + 40, &nan, 4);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // readPatch opens the file.
    std::ofstream(dir.path / "nan.pat", std::ios::binary) << bytes;
    EXPECT_FALSE(LumoraMaxImport::readPatch(dir.folder() + "nan.pat", values));
}

TEST(LumoraMaxImport, ConvertsChangedMeanings) {
    LumoraMaxImport::Values v{};
    ASSERT_TRUE(LumoraMaxImport::readPatch(kFixture, v));
    LumoraMaxImport::convert(v);
    // Slot 61 is 0.5 in the raw file, as the reading test shows, and has to move because the
    // item's place in the list changed.
    EXPECT_FLOAT_EQ(v[61], 5.0f / 9.0f);  // legacy "HPF" onto the current "HPF"
    EXPECT_FLOAT_EQ(v[62], 3.0f / 9.0f);  // legacy "VTO 1 Pitch" (last item)
    EXPECT_FLOAT_EQ(v[96 + 61], 0.0f);    // "Pitch" stays "Pitch"
    EXPECT_FLOAT_EQ(v[82], 7.0f / 16.0f); // legacy step 5 of the envelope destinations
    EXPECT_FLOAT_EQ(v[67], 1.0f);         // legacy sync item 1 onto "Full Sync"
    EXPECT_FLOAT_EQ(v[7], 0.25f);         // quad detune halved
    // The position follows a square root on each side of the centre: 0.5 + 0.5 * sqrt(7 / 12) =
    // 0.8819.
    EXPECT_NEAR(v[3], 0.8819f, 1e-4f);    // +7 semitones on the +-12 scale
    EXPECT_FLOAT_EQ(v[11], 1.0f);         // range 0: unchanged
    EXPECT_FLOAT_EQ(v[96 + 3], 0.0f);     // part B range 0: unchanged
    EXPECT_FLOAT_EQ(v[192], 0.0f);

    EXPECT_FLOAT_EQ(LumoraMaxImport::convertLegacyFineTune(0.5f), 0.5f);
    // The mirror image, -7 semitones: 0.5 - 0.5 * sqrt(7 / 12) = 0.1181.
    EXPECT_NEAR(LumoraMaxImport::convertLegacyFineTune(0.0f), 1.0f - 0.8819f, 1e-4f);
}

TEST(LumoraMaxImport, AssignmentOrderAndNames) {
    const auto& a = LumoraMaxImport::assignments();
    ASSERT_FALSE(a.empty());
    // The first two assignments share parameter 0, so a parameter does not identify an assignment.
    EXPECT_EQ(a[0].parameter, 0);
    EXPECT_EQ(a[1].parameter, 0);
    // Gives the parameter of the first assignment for a legacy slot, or -1 when the slot is not
    // carried over, as with 36 and 89.
    auto target = [&](int legacy) {
        for (const auto& x : a)
            if (x.legacyIndex == legacy)
                return x.parameter;
        return -1;
    };
    EXPECT_EQ(target(36), -1);
    EXPECT_EQ(target(54), 56);
    EXPECT_EQ(target(61), 65);
    EXPECT_EQ(target(67), 71);
    EXPECT_EQ(target(73), 74);
    EXPECT_EQ(target(77), 75);
    EXPECT_EQ(target(88), 86);
    EXPECT_EQ(target(89), -1);

    // The first six characters and the four of the extension are dropped: 20 characters leave 10.
    // A name of ten characters or fewer leaves nothing.
    EXPECT_EQ(LumoraMaxImport::patchName("0123456789abcdef.pat"), "6789abcdef");
    EXPECT_EQ(LumoraMaxImport::patchName("012 - Glass Pad.pat"), "Glass Pad");
    EXPECT_EQ(LumoraMaxImport::patchName("012345.pat"), "");
    EXPECT_EQ(LumoraMaxImport::patchName("short"), "");
}

// The override is static and outlasts the test that sets it. A path given without a final slash
// comes back with one, so a file name can be appended directly.
TEST(LumoraMaxImport, FolderIsASettingThatTestsOverride) {
    LumoraMaxImport::setLegacyFolderOverride("/tmp/older patches");
    EXPECT_EQ(LumoraMaxImport::legacyFolder(), "/tmp/older patches/");
    LumoraMaxImport::setLegacyFolderOverride("");
    EXPECT_FALSE(LumoraMaxImport::legacyFolder().empty());
    EXPECT_EQ(LumoraMaxImport::legacyFolder().back(), '/');
}
