/*
 * Turns the kernel's inotify events for one folder into a queue of named additions and removals.
 * start makes the descriptor and its single watch; next hands out queued changes first and polls
 * only when the queue is empty. One read can bring several events, so the rest wait in the queue,
 * in kernel order, for later calls.
 */
#include "platform/usb/FolderWatch.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vorm::platform {

std::unique_ptr<FolderWatch> FolderWatch::start(const std::string& folder) {
    UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (fd.get() < 0) return nullptr;
    const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd.get(), folder.c_str(), mask) < 0) return nullptr;
    return std::unique_ptr<FolderWatch>(new FolderWatch(std::move(fd)));
}

std::optional<FolderWatch::Change> FolderWatch::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_.get(), POLLIN, 0};
        // The wait is worked out again on each pass, so interruptions and ignored names do not
        // extend it. Past the deadline it is 0, which still collects events that are ready.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the name's padding too: with the 16-byte header and a len of 16, the next
            // event starts 32 bytes on. The step comes before the skip below, which would
            // otherwise loop on the same event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || event->name[0] == '.') continue;
            const bool added = event->mask & (IN_CREATE | IN_MOVED_TO);
            const bool removed = event->mask & (IN_DELETE | IN_MOVED_FROM);
            if (added || removed) pending_.push_back({added, event->name});
        }
    }
    Change change = std::move(pending_.front());
    pending_.pop_front();
    return change;
}

}  // namespace vorm::platform
