#pragma once
// Pipes, frames and spawned helper programs for the channel, frame and spawn tests.
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "testsupport/TestEnv.h"
#include "util/CCommBufBinIn.h"
#include "util/CCommFd.h"
#include "util/FrameFormat.h"
#include "util/SpawnWithPipes.h"

namespace utiltest {

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    explicit Pipe(int flags = O_CLOEXEC) {
        int fds[2];
        if (::pipe2(fds, flags) != 0) throw std::runtime_error("pipe");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() {
        if (readEnd >= 0) ::close(readEnd);
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    // Ends handed to a channel, which closes them.
    int takeRead() { return std::exchange(readEnd, -1); }
    int takeWrite() { return std::exchange(writeEnd, -1); }
};

inline std::string frameHeader(uint32_t n) {
    uint8_t header[VormUtil::FrameHeaderSize];
    VormUtil::encodeFrameLength(n, header);
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

inline std::string frame(const std::string& payload) {
    return frameHeader(static_cast<uint32_t>(payload.size())) + payload;
}

// Everything the descriptor delivers up to its end; closes it.
inline std::string drain(int fd) {
    std::string text = vormtest::readToEnd(fd);
    ::close(fd);
    return text;
}

// A program's path as the first word of a command line: quoted when it holds a blank.
inline std::string commandLineWord(const std::string& path) {
    return path.find_first_of(" \t") == std::string::npos ? path : '"' + path + '"';
}

// A child started with spawnWithPipes: a frame channel on its standard input and output, and
// the read end of its standard error.
struct SpawnedChild {
    bool started = false;
    int input = -1, output = -1, error = -1;
    pid_t pid = -1;
    std::shared_ptr<VormUtil::CCommFd> channel;
    std::unique_ptr<VormUtil::CCommBufBinIn> reader;

    SpawnedChild(const std::string& path, const std::string& arguments) {
        started = VormUtil::spawnWithPipes(commandLineWord(path), arguments, input, output, error, pid);
        if (!started) return;
        channel = std::make_shared<VormUtil::CCommFd>(output, input);
        channel->connect();
        reader = std::make_unique<VormUtil::CCommBufBinIn>(channel, VormUtil::FrameBufferCapacity);
    }
    ~SpawnedChild() {
        reader.reset();
        channel.reset();
        if (error >= 0) ::close(error);
    }
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    void send(const std::string& bytes) { channel->writeAll(static_cast<uint32_t>(bytes.size()), bytes.data()); }
    std::string receive() {
        reader->readFrame();
        return std::string(reinterpret_cast<const char*>(reader->readPtr()),
                           static_cast<size_t>(reader->writePtr() - reader->readPtr()));
    }
    // Closes the child's input and returns all it wrote to standard error.
    std::string finish() {
        channel->disconnect();
        return drain(std::exchange(error, -1));
    }
};

}  // namespace utiltest
