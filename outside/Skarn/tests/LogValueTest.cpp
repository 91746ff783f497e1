#include <gtest/gtest.h>

#include <string>

#include "outside/Skarn/LogValue.h"

namespace {

TEST(LogValue, ShortValuesStayLongOnesAreCutAtACharacterWithTheirLength) {
    EXPECT_EQ(Vorm::logValue("abc"), "abc");
    EXPECT_EQ(Vorm::logValue(std::string(256, 'x')), std::string(256, 'x'));
    EXPECT_EQ(Vorm::logValue(std::string(300, 'x')), std::string(256, 'x') + "...(300 bytes)");
    // "é" is two bytes; a cut inside it moves before it.
    EXPECT_EQ(Vorm::logValue("ab\xC3\xA9z", 3), "ab...(5 bytes)");
}

}  // namespace
