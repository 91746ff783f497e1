// shutdown(): the owner stops and joins the workers before it drops its reference, also when a
// request still holds a reference of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "extension/CommandInterfaceImpl.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

using namespace vormextension;

namespace {

class Quiet : public CommandResponseInterface {
public:
    void sendMessage(const COtxValue&) override {}
};

// Holds a reference to the dispatcher while it serves, as a controller does with its host.
class Holder : public CommandObjectInterface {
public:
    explicit Holder(const std::shared_ptr<CommandInterface>& host) : host_(host) {}
    std::list<std::string> SupportedCommands() override { return {"Hold"}; }
    COtxValue Command(const std::string&, const COtxValue&, const COtxValue&) override {
        const std::shared_ptr<CommandInterface> host = host_.lock();
        started = true;
        vormtest::waitFor([this] { return release.load(); });
        return COtxString("held");
    }
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};

private:
    std::weak_ptr<CommandInterface> host_;
};

TEST(CommandInterfaceShutdown, JoinsAWorkerThatHoldsTheLastReference) {
    const std::size_t before = vormtest::threadCount();
    auto responder = std::make_shared<Quiet>();
    auto commands = std::make_shared<CommandInterfaceImpl>(responder);
    auto holder = std::make_shared<Holder>(commands);
    commands->registerObject("Holder", holder);
    commands->pushRequest(vormtest::requestMessage("Hold", COtxInt(1, 10)));
    ASSERT_TRUE(vormtest::waitFor([&] { return holder->started.load(); }));

    // The request ends while shutdown() waits for it, or just before.
    std::thread releaser([&] { holder->release = true; });
    commands->shutdown();
    releaser.join();
    EXPECT_EQ(vormtest::settledThreadCount(before), before);
    commands->shutdown();  // again: nothing left to stop
    commands.reset();
    EXPECT_EQ(vormtest::settledThreadCount(before), before);
}

}  // namespace
