// ZORV_EMB: the simulated local D-PDU server. Reads "ZORV_EMB.scenario" beside the program,
// listens on 127.0.0.1 at its port (exit 1 when the port is taken, 2 when the scenario is bad; the
// reason on standard error) and serves until no client has been connected for the scenario's idle
// time.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process/Process.h"
#include "simulators/ZorvEmbServer/Server.h"

int main() {
    vorm::platform::ignoreSigpipe();
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path file = self.parent_path() / "ZORV_EMB.scenario";
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ZORV_EMB: cannot read %s\n", file.c_str());
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zorvemb::Scenario scenario;
    try {
        scenario = zorvemb::parseScenario(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZORV_EMB: %s: %s\n", file.c_str(), e.what());
        return 2;
    }
    zorvemb::Server server(std::move(scenario));
    if (!server.listen()) return 1;
    server.run();
    return 0;
}
