// Loopback TCP throughput: CCommTCP::writeAll into a reader thread, beside a raw socket loop
// with the default (autotuned) send buffer and one with SO_SNDBUF 0.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchMain.h"
#include "util/CCommTCP.h"

namespace {

// Accepts one connection and reads everything until the peer closes.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0, so the system picks a free one and getsockname reads it back.
        // Listening starts before the thread does, so a client can connect even if accept has not
        // been reached yet.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listener_, 1) < 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) < 0)
            throw std::runtime_error("listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buf(1 << 20);
            // Ends at 0, when the peer has closed, or on an error. The data is dropped, which
            // keeps the receive window open for the writer.
            while (::recv(fd, buf.data(), buf.size(), 0) > 0) {
            }
            ::close(fd);
        });
    }
    // The join returns only after a client has connected and closed again. A writer must therefore
    // close its socket before its Sink is destroyed, or this waits forever.
    ~Sink() {
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void ChannelWrite(benchmark::State& state) {
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'x');
    Sink sink;
    {
        // The inner block ends the channel before the Sink, whose destructor waits for the
        // connection to close.
        VormUtil::CCommTCP channel("127.0.0.1", sink.port());
        channel.connect();
        for (auto _ : state) channel.writeAll(static_cast<uint32_t>(data.size()), data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void rawWrite(benchmark::State& state, bool zeroSendBuffer) {
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'x');
    Sink sink;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sink.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) throw std::runtime_error("connect");
    // TCP_NODELAY is set for both raw variants, so small writes are not held back to be merged.
    const int on = 1, zero = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Linux raises a size of 0 to its minimum, and setting any size turns off the automatic growth
    // of the send buffer.
    if (zeroSendBuffer) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero);
    for (auto _ : state) {
        size_t done = 0;
        while (done < data.size()) {
            // send may take only part: if 300,000 bytes of 1 MiB are accepted, the next call
            // offers the other 748,576. MSG_NOSIGNAL turns a closed peer into an error return
            // instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void RawWriteDefaultBuffer(benchmark::State& state) { rawWrite(state, false); }
void RawWriteZeroBuffer(benchmark::State& state) { rawWrite(state, true); }

}  // namespace

// Writes of 1 KiB, 64 KiB and 1 MiB. Wall-clock time includes the waits for the reader, which the
// CPU time of the writing thread would miss.
BENCHMARK(ChannelWrite)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(RawWriteZeroBuffer)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(RawWriteDefaultBuffer)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

VORM_BENCHMARK_MAIN();
