#pragma once
// One open USB VCI: its non-blocking stream, a read thread that drains it into a CReceiveQueue as
// soon as data comes (up to 5000 bytes a read) while the queue has room, and writes bounded by
// 2000 ms. The end of the stream (the VCI unplugged, or hanging up while still plugged in) is a
// disconnection: the read thread reports a removal of the path once and waits for Stop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Halvo/ReceiveQueue.h"
#include "platform/fd/UniqueFd.h"

namespace halvo {

class CUSBDevice {
public:
    // Throws std::system_error when the thread or its stop event cannot be made.
    CUSBDevice(vorm::platform::UniqueFd file, std::string path);
    virtual ~CUSBDevice();
    CUSBDevice(const CUSBDevice&) = delete;
    CUSBDevice& operator=(const CUSBDevice&) = delete;

    // 0, or 10 when the stream is closed or stopping, fails or does not take every byte within 2000 ms;
    // sent counts the bytes handed over either way.
    uint32_t Write(const uint8_t* buffer, uint32_t length, uint32_t& sent);
    // Exactly size bytes, or none after the timeout (or when stopped meanwhile).
    void Read(uint8_t* buffer, uint32_t size, uint32_t& received, uint32_t timeoutMs);
    // Bytes received and not yet taken.
    std::size_t Queued() const;
    // The stream is open, no stop has begun and the VCI has not hung it up.
    bool Serving();
    // A stop has begun: the stream no longer serves, whatever becomes of it.
    bool Stopped() const { return stopping_.load(); }
    // Tells this opening of a VCI from every other one in the process.
    uint64_t Serial() const { return serial_; }
    // Ends the read thread, closes the stream and wakes waiting reads; true when the stream was
    // open and is closed now. Any thread but the read thread may call it, also several at once:
    // the read thread is joined once.
    bool Stop();

    static constexpr std::size_t ReadChunk = 5000;
    static constexpr int WriteTimeoutMs = 2000;

private:
    void ReadLoop();
    bool WaitForStop();

    std::mutex stopLock_;  // one Stop at a time
    std::mutex fileLock_;  // a write and the close of the stream never overlap
    // A stop has begun: no further write starts, so a sender that writes again at once cannot
    // keep the stream from closing.
    std::atomic<bool> stopping_{false};
    vorm::platform::UniqueFd file_;
    vorm::platform::UniqueFd stop_;
    std::string path_;
    const uint64_t serial_;
    CReceiveQueue queue_;
    std::thread reader_;
};

}  // namespace halvo
