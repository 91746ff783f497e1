/*
 * Runs a socket server for one host at a time on a background thread, steered from the caller's
 * threads. plug publishes the socket and starts Serve, which accepts a host and hands it to
 * Handle; Handle polls and passes each chunk to Received, which echoes, answers or just counts it.
 * lock_ guards the state the threads share, and changed_ wakes the wait methods. Only the serving
 * thread closes a host's connection; others reach it through connection_ while holding lock_. An
 * eventfd ends the thread, and it is joined before its descriptors are released.
 */
#include "simulators/SimUsbVci/SimUsbVci.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/usb/SimUsbFolder.h"

namespace vorm::platform {

namespace {
constexpr const char* ClassGuid = "{a0c5d733-7c34-4502-9f13-9d59a92529ca}";

// Sends over a non-blocking socket until nothing is left: if 4 of 10 bytes go out, the next send
// starts at the fifth with 6 left. A full socket is waited on in 100 ms slices; other errors drop
// the rest without telling the caller. MSG_NOSIGNAL turns a closed peer into an error instead of a
// SIGPIPE.
void writeAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
}  // namespace

SimUsbVci::SimUsbVci(std::string folder, std::string instance, std::string vendor, std::string product)
    : devices_(folder + "/" + SimDevicesFolder),
      instance_(std::move(instance)),
      vendor_(std::move(vendor)),
      product_(std::move(product)) {
    ::mkdir(folder.c_str(), 0700);
    ::mkdir(devices_.c_str(), 0700);
}

SimUsbVci::~SimUsbVci() { unplug(); }

std::string SimUsbVci::path(const std::string& port) const {
    return "usb#vid_" + vendor_ + "&pid_" + product_ + "#" + instance_ + port + "#" + ClassGuid;
}

bool SimUsbVci::plugged() const {
    std::lock_guard guard(lock_);
    return !plugged_.empty();
}

// Unplugs first, so a failure leaves nothing plugged in. listen_, stop_ and server_ are used
// without lock_, so plug and unplug must not run at the same time on different threads.
bool SimUsbVci::plug(const std::string& port) {
    unplug();
    UniqueFd folder = openFolder(devices_);
    static std::atomic<int> counter{0};
    // Process id plus counter keeps parallel simulators and repeated plugs apart: process 4321
    // gets .vci4321_0, then .vci4321_1.
    const std::string hidden = ".vci" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const auto address = socketAddressIn(folder.get(), hidden);
    if (!address) return false;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener.get(), 4) != 0)
        return false;
    const std::string name = path(port);
    // Renaming replaces an entry already under that name, such as one left by a killed process,
    // where bind would fail on it.
    if (::renameat(folder.get(), hidden.c_str(), folder.get(), name.c_str()) != 0) {
        ::unlinkat(folder.get(), hidden.c_str(), 0);
        return false;
    }
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    listen_ = std::move(listener);
    {
        std::lock_guard guard(lock_);
        plugged_ = name;
    }
    // The thread gets plain descriptor numbers, so they must stay open until StopServing has
    // joined it.
    server_ = std::thread([this, l = listen_.get(), s = stop_.get()] { Serve(l, s); });
    return true;
}

void SimUsbVci::StopServing() {
    if (!server_.joinable()) return;
    const uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one) std::perror("SimUsbVci stop");
    server_.join();
    listen_.reset();
    stop_.reset();
}

// The name goes first, so that no new host finds it while the thread stops. StopServing runs
// without lock_ because the serving thread needs that lock to finish. A second call finds no name
// and no thread and does nothing.
void SimUsbVci::unplug() {
    std::string name;
    {
        std::lock_guard guard(lock_);
        name.swap(plugged_);
    }
    if (!name.empty()) {
        UniqueFd folder = openFolder(devices_);
        ::unlinkat(folder.get(), name.c_str(), 0);
    }
    StopServing();
}

void SimUsbVci::Serve(int listenFd, int stopFd) {
    int connection = -1;
    for (;;) {
        if (connection < 0) {
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            if (!(fds[1].revents & POLLIN)) continue;
            connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) continue;
        }
        const int next = Handle(connection, listenFd, stopFd);
        {
            // Forgotten before it is closed: send and hangUp never reach a number reused meanwhile.
            std::lock_guard guard(lock_);
            connection_ = -1;
        }
        if (::close(connection) != 0) std::perror("SimUsbVci close");
        changed_.notify_all();
        connection = next;
        uint64_t stop = 0;
        pollfd s{stopFd, POLLIN, 0};
        // Handle leaves the stop event unread, so it is still visible here; a host that was just
        // taking over is then closed too.
        if (::poll(&s, 1, 0) > 0 && ::read(stopFd, &stop, sizeof stop) >= 0) {
            if (connection >= 0) ::close(connection);
            return;
        }
    }
}

namespace {
// True when the host has closed its end of the connection.
bool hungUp(int connection) {
    pollfd p{connection, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}
}  // namespace

int SimUsbVci::Handle(int connection, int listenFd, int stopFd) {
    {
        // Taken as this VCI's stream before the host hears it opened: once the host has, send and
        // hangUp reach it.
        std::lock_guard guard(lock_);
        const uint8_t opened = SimStreamOpened;
        if (opening_ != Opening::Silent) writeAll(connection, &opened, 1);
        // connection_ stays -1 here, so waitConnected(true) does not count this opener and send
        // refuses it.
        if (opening_ == Opening::AnswerThenHangUp) return -1;
        connection_ = connection;
    }
    changed_.notify_all();
    uint8_t buffer[65536];
    for (;;) {
        bool reading;
        {
            std::lock_guard guard(lock_);
            reading = reading_;
        }
        pollfd fds[3] = {
            {stopFd, POLLIN, 0}, {connection, static_cast<short>(reading ? POLLIN : 0), 0}, {listenFd, POLLIN, 0}};
        // While reading is paused the host's bytes stay in the socket; look again every 20 ms.
        if (::poll(fds, 3, reading ? -1 : 20) < 0 && errno != EINTR) return -1;
        if (fds[0].revents) return -1;
        if (fds[2].revents & POLLIN) {
            const int other = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (other >= 0) {
                // A host that let go just before the next one opened: the new one takes over.
                if (hungUp(connection)) return other;
                ::close(other);  // no sharing: turned away unanswered while one is connected
            }
        }
        // With POLLIN also set, the host's last bytes are read first and a zero-length read ends
        // the connection. While paused, POLLIN is not requested, so a hang-up ends it at once with
        // the bytes unread.
        if (fds[1].revents & (POLLHUP | POLLERR) && !(fds[1].revents & POLLIN)) return -1;
        if (!(fds[1].revents & POLLIN)) continue;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        Received(connection, buffer, static_cast<std::size_t>(n));
    }
}

void SimUsbVci::Received(int connection, const uint8_t* data, std::size_t size) {
    Mode mode;
    Bytes reply;
    {
        std::lock_guard guard(lock_);
        mode = mode_;
        if (mode == Mode::Script) {
            // pending_ outlives the call, so a request split over several reads still matches.
            // With steps 01 02 for A and 03 for B, reading 01 sends nothing; reading 02 03 then
            // sends A and B in one write. Each match restarts the search at the first step, so
            // steps are reusable and an earlier one wins.
            pending_.insert(pending_.end(), data, data + size);
            for (bool progress = true; progress;) {
                progress = false;
                for (const auto& [request, answer] : script_) {
                    // An empty request would match forever without consuming anything.
                    if (!request.empty() && pending_.size() >= request.size() &&
                        std::equal(request.begin(), request.end(), pending_.begin())) {
                        pending_.erase(pending_.begin(),
                                       pending_.begin() + static_cast<std::ptrdiff_t>(request.size()));
                        reply.insert(reply.end(), answer.begin(), answer.end());
                        progress = true;
                        break;
                    }
                }
            }
        }
    }
    if (mode == Mode::Echo) writeAll(connection, data, size);
    if (!reply.empty()) writeAll(connection, reply.data(), reply.size());
    bytesRead_ += size;
    changed_.notify_all();
}

void SimUsbVci::setMode(Mode mode) {
    std::lock_guard guard(lock_);
    mode_ = mode;
}

void SimUsbVci::setOpening(Opening opening) {
    std::lock_guard guard(lock_);
    opening_ = opening;
}

bool SimUsbVci::hangUp() {
    std::lock_guard guard(lock_);
    if (connection_ < 0) return false;
    // The serving thread then reads the end of the connection and closes it.
    return ::shutdown(connection_, SHUT_RDWR) == 0;
}

void SimUsbVci::addScriptStep(Bytes request, Bytes reply) {
    std::lock_guard guard(lock_);
    script_.emplace_back(std::move(request), std::move(reply));
}

void SimUsbVci::pauseReading() {
    std::lock_guard guard(lock_);
    reading_ = false;
}

void SimUsbVci::resumeReading() {
    std::lock_guard guard(lock_);
    reading_ = true;
}

bool SimUsbVci::send(const Bytes& bytes) {
    std::lock_guard guard(lock_);
    if (connection_ < 0) return false;
    // Holding lock_ during the write keeps the serving thread from closing this descriptor, since
    // it must first clear connection_ under the same lock.
    writeAll(connection_, bytes.data(), bytes.size());
    return true;
}

bool SimUsbVci::flood(std::size_t count) {
    Bytes bytes(count);
    // The value wraps after 255, so a count of 300 ends with the byte 43.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return send(bytes);
}

bool SimUsbVci::waitConnected(bool connected, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return (connection_ >= 0) == connected; });
}

// The count runs on across connections and is never reset: after 10 bytes, waiting for 4 more
// means passing 14.
bool SimUsbVci::waitBytesRead(uint64_t count, int timeoutMs) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return bytesRead_ >= count; });
}

}  // namespace vorm::platform
