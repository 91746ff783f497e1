// Round trips of one frame through a forked echo process over two pipes: the channel and frame
// reader on both sides (4-byte count and payload written with CCommFd, read with CCommBufBinIn),
// beside raw read/write loops moving the same bytes (the limit of the pipes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchMain.h"
#include "platform/process/Process.h"
#include "util/CCommBufBinIn.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"

namespace {

// A pipe may take only part of the bytes, so the pointer and the rest move on by what was written
// until n reaches 0.
void writeFully(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done <= 0) throw std::runtime_error("write");
        p += done;
        n -= static_cast<size_t>(done);
    }
}

// Returns false at the end of the input or on an error, even when part of the block has already
// arrived. rawEcho uses that as its signal to stop.
bool readFully(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t done = ::read(fd, p, n);
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// Two separate writes, so the reader can wake for the count before the payload is there.
void sendFrame(VormUtil::CComm& channel, uint32_t n, const uint8_t* payload) {
    uint8_t header[VormUtil::FrameHeaderSize];
    VormUtil::encodeFrameLength(n, header);
    channel.writeAll(sizeof header, header);
    channel.writeAll(n, payload);
}

// The loop has no exit of its own: an exception from reading or sending ends it, and the return
// lets the child reach _exit.
void frameEcho(int in, int out) {
    auto channel = std::make_shared<VormUtil::CCommFd>(in, out);
    channel->connect();
    VormUtil::CCommBufBinIn reader(channel, VormUtil::FrameBufferCapacity);
    try {
        for (;;) {
            reader.readFrame();
            // After readFrame the payload lies between readPtr and writePtr, and their distance is
            // the length sent back.
            sendFrame(*channel, static_cast<uint32_t>(reader.writePtr() - reader.readPtr()), reader.readPtr());
        }
    } catch (const std::exception&) {
    }
}

// Echoes blocks of exactly `block` bytes.
void rawEcho(int in, int out, size_t block) {
    std::vector<uint8_t> buf(block);
    while (readFully(in, buf.data(), block)) writeFully(out, buf.data(), block);
}

// A forked echo process on two pipes.
class EchoChild {
public:
    // down carries bytes to the child and up carries them back. The child runs loop and leaves
    // through _exit, so it never returns into the benchmark code copied by fork and runs none of
    // the parent's exit handlers.
    template <typename Loop>
    explicit EchoChild(Loop loop) {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        // Both sides close the ends they do not use. If the child kept down[1], its read of
        // down[0] would never meet the end of the input, since a writer would still be open.
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            loop(down[0], up[1]);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        toChild = down[1];
        fromChild = up[0];
    }
    // The ends are closed before the wait, because the end of its input is what stops the child;
    // waiting first would block for good. Once channel() has handed the ends over, the channel has
    // to be closed before this runs.
    ~EchoChild() {
        if (toChild >= 0) ::close(toChild);
        if (fromChild >= 0) ::close(fromChild);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Hands both ends to a channel, which closes them.
    std::shared_ptr<VormUtil::CCommFd> channel() {
        auto c = std::make_shared<VormUtil::CCommFd>(fromChild, toChild);
        // -1 marks the ends as given away, so the destructor does not close them a second time.
        toChild = fromChild = -1;
        c->connect();
        return c;
    }
    int toChild = -1;
    int fromChild = -1;

private:
    pid_t pid_ = -1;
};

// Count and payload as two writes, or as one write (one wake-up of the reader per frame).
void BM_FrameRoundTrip(benchmark::State& state, bool oneWrite) {
    const auto n = static_cast<uint32_t>(state.range(0));
    // Count and payload lie in one buffer: 64 payload bytes make a 68-byte write for OneWrite,
    // while TwoWrites sends the same bytes in two parts.
    std::vector<uint8_t> bytes(VormUtil::FrameHeaderSize + n, 'j');
    VormUtil::encodeFrameLength(n, bytes.data());
    EchoChild child(frameEcho);
    {
        auto channel = child.channel();
        VormUtil::CCommBufBinIn reader(channel, VormUtil::FrameBufferCapacity);
        for (auto _ : state) {
            if (oneWrite) {
                channel->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data());
            } else {
                sendFrame(*channel, n, bytes.data() + VormUtil::FrameHeaderSize);
            }
            // The echo is read in full before the next send, so one frame is under way at a time.
            // The child also reads a whole frame before it answers, which keeps the two sides from
            // blocking each other on full pipes.
            reader.readFrame();
            benchmark::DoNotOptimize(reader.writePtr());
        }
        // The child's destructor closes nothing now that the channel has the ends, so the child
        // must see its input end here, before it is waited for.
        channel->disconnect();
    }
    // The payload counts once per direction, without the 4-byte counts: 64 bytes give 128 per
    // round trip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 2);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RawPipeRoundTrip(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // The block includes room for the count, so the pipes carry as many bytes as in the framed
    // runs, while the reported bytes are again the payload alone.
    const size_t block = n + VormUtil::FrameHeaderSize;
    std::vector<uint8_t> out(block, 'j'), in(block);
    EchoChild child([block](int i, int o) { rawEcho(i, o, block); });
    for (auto _ : state) {
        writeFully(child.toChild, out.data(), block);
        if (!readFully(child.fromChild, in.data(), block)) state.SkipWithError("echo ended");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The last size is one byte below the reader's buffer capacity. Wall time is used because part of
// the work happens in the child.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(4096)->Arg(VormUtil::FrameBufferCapacity - 1)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_FrameRoundTrip, TwoWrites, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_FrameRoundTrip, OneWrite, true)->Apply(sizes);
BENCHMARK(BM_RawPipeRoundTrip)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    vormtest::isolateUntilExit();
    // Has to come before the first pipe is written: a write to a pipe without a reader then
    // returns an error, which writeFully turns into an exception, instead of ending the process by
    // a signal. Forked children inherit the setting.
    vorm::platform::ignoreSigpipe();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
