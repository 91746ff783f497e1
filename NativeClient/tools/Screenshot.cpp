// vorm-nc-screenshot <png-file> <seconds> <x>,<y> <RRGGBB>=<caption>...
// Waits for a window whose caption is one of the given captions and for a view of the screen in
// which the pixel (x, y) shows that caption's colour (the page has painted what the caption
// says), saves that very view as a PNG file, asks the window to close (as the user would) and
// prints the caption. The file is written whole or not at all: under a temporary name beside it,
// then renamed over it. Exit code 0 when it all came within the time and the file was written; 1
// when no such window showed in time; 2 for wrong arguments, no display, or a file that could not
// be written (with the system's reason).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process/Process.h"
#include "testsupport/XProbe.h"

namespace {

struct Expected {
    unsigned long colour = 0;
    std::string caption;
};

// Writes bytes to file whole: a temporary file beside it, synced, then renamed over it. The
// signals that end a run are held meanwhile, so that no temporary file outlives the program.
// Empty on success, else the reason.
std::string writeWhole(const std::string& file, const std::string& bytes) {
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    const std::size_t slash = file.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "." +
                            file.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    std::string error;
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        std::size_t done = 0;
        while (error.empty() && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = std::strerror(errno);
            else done += static_cast<std::size_t>(n);
        }
        if (error.empty() && ::fchmod(fd, 0666 & ~mask) != 0) error = std::strerror(errno);
        if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
        if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
        if (error.empty() && ::rename(temporary.c_str(), file.c_str()) != 0) error = std::strerror(errno);
        if (!error.empty()) ::unlink(temporary.c_str());
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return error;
}

}  // namespace

int main(int argc, char* argv[]) {
    vorm::platform::ignoreSigpipe();
    int x = 0, y = 0;
    std::vector<Expected> expected;
    bool valid = argc >= 5 && std::sscanf(argv[3], "%d,%d", &x, &y) == 2;
    for (int i = 4; valid && i < argc; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        char* end = nullptr;
        Expected e;
        e.colour = equals ? std::strtoul(argv[i], &end, 16) : 0;
        valid = equals && end == equals && equals - argv[i] == 6;
        e.caption = valid ? equals + 1 : "";
        expected.push_back(e);
    }
    if (!valid) {
        std::fputs("Usage: vorm-nc-screenshot <png-file> <seconds> <x>,<y> <RRGGBB>=<caption>...\n", stderr);
        return 2;
    }
    const std::string file = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    try {
        vormtest::XProbe probe;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& window : probe.windows()) {
                for (const Expected& e : expected) {
                    if (window.title != e.caption) continue;
                    const vormtest::ScreenImage view = probe.grab();
                    if (view.pixel(x, y) != e.colour) break;
                    std::string bytes, error;
                    if (view.png(bytes, error)) error = writeWhole(file, bytes);
                    probe.requestClose(window.id);
                    std::printf("%s\n", e.caption.c_str());
                    if (error.empty()) return 0;
                    std::fprintf(stderr, "vorm-nc-screenshot: cannot write %s: %s\n", file.c_str(), error.c_str());
                    return 2;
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
