#pragma once
// A small HTTP server on the loopback interface: each path answers with a fixed status and page.
#include <atomic>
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
    std::string url(const std::string& path) const;
    // Paths asked for so far, in order.
    std::vector<std::string> requests();

    // A loopback port with nobody listening.
    static int refusedPort();

private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, std::pair<int, std::string>> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace nctest
