// An extension program for the tests and the benchmark: serves test requests on its standard
// input and output and, when its input ends, reports on standard error how many threads are left.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "extension/CommandInterfaceImpl.h"
#include "extension/ExtensionVersion.h"
#include "extension/MessageInterfaceImpl.h"
#include "extension/ResponseType.h"
#include "outside/Valdex/Valdex.h"
#include "platform/process/Process.h"
#include "util/CCommFd.h"
#include "util/Version.h"

using namespace vormextension;

namespace {

class TestCommands : public CommandObjectInterface {
public:
    explicit TestCommands(const std::shared_ptr<CommandInterface>& host) : host_(host) {}

    ~TestCommands() override { joinThreads(); }

    // Waits for the threads that answer later; they may hold the command interface meanwhile.
    void joinThreads() {
        std::lock_guard lock(threadsLock_);
        for (auto& t : threads_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

    std::list<std::string> SupportedCommands() override {
        return {"Echo", "Fail", "FailValue", "FailOtx", "FailOther", "Progress", "Later", "Block"};
    }

    COtxValue Command(const std::string& name, const COtxValue& id, const COtxValue& parameters) override {
        if (name == "Echo") return parameters;
        if (name == "Fail") {
            throw std::runtime_error(OTX::GetParameter(parameters, "text", OTX::StringType).String());
        }
        if (name == "FailValue") throw OTX::GetParameter(parameters, "value", OTX::EmptyType);
        if (name == "FailOtx") {
            throw COtxException(7, OTX::GetParameter(parameters, "text", OTX::StringType).String());
        }
        if (name == "FailOther") throw 42;
        if (name == "Progress") {
            host()->sendResponse(Progress, name, id, COtxString("step 1"));
            host()->sendResponse(Event, "TestEvent", COtxInt(0, 2), COtxString("tick"));
            return COtxString("done");
        }
        if (name == "Later") {
            std::lock_guard lock(threadsLock_);
            threads_.emplace_back([this, name, id] {
                if (auto h = host_.lock()) h->sendResponse(Success, name, id, COtxString("later"));
            });
            return COtxValue();
        }
        if (name == "Block") return block(name, id, parameters);
        throw std::runtime_error("Internal error - no such request: " + name);
    }

private:
    std::shared_ptr<CommandInterface> host() {
        auto h = host_.lock();
        if (!h) throw std::runtime_error("No host interface");
        return h;
    }

    // Reports how many blocks run at once, then waits until the file named by "gate" exists.
    COtxValue block(const std::string& name, const COtxValue& id, const COtxValue& parameters) {
        const std::string gate = OTX::GetParameter(parameters, "gate", OTX::StringType).String();
        const int now = ++running_;
        host()->sendResponse(Progress, name, id, COtxInt(now, 2));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(gate)) {
            if (std::chrono::steady_clock::now() > deadline) {
                --running_;
                throw std::runtime_error("Gate never opened: " + gate);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        --running_;
        return COtxString("released");
    }

    std::weak_ptr<CommandInterface> host_;
    std::atomic<int> running_{0};
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
};

// The thread sanitizer's runtime keeps a thread of its own from the first thread start on:
// started at once (main) and left out of the count.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t SanitizerThreads = 1;
#else
constexpr std::size_t SanitizerThreads = 0;
#endif

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n - SanitizerThreads;
}

// The threads left once every joined one has gone: the kernel may still list a thread for a
// moment after its join returned, so the count is given up to two seconds to fall to one.
std::size_t settledThreadCount() {
    std::size_t n = threadCount();
    for (int i = 0; i < 400 && n > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = threadCount();
    }
    return n;
}

}  // namespace

int main() {
    vorm::platform::ignoreSigpipe();
    if (SanitizerThreads > 0) std::thread([] {}).join();
    {
        auto channel = std::make_shared<VormUtil::CCommFd>(0, 1);
        auto messages = std::make_shared<MessageInterfaceImpl>(channel);
        auto dispatcher = std::make_shared<CommandInterfaceImpl>(messages);
        std::shared_ptr<CommandInterface> commands = dispatcher;
        ExtensionVersion::addVersion("TestExtension", "1.2.3.4", "2024/05/06 07:08:09", commands);
        ExtensionVersion::addVersion(VormUtil::GetComponentName(), VormUtil::GetComponentVersion(),
                                     VormUtil::GetComponentDate(), commands);
        auto test = std::make_shared<TestCommands>(commands);
        commands->registerObject("Test", test);
        messages->receiveRequests(commands);
        // Tear down on this thread: no thread of an object may drop the last reference.
        test->joinThreads();
        dispatcher->shutdown();
        test.reset();
        commands.reset();
        dispatcher.reset();
    }
    ExtensionVersion::reset();
    std::fprintf(stderr, "exit threads=%zu\n", settledThreadCount());
    return 0;
}
