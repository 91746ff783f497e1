/*
 * Checks that a named mutex reads as held while a holder object lives, in this process or a forked
 * one, and that a name unfit as one path component gives no file. The first test points
 * XDG_RUNTIME_DIR at a temporary folder, so it meets no locks but its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/namedmutex/NamedMutex.h"
#include "testsupport/TestEnv.h"

namespace {

using vorm::platform::namedMutexHeld;
using vorm::platform::NamedMutexHolder;

TEST(NamedMutex, HeldWhileAHolderLivesInThisOrAnotherProcess) {
    vormtest::TempDir run;
    ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    EXPECT_FALSE(namedMutexHeld("Tool"));  // no file
    {
        NamedMutexHolder holder("Tool");
        EXPECT_TRUE(namedMutexHeld("Tool"));
        EXPECT_FALSE(namedMutexHeld("Other"));
        EXPECT_EQ(vormtest::failureOf([] { NamedMutexHolder second("Tool"); }), "The mutex Tool is held");
    }
    EXPECT_FALSE(namedMutexHeld("Tool"));  // the file stays, the lock went

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        NamedMutexHolder holder("Tool");
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte, which it does after its holder was constructed,
    // so the check below cannot run too early.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(namedMutexHeld("Tool"));
    ::kill(child, SIGKILL);  // a holder that dies lets go
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(namedMutexHeld("Tool"));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(NamedMutex, NamesAreOnePathComponent) {
    // The length 3 keeps the embedded NUL; built from the literal alone, the string would end at
    // "a" and be a valid name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)}) {
        EXPECT_TRUE(vorm::platform::namedMutexFile(name).empty()) << name;
        EXPECT_FALSE(namedMutexHeld(name));
    }
}

}  // namespace
