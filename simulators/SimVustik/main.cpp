// vorm-sim-vustik <folder> [scenario file]: the simulated USB storage device (SimVustik.h,
// Scenario.h). Ends when its standard input reaches end of file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process/Process.h"
#include "simulators/SimVustik/SimVustik.h"

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vorm-sim-vustik <folder> [scenario file]\n");
        return 2;
    }
    try {
        std::string text;
        if (argc == 3) {
            std::ifstream file(argv[2]);
            if (!file) throw std::runtime_error(std::string("cannot read ") + argv[2]);
            std::stringstream content;
            content << file.rdbuf();
            text = content.str();
        }
        vorm::simvustik::SimVustik device(argv[1], vorm::simvustik::parseScenario(text));
        device.run(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorm-sim-vustik: %s\n", e.what());
        return 1;
    }
    return 0;
}
