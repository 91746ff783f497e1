#include "NativeClient/tests/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "testsupport/TestEnv.h"

namespace nctest {

namespace {

// The port is left at 0, so the kernel picks a free one; getsockname reads it back, and ntohs puts
// it into host byte order.
int bindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listener_ = bindLoopback(port_);
    if (::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen");
    // Started in the body, when the members, including connections_, which is declared after
    // thread_, are already constructed.
    thread_ = std::thread([this] { serve(); });
}

// The order matters: the flag ends the accept loop, the join also waits for the connection
// threads, and only then is the listener closed, so no poll runs on a closed descriptor. A midway
// callback that never returns would block here.
LoopbackServer::~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

int LoopbackServer::refusedPort() { return vormtest::freeLoopbackPort(); }

void LoopbackServer::route(const std::string& path, int status, const std::string& html) {
    route(path, [status, html](const std::string&) { return Answer{status, "", html}; });
}

// A second call for the same path replaces the first and holds for requests looked up from then
// on.
void LoopbackServer::route(const std::string& path, std::function<Answer(const std::string&)> answer) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(answer);
}

std::string LoopbackServer::url(const std::string& path) const { return url("127.0.0.1", path); }

std::string LoopbackServer::url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, so the caller can walk it while more requests arrive.
std::vector<std::string> LoopbackServer::requests() {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::string> LoopbackServer::requestHeads() {
    std::lock_guard guard(lock_);
    return heads_;
}

void LoopbackServer::serve() {
    while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The descriptor is captured by value, as each connection needs its own after the loop has
        // moved on.
        connections_.emplace_back([this, client] { answer(client); });
    }
    // Finished threads also stay in the list until here, since a joinable std::thread must be
    // joined before it is destroyed.
    for (auto& connection : connections_) connection.join();
}

void LoopbackServer::answer(int client) {
    std::string request;
    char buffer[4096];
    // The engine may open a connection long before it sends its request on it (more so on a busy
    // machine): the head is waited for until it comes, the peer closes or the server stops.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
        pollfd in{client, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        // A timeout or an interrupted poll goes back to the loop condition, which is where stop_
        // is noticed.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // The path lies between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, which
    // gives "/a". A query string is part of it, so "/a?x=1" needs its own route. Without two
    // spaces the path is empty.
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    Answer answer{404, "", "<html><head><title>Not found</title></head><body>Not found</body></html>"};
    std::function<Answer(const std::string&)> route;
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    {
        // The handler is copied under the lock but called after it is released, so it may block or
        // call route() itself without holding up other connections. The request is recorded before
        // its answer goes out, so a client that has the answer finds the request listed.
        std::lock_guard guard(lock_);
        requests_.push_back(path);
        heads_.push_back(head);
        auto it = routes_.find(path);
        if (it != routes_.end()) route = it->second;
    }
    if (route) answer = route(head);
    const bool script = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
    const std::string type =
        answer.headers.find("Content-Type:") != std::string::npos
            ? ""
            : std::string("Content-Type: ") + (script ? "text/javascript" : "text/html") + "; charset=utf-8\r\n";
    const std::string response =
        "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n" + type + answer.headers +
        "Cache-Control: no-store\r\nContent-Length: " + std::to_string(answer.body.size()) +
        "\r\nConnection: close\r\n\r\n" + answer.body;
    // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that would end the test process.
    auto sendUpTo = [&](size_t& sent, size_t until) {
        while (sent < until) {
            const ssize_t n = ::send(client, response.data() + sent, until - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    size_t sent = 0;
    // Head length plus half the body, rounded down: a head of 150 bytes and a body of 101 give
    // 200.
    const size_t midway = response.size() - answer.body.size() + answer.body.size() / 2;
    if (answer.midway || answer.cut) {
        if (sendUpTo(sent, midway) && answer.midway) answer.midway();
        if (answer.cut) {
            if (answer.reset) {
                // Lingering for zero seconds makes close discard unsent data and reset the
                // connection.
                const linger now{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            ::close(client);
            return;
        }
    }
    // Goes on from where the midway part stopped, or sends the whole response if there was none.
    sendUpTo(sent, response.size());
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

}  // namespace nctest
