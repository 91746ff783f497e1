// vorm-nc-screenshot <png-file> <seconds> <x>,<y>,<RRGGBB> <caption>...
// Waits for a window whose caption is one of the given captions and for the screen pixel (x, y)
// to show the colour (the page has been painted), saves the whole screen as a PNG file, asks the
// window to close (as the user would) and prints the caption. Exit code 0 when it all came
// within the time, 1 otherwise, 2 for wrong arguments or no display.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/XProbe.h"

int main(int argc, char* argv[]) {
    int x = 0, y = 0;
    unsigned long colour = 0;
    if (argc < 5 || std::sscanf(argv[3], "%d,%d,%lx", &x, &y, &colour) != 3) {
        std::fputs("Usage: vorm-nc-screenshot <png-file> <seconds> <x>,<y>,<RRGGBB> <caption>...\n", stderr);
        return 2;
    }
    const std::string file = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    const std::vector<std::string> captions(argv + 4, argv + argc);
    try {
        vormtest::XProbe probe;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& window : probe.windows()) {
                for (const auto& caption : captions) {
                    if (window.title != caption) continue;
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (!probe.waitForColour(x, y, colour, left)) break;
                    // The caption and the page's last change come from one script task; its
                    // paint follows within a frame or two.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    const bool saved = probe.screenshot(file);
                    probe.requestClose(window.id);
                    std::printf("%s\n", caption.c_str());
                    if (!saved) std::fprintf(stderr, "vorm-nc-screenshot: cannot write %s\n", file.c_str());
                    return saved ? 0 : 2;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorm-nc-screenshot: %s\n", e.what());
        return 2;
    }
    std::fputs("vorm-nc-screenshot: no such window in time\n", stderr);
    return 1;
}
