// The proxy's pumps in this process: its local side on two pipes, its module side on one end of a
// socket pair; the test holds the other ends and plays the web client and the module.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "VormRemoteRuntime/Proxy.h"
#include "platform/fd/UniqueFd.h"
#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"

namespace {

using vorm::platform::UniqueFd;

// Long enough that no test depends on the grace period passing or not.
constexpr std::chrono::milliseconds NoGrace{std::chrono::minutes(10)};

bool writeText(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        int input[2], output[2], pair[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        input_.reset(input[1]);
        output_.reset(output[0]);
        module_.reset(pair[1]);
        proxySide_ = pair[0];
        local_ = std::make_shared<VormUtil::CCommFd>(input[0], output[1]);
        remote_ = std::make_shared<VormUtil::CCommFd>(pair[0], pair[0]);  // one socket: half-closes
    }

    UniqueFd input_;      // the proxy's standard input, written by the test
    UniqueFd output_;     // its standard output, read by the test
    UniqueFd module_;     // the module's end of the connection
    int proxySide_ = -1;  // the proxy's end, owned by remote_
    std::shared_ptr<VormUtil::CComm> local_;
    std::shared_ptr<VormUtil::CComm> remote_;
};

TEST_F(ProxyTest, AfterTheModuleHasEndedItsSideTheLocalInputStillReachesIt) {
    std::thread program([this] {
        RemoteRuntime::Proxy proxy(local_, remote_, NoGrace);
        proxy.ReadWrite(local_, remote_);
    });
    EXPECT_TRUE(writeText(module_.get(), "answer"));
    EXPECT_EQ(::shutdown(module_.get(), SHUT_WR), 0);
    EXPECT_EQ(readToEnd(output_.get()), "answer");  // the web client sees the output end

    EXPECT_TRUE(writeText(input_.get(), "late request"));
    input_.reset();
    EXPECT_EQ(readToEnd(module_.get()), "late request");
    program.join();
}

TEST_F(ProxyTest, AProxyWhoseForwardPumpNeverRanEndsBothDirectionsWhenDestroyed) {
    std::thread module([this] {
        EXPECT_TRUE(writeText(module_.get(), "hello"));
        readToEnd(module_.get());  // until the proxy ends its writing side
        module_.reset();
    });
    auto proxy = std::make_unique<RemoteRuntime::Proxy>(local_, remote_, NoGrace);
    proxy.reset();  // ReadWrite never called
    module.join();
    EXPECT_EQ(readToEnd(output_.get()), "hello");
}

// The proxy on its own thread; waits for its end with a deadline, and when it does not end in
// time closes the module's end so that it does before the test goes on.
class RunningProxy {
public:
    RunningProxy(const std::shared_ptr<VormUtil::CComm>& local, const std::shared_ptr<VormUtil::CComm>& remote,
                 std::chrono::milliseconds stall)
        : proxy_(std::make_unique<RemoteRuntime::Proxy>(local, remote, NoGrace, stall)),
          run_(std::async(std::launch::async, [this, local, remote] { proxy_->ReadWrite(local, remote); })) {}

    bool endsWithin(std::chrono::seconds deadline, UniqueFd& module) {
        const bool ended = run_.wait_for(deadline) == std::future_status::ready;
        if (!ended) module.reset();
        run_.wait();
        return ended;
    }
    bool moduleGivenUp() const { return proxy_->moduleGivenUp(); }
    std::string moduleFailure() {
        proxy_->awaitEnd();
        return proxy_->moduleFailure();
    }

private:
    std::unique_ptr<RemoteRuntime::Proxy> proxy_;
    std::future<void> run_;
};

constexpr std::chrono::seconds Generous{60};

TEST_F(ProxyTest, AConnectionThatFailsEndsTheProxyAsAFailureWhileTheClientWaits) {
    // The module's end is closed with the request unread, which resets the connection; the
    // client keeps its input open and no grace period passes within the test.
    RunningProxy proxy(local_, remote_, NoGrace);
    EXPECT_TRUE(writeText(input_.get(), "request"));
    EXPECT_TRUE(vormtest::waitFor([this] {
        int queued = 0;
        return ::ioctl(module_.get(), FIONREAD, &queued) == 0 && queued > 0;
    }));
    module_.reset();
    EXPECT_TRUE(proxy.endsWithin(Generous, module_));
    EXPECT_EQ(proxy.moduleFailure(), "Error: " + std::to_string(ECONNRESET));
    EXPECT_EQ(readToEnd(output_.get()), "");  // the web client sees the output end
}

TEST_F(ProxyTest, AModuleThatEndsInOrderIsNoFailure) {
    RunningProxy proxy(local_, remote_, NoGrace);
    EXPECT_TRUE(writeText(module_.get(), "answer"));
    EXPECT_EQ(::shutdown(module_.get(), SHUT_WR), 0);
    EXPECT_EQ(readToEnd(output_.get()), "answer");
    input_.reset();
    EXPECT_EQ(readToEnd(module_.get()), "");
    EXPECT_TRUE(proxy.endsWithin(Generous, module_));
    EXPECT_EQ(proxy.moduleFailure(), "");
}

TEST_F(ProxyTest, AModuleThatTakesNoByteWhileBytesWaitForItIsGivenUp) {
    // 64 KiB wait in the socket's buffers once the input has ended; 4 MiB keep the write to the
    // module blocked while the input is still open.
    for (const std::size_t size : {std::size_t(64) << 10, std::size_t(4) << 20}) {
        SetUp();
        RunningProxy proxy(local_, remote_, std::chrono::milliseconds(500));
        std::thread client([this, size] {
            writeText(input_.get(), std::string(size, 'x'));  // fails once the proxy has closed its input
            input_.reset();
        });
        EXPECT_TRUE(proxy.endsWithin(Generous, module_)) << size;
        client.join();
        EXPECT_TRUE(proxy.moduleGivenUp()) << size;
        // Writes to it failed on the proxy's own shutdown: no failure of the connection.
        EXPECT_EQ(proxy.moduleFailure(), "") << size;
        EXPECT_EQ(readToEnd(output_.get()), "") << size;  // the web client sees the output end
    }
}

TEST_F(ProxyTest, AModuleThatTakesItsBytesIsNotGivenUp) {
    // The module takes 4 KiB every 10 ms, far slower than the proxy sends, for several stall
    // periods, and answers once its input has ended.
    RunningProxy proxy(local_, remote_, std::chrono::milliseconds(1000));
    std::thread client([this] {
        writeText(input_.get(), std::string(std::size_t(1) << 20, 'x'));
        input_.reset();
    });
    std::size_t taken = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(module_.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(taken, std::size_t(1) << 20);
    EXPECT_TRUE(writeText(module_.get(), "done"));
    EXPECT_EQ(::shutdown(module_.get(), SHUT_WR), 0);
    EXPECT_EQ(readToEnd(output_.get()), "done");
    EXPECT_TRUE(proxy.endsWithin(Generous, module_));
    client.join();
    EXPECT_FALSE(proxy.moduleGivenUp());
}

TEST_F(ProxyTest, TheProxyEndsWhenNothingReadsItsOutput) {
    // The web client closes the output while the module sends (the write to it fails) or while
    // nothing flows; the input stays open. The module sees the end of its input.
    for (const bool sending : {true, false}) {
        SetUp();
        RunningProxy proxy(local_, remote_, NoGrace);
        std::thread module([this, sending] {
            if (sending) writeText(module_.get(), std::string(std::size_t(1) << 20, 'm'));  // fails at the end
        });
        if (sending) {
            char buffer[100];
            EXPECT_GT(::read(output_.get(), buffer, sizeof buffer), 0);
        }
        output_.reset();
        EXPECT_TRUE(proxy.endsWithin(Generous, module_)) << sending;
        module.join();  // sending: ends once the proxy has closed the connection
        EXPECT_EQ(readToEnd(module_.get()), "") << sending;  // the end of the module's input
        EXPECT_FALSE(proxy.moduleGivenUp());
    }
}

TEST_F(ProxyTest, TheProxyEndsAtOnceWhenItsClientGoesDuringAnUploadTheModuleDoesNotTake) {
    // The module takes nothing. The client uploads until its pipe is full, which the proxy's write
    // to the module, blocked on a connection that holds far less, keeps full; then the client goes:
    // it closes the output and the input (as a killed client does) or only the output. No stall
    // period passes within the test.
    for (const bool inputCloses : {true, false}) {
        SetUp();
        const int small = 4096;
        ASSERT_EQ(::setsockopt(proxySide_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(::fcntl(input_.get(), F_SETFL, O_NONBLOCK), 0);
        int stop[2];
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        UniqueFd stopReader(stop[0]), stopWriter(stop[1]);
        RunningProxy proxy(local_, remote_, NoGrace);
        std::thread client([&] {
            const std::string chunk(65536, 'x');
            for (;;) {
                if (::write(input_.get(), chunk.data(), chunk.size()) < 0 && errno != EAGAIN) break;
                pollfd fds[2] = {{input_.get(), POLLOUT, 0}, {stopReader.get(), POLLIN, 0}};
                ::poll(fds, 2, -1);
                if (fds[1].revents != 0) break;
            }
            if (inputCloses) input_.reset();
        });
        const auto pipeFull = [this] {
            pollfd pfd{input_.get(), POLLOUT, 0};
            return ::poll(&pfd, 1, 0) == 0;
        };
        const auto moduleHasBytes = [this] {
            int queued = 0;
            return ::ioctl(module_.get(), FIONREAD, &queued) == 0 && queued > 0;
        };
        EXPECT_TRUE(vormtest::waitFor([&] { return moduleHasBytes() && pipeFull(); })) << inputCloses;
        output_.reset();
        stopWriter.reset();
        client.join();

        EXPECT_TRUE(proxy.endsWithin(Generous, module_)) << inputCloses;
        EXPECT_FALSE(proxy.moduleGivenUp()) << inputCloses;
        // The blocked write failed on the proxy's own shutdown: no failure of the connection.
        EXPECT_EQ(proxy.moduleFailure(), "") << inputCloses;
        // What the connection held still reaches the module, then its input ends.
        const std::string taken = readToEnd(module_.get());
        EXPECT_FALSE(taken.empty()) << inputCloses;
        EXPECT_EQ(taken.find_first_not_of('x'), std::string::npos) << inputCloses;
        input_.reset();
    }
}

}  // namespace
