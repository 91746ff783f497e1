// Main of every GoogleTest program without windows: runs the tests in an isolated environment.
#include <gtest/gtest.h>

#include "testsupport/IsolatedRun.h"

int main(int argc, char** argv) {
    vormtest::IsolatedRun isolated;
    ::testing::InitGoogleTest(&argc, argv);
    return isolated.finish(RUN_ALL_TESTS());
}
