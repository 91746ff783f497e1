// vorm-sim-vci-module <scenario>: a simulated VCI module. Prints "ready" on standard output once
// its runtime port listens, announces itself, and ends when its standard input ends.
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>
#include <vector>

#include "simulators/SimVciModule/Announcer.h"
#include "simulators/SimVciModule/ModuleServer.h"
#include "simulators/SimVciModule/Scenario.h"
#include "platform/process/Process.h"

int main(int argc, char* argv[]) {
    vorm::platform::ignoreSigpipe();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <scenario>\n", argv[0]);
        return 2;
    }
    try {
        const vorm::simvci::Scenario scenario = vorm::simvci::loadScenario(argv[1]);
        std::vector<std::unique_ptr<vorm::simvci::ModuleServer>> servers;
        servers.push_back(std::make_unique<vorm::simvci::ModuleServer>(scenario));
        for (const vorm::simvci::ModuleIdentity& module : scenario.further) {
            vorm::simvci::Scenario further = scenario;
            further.address = module.address;
            further.key = module.key;
            servers.push_back(std::make_unique<vorm::simvci::ModuleServer>(further));
        }
        vorm::simvci::Announcer announcer(scenario);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorm-sim-vci-module: %s\n", e.what());
        return 1;
    }
    // Connections may still be inside a scripted delay: end without waiting for them.
    std::fflush(nullptr);
    ::_exit(0);
}
