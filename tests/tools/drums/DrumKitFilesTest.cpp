// The kit files the generator writes: every parameter file states each parameter once, with the
// value the kit sounds with (a value set twice in a design was listed twice, the later one the
// one the loader kept).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "tools/drums/DrumKitGenerator.h"

namespace {

using namespace lumora::drumkit;

TEST(DrumKitFiles, EachParameterIsStatedOnce) {
    const std::vector<Kit> kits = makeDrumKits();
    ASSERT_FALSE(kits.empty());
    for (const Kit& kit : kits) {
        SCOPED_TRACE(kit.instrument + " \"" + kit.model + "\"");
        std::istringstream lines(parameterFile(kit));
        std::map<int, int> seen;
        std::string line;
        while (std::getline(lines, line)) {
            int index = -1;
            float value = 0.0f;
            ASSERT_EQ(std::sscanf(line.c_str(), "Param %d: %f", &index, &value), 2) << line;
            EXPECT_EQ(++seen[index], 1) << "parameter " << index << " again: " << line;
        }
    }
    // The snare "Ringy" set its parameter 37 to 0.5 and then to 0.9: 0.9 is what it played.
    for (const Kit& kit : kits)
        if (kit.instrument == "Snare" && kit.model == "Ringy") {
            const std::string file = parameterFile(kit);
            EXPECT_NE(file.find("Param 37: 0.900000\n"), std::string::npos) << file;
            EXPECT_EQ(file.find("Param 37: 0.500000\n"), std::string::npos) << file;
        }
}

} // namespace
