#pragma once
// The two ends that the extension benchmarks speak to: an extension program through the suite's
// requester, and the echo host through bare frames (4-byte length and the JSON text).
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "extension/ExtensionInterfaceImpl.h"
#include "extension/FrameReadAhead.h"
#include "extension/ResponseQueue.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/SpawnWithPipes.h"

namespace vormbench {

// User plus system CPU time of a process in microseconds, from its rusage as /proc shows it.
inline double processCpuMicros(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Speaks the extension protocol as a host does.
class ExtensionClient {
public:
    explicit ExtensionClient(const std::string& program)
        : link_(vormextension::ExtensionInterfaceImpl::start(queue_, program, {})) {
        if (!link_) throw std::runtime_error("cannot start " + program);
    }
    double hostCpuMicros() const { return processCpuMicros(link_->process()); }
    pid_t process() const { return link_->process(); }

    void send(const COtxValue& message) { link_->sendMessage(message); }
    COtxValue receive() {
        COtxValue message;
        if (!queue_->pop(message, std::chrono::minutes(2))) throw std::runtime_error("no response");
        return message;
    }

private:
    std::shared_ptr<vormextension::ResponseQueue> queue_ = std::make_shared<vormextension::ResponseQueue>();
    std::unique_ptr<vormextension::ExtensionInterfaceImpl> link_;
};

// One frame each way with the JSON text, nothing else; the child's input is closed at the end, so
// that it ends by itself. arguments go to the host ("small": each frame is answered by "{}").
// Answers are read ahead, as many as the pipe holds at a time, so that a flood of them is not
// limited by two reads a frame.
class EchoClient {
public:
    explicit EchoClient(const char* program, const std::string& arguments = "") {
        int in = -1, out = -1, err = -1;
        if (!VormUtil::spawnWithPipes(program, arguments, in, out, err, pid_)) {
            throw std::runtime_error(std::string("cannot start ") + program);
        }
        ::close(err);
        // The pipes' room as the suite's requester gives its extensions.
        for (const int fd : {in, out}) ::fcntl(fd, F_SETPIPE_SZ, vormextension::ExtensionInterfaceImpl::PipeRoom);
        input_ = std::make_shared<VormUtil::CCommFd>(-1, in);
        output_ = std::make_shared<VormUtil::CCommFd>(out, -1);
        input_->connect();
        output_->connect();
        reader_ = std::make_unique<vormextension::FrameReadAhead>(output_, AnswerCapacity);
    }
    ~EchoClient() { input_->disconnect(); }
    double hostCpuMicros() const { return processCpuMicros(pid_); }

    // One write per frame, as the suite's requester writes its frames: a host woken by a header
    // written alone would wait on the pipe while the payload is written, at the host's expense.
    void send(const std::string& text) {
        frame_.resize(VormUtil::FrameHeaderSize);
        VormUtil::encodeFrameLength(static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(frame_.data()));
        frame_ += text;
        input_->writeAll(static_cast<uint32_t>(frame_.size()), frame_.data());
    }
    // The next answer's payload, valid until the next call.
    std::string_view receive() {
        uint32_t length = 0;
        const char* payload = reader_->nextFrame(length);
        return {payload, length};
    }

private:
    // Room for the echo of the largest request the benchmarks send, a text of 1 MiB and its keys.
    static constexpr uint32_t AnswerCapacity = 4 * VormUtil::FrameBufferCapacity;

    pid_t pid_ = -1;
    std::string frame_;  // the frame being sent, kept for the next
    std::shared_ptr<VormUtil::CCommFd> input_, output_;
    std::unique_ptr<vormextension::FrameReadAhead> reader_;
};

}  // namespace vormbench
