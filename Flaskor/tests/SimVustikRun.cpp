/*
 * Runs the simulator as a child process for the lifetime of one object and reads what it leaves in
 * its folder. The constructor names that folder in an environment variable of the whole process
 * and returns once the expected entries are there; the destructor unsets it. Two runs must
 * therefore not overlap.
 */
#include "Flaskor/tests/SimVustikRun.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "platform/env/Environment.h"

namespace fs = std::filesystem;

namespace flaskortest {

namespace {

// A folder that is missing or cannot be read counts as 0 instead of throwing, so it can be polled
// before the simulator has made it. Names with a leading dot are left out.
std::size_t entries(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string()[0] != '.') ++count;
    }
    return count;
}

}  // namespace

SimVustikRun::SimVustikRun(const std::string& scenario, int existingVolumes, const fs::path& under)
    : folder_((under.empty() ? dir_.path() : under) / "sim") {
    const fs::path scenarioFile = dir_ / "scenario.txt";
    vormtest::writeFile(scenarioFile, scenario);
    if (!vorm::platform::spawnProgram(VORM_SIM_VUSTIK, {VORM_SIM_VUSTIK, folder_.string(), scenarioFile.string()},
                                      child_))
        throw std::runtime_error("cannot start the simulator");
    ::setenv("VORM_USB_SIM_DIR", folder_.c_str(), 1);
    const bool ready = vormtest::waitFor([&] {
        // The volume count must match exactly: a scenario with two volumes and existingVolumes 1
        // runs into the timeout.
        return entries(folder_ / "devices") == 1 && entries(volumes()) == static_cast<std::size_t>(existingVolumes);
    });
    if (!ready) throw std::runtime_error("the simulator did not come up: " + vormtest::readToEnd(child_.error));
}

SimVustikRun::~SimVustikRun() {
    ::unsetenv("VORM_USB_SIM_DIR");
    ::close(child_.input);
    ::close(child_.output);
    // Standard error stays open until the wait is over, so a last message of the ending child
    // still has a reader.
    vormtest::waitFor([&] { return vormtest::reaped(child_.pid); });
    ::close(child_.error);
}

std::string SimVustikRun::record() const {
    return fs::exists(folder_ / "record") ? vormtest::readFile(folder_ / "record") : "";
}

std::string SimVustikRun::volumePath(const std::string& id) const { return (volumes() / id / "root").string(); }

bool SimVustikRun::deviceGone() const { return entries(folder_ / "devices") == 0; }

fs::path logFile() { return vorm::platform::tempDirectory() / "Harlund" / "VORM" / "Flaskor.logs"; }

std::string logText() { return fs::exists(logFile()) ? vormtest::readFile(logFile()) : ""; }

}  // namespace flaskortest
