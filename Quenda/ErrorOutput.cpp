/*
 * Repeats write until the text is out or an error stops it, and leaves errno and the thread's
 * signal mask as it found them.
 */
#include "Quenda/ErrorOutput.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace quenda {

void writeError(std::string_view text) {
    const int savedErrno = errno;
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE pending before the write is not this call's own, so it must stay pending.
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE);

    bool broken = false;
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            break;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    if (broken && !wasPending) {
        const timespec zero{};
        // Must come before the mask is restored, since unblocking SIGPIPE while it is pending
        // would deliver it.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
}

}  // namespace quenda
