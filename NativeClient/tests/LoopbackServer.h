#pragma once
// A small HTTP server on the loopback interface: each path answers with a fixed status and page.
// Each connection is served on a thread of its own, so an answer held midway holds no other.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nctest {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void route(const std::string& path, int status, const std::string& html);
    // An answer made from the request's head (request line and headers): status, extra header
    // lines ("Name: value\r\n" each; a Content-Type among them replaces the default) and body.
    struct Answer {
        int status = 200;
        std::string headers;
        std::string body;
        // Called once the head and the first half of the body are sent (such as to wait for the
        // test); the rest follows, or with cut the connection closes there, the Content-Length
        // still announcing the whole body.
        std::function<void()> midway = nullptr;
        bool cut = false;
        bool reset = false;  // with cut: the connection is reset rather than closed
    };
    void route(const std::string& path, std::function<Answer(const std::string& head)> answer);
    std::string url(const std::string& path) const;
    // The same server under another host name, such as "localhost".
    std::string url(const std::string& host, const std::string& path) const;
    // Paths asked for so far, in order, and the heads of those requests.
    std::vector<std::string> requests();
    std::vector<std::string> requestHeads();

    // A loopback port with nobody listening, claimed for this process and outside the kernel's
    // ephemeral range: no listener of this or another test takes it meanwhile, and a connection
    // to it is never one to itself.
    static int refusedPort();

private:
    void serve();
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, std::function<Answer(const std::string&)>> routes_;
    std::vector<std::string> requests_;
    std::vector<std::string> heads_;
    std::thread thread_;
    std::vector<std::thread> connections_;  // of the serving thread only
};

}  // namespace nctest
