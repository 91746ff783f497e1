#pragma once
// A simulated VCI on the simulated USB bus ($VORM_USB_SIM_DIR/devices/): a Unix stream socket
// named by the VCI's full interface path. Plugging binds under a hidden name and renames into place
// after listen, so every arrival is connectable; unplugging removes the name and drops the
// connection. One connection at a time ("no sharing"): the opener served is answered with
// SimStreamOpened, further ones are closed unanswered while it stays connected (an opener that
// comes once the served one has hung up takes over). What comes in is echoed, answered from a
// script, or left unread while reading is paused. A misbehaving VCI may instead hang up at once
// after answering, or never answer; the served connection can be hung up at any time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd/UniqueFd.h"

namespace vorm::platform {

class SimUsbVci {
public:
    using Bytes = std::vector<uint8_t>;
    enum class Mode { Echo, Script, Sink };
    // How an opener is served: answered, answered and then hung up at once, or never answered.
    enum class Opening { Answer, AnswerThenHangUp, Silent };

    // folder: the simulation folder ($VORM_USB_SIM_DIR); instance: the 14-character name part.
    SimUsbVci(std::string folder, std::string instance = "079b0028abcdef", std::string vendor = "079b",
              std::string product = "0028");
    ~SimUsbVci();
    SimUsbVci(const SimUsbVci&) = delete;
    SimUsbVci& operator=(const SimUsbVci&) = delete;

    // The interface path on a port (a suffix after the instance name; "" is the first port).
    std::string path(const std::string& port = "") const;
    // Plugs in on a port; false when the socket cannot be made.
    bool plug(const std::string& port = "");
    void unplug();
    bool plugged() const;

    void setMode(Mode mode);
    void setOpening(Opening opening);
    // Ends the served connection while staying plugged in; false when none is connected.
    bool hangUp();
    // Script: each time the bytes received so far begin with request, they are consumed and
    // reply is sent.
    void addScriptStep(Bytes request, Bytes reply);
    void pauseReading();
    void resumeReading();
    // Sends bytes to the connected host; false when none is connected.
    bool send(const Bytes& bytes);
    // Sends count bytes (0, 1, 2 ...) in chunks as fast as the host takes them.
    bool flood(std::size_t count);

    uint64_t bytesRead() const { return bytesRead_; }
    // Waits until a host is connected (or no longer is); false at the deadline.
    bool waitConnected(bool connected, int timeoutMs);
    // Waits until at least count bytes were read; false at the deadline.
    bool waitBytesRead(uint64_t count, int timeoutMs);

private:
    void Serve(int listenFd, int stopFd);
    // Serves one connection until it ends; the opener that takes over, or -1.
    int Handle(int connection, int listenFd, int stopFd);
    void Received(int connection, const uint8_t* data, std::size_t size);
    void StopServing();

    std::string devices_;
    std::string instance_, vendor_, product_;
    std::string plugged_;  // name in the folder, empty when unplugged
    UniqueFd listen_;
    UniqueFd stop_;
    std::thread server_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Echo;
    Opening opening_ = Opening::Answer;
    std::vector<std::pair<Bytes, Bytes>> script_;
    Bytes pending_;
    bool reading_ = true;
    int connection_ = -1;
    std::atomic<uint64_t> bytesRead_{0};
};

}  // namespace vorm::platform
