// The runtime object and the extension link served in this process: registration, look-up of
// controllers, and a tear-down that leaves no thread behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "RuntimeLibrary/LocalUtil.h"
#include "RuntimeLibrary/LogCtrl.h"
#include "RuntimeLibrary/RuntimeImpl.h"
#include "RuntimeLibrary/RuntimeMain.h"
#include "RuntimeLibrary/SequenceCtrl.h"
#include "extension/CommandInterfaceImpl.h"
#include "extension/CommandResponseInterface.h"
#include "extension/ExtensionInterfaceImpl.h"
#include "extension/ExtensionVersion.h"
#include "extension/ResponseQueue.h"
#include "outside/Skarn/CLog.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"
#include "util/CCommFd.h"

namespace {

// Drops what the dispatcher sends, as the tests of the runtime object look at registration and
// look-up alone.
class Silent : public vormextension::CommandResponseInterface {
public:
    void sendMessage(const COtxValue&) override {}
};

using vormtest::threadCount;

// The runtime object lives in an inner block, so it is gone before the last part checks what
// happens once the command interface no longer exists.
TEST(RuntimeObject, ControllersAreFoundByNameAndClass) {
    auto responder = std::make_shared<Silent>();
    std::shared_ptr<vormextension::CommandInterface> commands =
        std::make_shared<vormextension::CommandInterfaceImpl>(responder);
    {
        vorm::RuntimeImpl runtime(commands, "", "", false);
        EXPECT_NO_THROW(vorm::GetObject<vorm::SequenceCtrl>(commands, "Sequence"));
        EXPECT_NO_THROW(vorm::GetObject<vorm::LogCtrl>(commands, "Log"));
        try {
            // The name is registered but belongs to another class. This must fail with a different
            // text from the unknown name below, so a caller can tell the two apart.
            vorm::GetObject<vorm::SequenceCtrl>(commands, "Log");
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Log object not available");
        }
        try {
            vorm::GetObject<vorm::SequenceCtrl>(commands, "Battery");
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown object: Battery");
        }
    }
    // The weak pointer doesn't keep the interface alive. After the reset it is expired only if the
    // destroyed runtime and its controllers left no reference behind, which the message below
    // confirms.
    std::weak_ptr<vormextension::CommandInterface> gone = commands;
    commands.reset();
    try {
        vorm::GetHostInterface(gone);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No host interface");
    }
    vormextension::ExtensionVersion::reset();
}

// Taking the name "Log" first makes the runtime's own registration fail. The exception leaves its
// constructor, so the creator never holds a half-registered runtime.
TEST(RuntimeObject, AFailedRegistrationReachesTheCreator) {
    auto responder = std::make_shared<Silent>();
    std::shared_ptr<vormextension::CommandInterface> commands =
        std::make_shared<vormextension::CommandInterfaceImpl>(responder);
    commands->registerObject("Log", std::make_shared<vorm::LogCtrl>(commands, false));
    try {
        vorm::RuntimeImpl runtime(commands, "", "", false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Log already registered");
    }
    vormextension::ExtensionVersion::reset();
}

// End of input while a long "GetLog" is being answered: every worker is joined before the link
// is given up, so no thread is left when serving returns.
TEST(ServeExtensionLink, EndOfInputDuringARequestLeavesNoThreadBehind) {
    vormtest::TempDir temp;
    const std::string logFile = (temp / "app.log").string();
    ASSERT_TRUE(Vorm::CLog::OpenPipe(Vorm::logAPP, logFile, Vorm::CLog::OpenMode::Replace));
    Vorm::CLog::ReportingLevel(Vorm::logAPP, Vorm::logTRACE);
    // Many lines, requested below with "logEntries" 1, make the answer long enough for the end of
    // input to arrive while it is still being sent.
    for (int i = 0; i < 3000; ++i) VORM_LOG(Vorm::logERROR, "test") << "line " << i;

    // Counted before the server thread starts, so each round must come back to exactly this
    // number.
    const std::size_t before = threadCount();
    for (int round = 0; round < 3; ++round) {
        // Two pipes, one per direction. In each, index 0 is the read end and index 1 the write
        // end, so the server gets toRuntime[0] and fromRuntime[1] and the link gets the other two.
        int toRuntime[2], fromRuntime[2];
        ASSERT_EQ(::pipe2(toRuntime, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(fromRuntime, O_CLOEXEC), 0);
        int code = -1;
        // The lambda refers to code and the pipe arrays of this round, so the thread must be
        // joined before code is checked and before the round ends.
        std::thread server(
            [&] { code = vorm::ServeExtensionLink(toRuntime[0], fromRuntime[1], vorm::RuntimeOptions{}, ""); });
        std::size_t progress = 0;
        {
            // The link and its queue live in this block only, so the client side is gone before
            // the server is joined.
            auto queue = std::make_shared<vormextension::ResponseQueue>();
            vormextension::ExtensionInterfaceImpl link(
                queue, std::make_shared<VormUtil::CCommFd>(fromRuntime[0], toRuntime[1]));
            link.request("GetLog", COtxInt(1, 10),
                         COtxMap{{COtxString("subSystem"), COtxString("APP")},
                                 {COtxString("logEntries"), COtxInt(1)},
                                 {COtxString("clear"), COtxBool(false)}});
            // Wait for the first batch, so that the request is being served, then end the input.
            COtxValue message;
            ASSERT_TRUE(queue->pop(message, std::chrono::seconds(60)));
            // Ends the requests but keeps receiving: the loop below takes what still arrives until
            // a pop gives nothing. The first batch was popped above and isn't counted in progress.
            link.endRequests();
            while (queue->pop(message, std::chrono::seconds(60))) ++progress;
        }
        server.join();
        EXPECT_EQ(code, 0);
        // A joined thread can still be listed for a moment while the kernel finishes its exit.
        EXPECT_TRUE(vormtest::waitFor([&] { return threadCount() == before; }))
            << threadCount() << " threads, " << before << " before; round " << round << " after " << progress
            << " batches";
    }
    // Detaches the application log while the temporary folder that holds its file still exists.
    Vorm::CLog::SetPipe(Vorm::logAPP, nullptr, "");
}

}  // namespace
