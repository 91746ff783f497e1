#pragma once
// The simulated Vustik device in a temp folder of the test, named in VORM_USB_SIM_DIR while it runs.
#include <filesystem>
#include <string>

#include "platform/process/Process.h"
#include "testsupport/TestEnv.h"

namespace flaskortest {

class SimVustikRun {
public:
    // Starts vorm-sim-vustik with the scenario text and waits until its device (and every volume
    // the scenario has from the start) is there. Its folder lies in under when given (a memory
    // file system, where syncs cost nothing), else in a temp folder of the test.
    explicit SimVustikRun(const std::string& scenario = "", int existingVolumes = 0,
                          const std::filesystem::path& under = {});
    // Closes its standard input and waits until it has ended; unsets VORM_USB_SIM_DIR.
    ~SimVustikRun();
    SimVustikRun(const SimVustikRun&) = delete;
    SimVustikRun& operator=(const SimVustikRun&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path volumes() const { return folder_ / "volumes"; }
    // The commands the device received, one hex line each.
    std::string record() const;
    // Volume path of the volume with that id.
    std::string volumePath(const std::string& id) const;
    bool deviceGone() const;

private:
    vormtest::TempDir dir_;
    std::filesystem::path folder_;
    vorm::platform::ChildProcess child_;
};

// The library's log file in the test's environment, and its content ("" when it is missing).
std::filesystem::path logFile();
std::string logText();

}  // namespace flaskortest
