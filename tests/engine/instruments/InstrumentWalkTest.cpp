// Every registered instrument type walks through chords, sustain, a parameter sweep and the
// all-notes-off and all-sound-off controllers in a patch, at every rate. An instrument type joins
// by its line in the registry table.
#include "tests/support/InstrumentWalk.h"

#include <gtest/gtest.h>

namespace {

class RegisteredInstrument : public ::testing::TestWithParam<std::string> {};

TEST_P(RegisteredInstrument, PlaysCleanAtEveryRate) {
    for (double rate : lumora::test::instrumentWalkRates())
        EXPECT_TRUE(lumora::test::walkInstrument(GetParam(), rate, 20261218u));
}

INSTANTIATE_TEST_SUITE_P(Registry, RegisteredInstrument,
                         ::testing::ValuesIn(lumora::test::creatableInstrumentTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
