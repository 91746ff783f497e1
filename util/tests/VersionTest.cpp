/*
 * Pins the component's name, version and date text exactly; one run reports every mismatch, since
 * EXPECT_EQ continues.
 */
#include "util/Version.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionTest, VersionRecord) {
    EXPECT_EQ(VormUtil::GetComponentName(), "Utils");
    EXPECT_EQ(VormUtil::GetComponentVersion(), "6.2.2.59");
    EXPECT_EQ(VormUtil::GetComponentDate(), "Fri Feb 4 19:14:12 GMTST 2022");
}

}  // namespace
