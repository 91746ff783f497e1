// The proxy's pumps in this process: its local side on two pipes, its module side on one end of a
// socket pair; the test holds the other ends and plays the web client and the module.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "VormRemoteRuntime/Proxy.h"
#include "platform/fd/UniqueFd.h"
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
        local_ = std::make_shared<VormUtil::CCommFd>(input[0], output[1]);
        remote_ = std::make_shared<VormUtil::CCommFd>(pair[0], pair[0]);  // one socket: half-closes
    }

    UniqueFd input_;   // the proxy's standard input, written by the test
    UniqueFd output_;  // its standard output, read by the test
    UniqueFd module_;  // the module's end of the connection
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

}  // namespace
