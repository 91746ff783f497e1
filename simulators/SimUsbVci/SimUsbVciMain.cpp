// SimUsbVci <simulation folder> [instance] [port]: plugs one echoing VCI into the simulated USB bus
// until interrupted.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/process/Process.h"
#include "simulators/SimUsbVci/SimUsbVci.h"

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <simulation folder> [instance] [port]\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before plug starts its thread, which inherits the mask; otherwise a signal could end
    // the process there instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    vorm::platform::SimUsbVci vci(argv[1], argc > 2 ? argv[2] : "079b0028abcdef");
    if (!vci.plug(argc > 3 ? argv[3] : "")) {
        std::perror("SimUsbVci");
        return 1;
    }
    std::printf("%s\n", vci.path(argc > 3 ? argv[3] : "").c_str());
    // Flushed because a piped stdout is buffered and the line would be held back during sigwait.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    // Returning destroys vci, which removes its name from the bus and joins the thread.
    return 0;
}
