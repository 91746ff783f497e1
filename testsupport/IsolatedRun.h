#pragma once
// The isolated environment of a test program: a temp folder of its own, with HOME, TMPDIR, the
// XDG and Windows folder variables and VORM_REGISTRY pointing inside it, so that nothing left on
// the machine (a registry file, a cache, a log folder) can hide a missing set-up step.
namespace vormtest {

class IsolatedRun {
public:
    // Makes the folder and sets the variables; exits with status 2 when the folder cannot be made.
    IsolatedRun();
    // Removes the folder after a run that passed, unless VORM_KEEP_TEST_DIR is set.
    int finish(int rc);
};

// The same for a process without the test main (a benchmark, a fuzz target), made at the first
// call: its folder goes at the exit of the process that made it (a forked child's exit leaves
// it), after every exit handler and function-local object made later has ended.
void isolateUntilExit();

}  // namespace vormtest
