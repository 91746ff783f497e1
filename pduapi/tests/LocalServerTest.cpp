// Local-server mode end to end: the built library in <root>/lib with its ini (Mode 3, a free
// port) and the built ZORV_EMB in <root> with its scenario, which the library starts itself.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pduapi/IssuedItems.h"
#include "pduapi/LocalServerBackend.h"
#include "pduapi/Trace.h"
#include "pduapi/tests/LibraryFolder.h"
#include "testsupport/Loopback.h"

using vorm::pdu::PduFunctions;
using zorvtest::LibraryFolder;
namespace fs = std::filesystem;

namespace {

struct Calls {
    std::mutex lock;
    std::vector<std::pair<T_PDU_EVT_DATA, UNUM32>> link, module;  // (event, hCLL)
    template <class List>
    std::size_t count(List& list) {
        std::lock_guard held(lock);
        return list.size();
    }
} calls;

void onLink(T_PDU_EVT_DATA event, UNUM32, UNUM32 hCLL, void*, void*) {
    std::lock_guard held(calls.lock);
    calls.link.emplace_back(event, hCLL);
}
void onModule(T_PDU_EVT_DATA event, UNUM32, UNUM32 hCLL, void*, void*) {
    std::lock_guard held(calls.lock);
    calls.module.emplace_back(event, hCLL);
}

class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard held(calls.lock);
        calls.link.clear();
        calls.module.clear();
    }
    // Lays out the server with the scenario lines (port, idle and log added) and loads the library.
    const PduFunctions& start(const std::string& scenario, bool withProgram = true) {
        if (withProgram) {
            fs::copy_file(ZORV_EMB_PROGRAM, folder_.root() / "ZORV_EMB");
            vormtest::writeFile(
                folder_.root() / "ZORV_EMB.scenario",
                "port " + std::to_string(port_) + "\nidle 1500\nlog " + serverLog().string() + "\n" + scenario);
        }
        return folder_.pdu();
    }
    // ZORV_EMB in the folder's root with the scenario lines (port and idle time added).
    void layOutServer(LibraryFolder& folder, const std::string& scenario) const {
        fs::copy_file(ZORV_EMB_PROGRAM, folder.root() / "ZORV_EMB");
        vormtest::writeFile(folder.root() / "ZORV_EMB.scenario",
                            "port " + std::to_string(port_) + "\nidle 1500\n" + scenario);
    }
    fs::path serverLog() const { return folder_.root() / "server.log"; }
    std::string received() const { return fs::exists(serverLog()) ? vormtest::readFile(serverLog()) : ""; }
    T_PDU_ERROR construct(const PduFunctions& f) {
        char options[] = "";
        return f.PDUConstruct(options, nullptr);
    }
    // Connects module 1 and creates a link on resource 401.
    UNUM32 linkUp(const PduFunctions& f) {
        EXPECT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        UNUM32 hCLL = 0;
        EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
        return hCLL;
    }

    uint16_t port_ = vormtest::freeLoopbackPort();
    LibraryFolder folder_{"[Config]\nMode=3\nLogFlags=7\nPort=" + std::to_string(port_) + "\n"};
};

const char* const Scenario =
    "module 1 AVAIL Zorv VCI\n"
    "object 0x8025 2006 PLUS\n"
    "comparam 00120000"
    "0c000000"
    "05010000"
    "01000000"
    "96000000\n"
    "response 22f190 62f19041 0\n";

}  // namespace

TEST_F(LocalServer, ConstructStartsTheServerAndConnectsEveryTime) {
    const PduFunctions& f = start(Scenario);
    EXPECT_EQ(construct(f), PDU_STATUS_NOERROR);
    EXPECT_EQ(construct(f), PDU_ERR_SHARING_VIOLATION);
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ(construct(f), PDU_STATUS_NOERROR);  // a second program finds the port taken
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    const std::string log = folder_.log();
    std::size_t launches = 0;
    for (std::size_t at = 0; (at = log.find("launchClient TRUE", at)) != std::string::npos; ++at) ++launches;
    EXPECT_EQ(launches, 2u) << log;
    EXPECT_NE(log.find("launchClient " + folder_.root().string() + " " + (folder_.root() / "ZORV_EMB").string()),
              std::string::npos);
    EXPECT_NE(received().find("SIMU,420c,01000000\n"), std::string::npos) << received();
}

TEST_F(LocalServer, WithoutTheProgramConstructFailsAndObjectIdsAreAnsweredLocally) {
    const PduFunctions& f = start("", false);
    // Nothing to start and nothing listening: each construct fails, and leaves the library as it
    // was, not constructed.
    EXPECT_EQ(construct(f), PDU_ERR_FCT_FAILED);
    EXPECT_EQ(construct(f), PDU_ERR_FCT_FAILED);
    PDU_MODULE_ITEM* modules = nullptr;
    EXPECT_EQ(f.PDUGetModuleIds(&modules), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ(f.PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    // Constructed, with a server that has ended the connection: object ids are answered locally.
    start(std::string(Scenario) + "fault close 0x420c\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_COMM_PC_TO_VCI_FAILED);
    EXPECT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    ASSERT_NE(modules, nullptr);
    EXPECT_EQ(modules->NumEntries, 0u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules)), PDU_STATUS_NOERROR);
    UNUM32 id = 0;
    char plus[] = "PLUS";
    EXPECT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, plus, &id), PDU_STATUS_NOERROR);
    EXPECT_EQ(id, 2006u);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

// The server's port is the local end of another connection (as any outgoing connection may take
// a port of the ephemeral range): the server cannot listen, and the library's log says why at its
// default flags.
TEST_F(LocalServer, AServerThatCannotListenSaysWhyInTheLog) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = vormtest::loopbackAddress(0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = vormtest::loopbackAddress(port_);
    ASSERT_EQ(::bind(connection, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    LibraryFolder folder("[Config]\nMode=3\nPort=" + std::to_string(port_) + "\n");
    layOutServer(folder, Scenario);
    EXPECT_EQ(construct(folder.pdu()), PDU_ERR_FCT_FAILED);  // once started again, it ended again
    EXPECT_EQ(folder.pdu().PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    const std::string log = folder.log();
    EXPECT_NE(log.find("DPDU   launchClient ZORV_EMB: cannot listen on 127.0.0.1:" + std::to_string(port_) +
                       ": Address already in use\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DPDU   launchClient ZORV_EMB ended\n"), std::string::npos) << log;
    ::close(connection);
    ::close(listener);
}

namespace {

// A listener on the port that accepts nothing and answers nothing; -1 when the port is taken.
int silentListener(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = vormtest::loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

// A program file that cannot be run, a program that ends at once, or a port held by a program
// that does not answer: PDUConstruct fails without waiting out its connection attempts, says why
// in the trace at the default flags, and leaves the library as it was: the next construct fails
// alike, and succeeds once the program can serve.
TEST_F(LocalServer, AServerThatCannotRunOrEndsAtOnceFailsTheConstructAtOnceSayingWhy) {
    const struct {
        const char* name;
        std::function<int(const fs::path& program, uint16_t port)> prepare;  // a descriptor to close, or -1
        std::string said;                                                    // after "launchClient ZORV_EMB: "
    } cases[] = {
        {"missing", [](const fs::path&, uint16_t) { return -1; }, "cannot run <program>: No such file or directory"},
        {"not executable",
         [](const fs::path& program, uint16_t) {
             fs::copy_file(ZORV_EMB_PROGRAM, program);
             fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
             return -1;
         },
         "cannot run <program>: Permission denied"},
        {"ends at once",
         [](const fs::path& program, uint16_t) {
             fs::copy_file(ZORV_EMB_PROGRAM, program);
             vormtest::writeFile(program.parent_path() / "ZORV_EMB.scenario", "port 1\nbogus\n");
             return -1;
         },
         "ZORV_EMB.scenario: line 2: unknown directive bogus"},
        {"port held by a program that does not answer",
         [](const fs::path& program, uint16_t port) {
             fs::copy_file(ZORV_EMB_PROGRAM, program);
             vormtest::writeFile(program.parent_path() / "ZORV_EMB.scenario", "port " + std::to_string(port) + "\n");
             return silentListener(port);
         },
         "cannot listen on 127.0.0.1:<port>: Address already in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFolder folder("[Config]\nMode=3\nLogFlags=7\nPort=" + std::to_string(port_) + "\n");
        const fs::path program = folder.root() / "ZORV_EMB";
        const int held = c.prepare(program, port_);
        const PduFunctions& f = folder.pdu();
        EXPECT_EQ(construct(f), PDU_ERR_FCT_FAILED);
        EXPECT_EQ(construct(f), PDU_ERR_FCT_FAILED);
        if (held >= 0) ::close(held);
        const std::string log = folder.log();
        std::size_t attempts = 0;
        for (const char* failed : {"connect failed with error", "connectClient - the server did not answer"})
            for (std::size_t at = 0; (at = log.find(failed, at)) != std::string::npos; ++at) ++attempts;
        EXPECT_LT(attempts, 10u) << "two constructs that waited out their attempts:\n" << log;
        std::string said = c.said;
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"<program>", program.string()}, {"<port>", std::to_string(port_)}})
            if (const std::size_t at = said.find(name); at != std::string::npos) said.replace(at, name.size(), value);
        EXPECT_NE(log.find("DPDU   launchClient ZORV_EMB: "), std::string::npos) << log;
        EXPECT_NE(log.find(said + "\n"), std::string::npos) << log;
        // The program there and able to serve: the library constructs as on a first open.
        fs::remove(program);
        layOutServer(folder, Scenario);
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        EXPECT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
        port_ = vormtest::freeLoopbackPort();
    }
}

// A construct meets a server that is ending: it still holds the port, so the program started now
// cannot listen and ends, and the library's connection waits in its queue; then it ends without
// serving it. The library reaches the server it started, or starts it again when that one has
// ended, and the module connects as on a first open.
TEST_F(LocalServer, AConstructThatMeetsAServerEndingAsItArrivesReachesANewOne) {
    const struct {
        const char* name;
        bool afterTheStartedOneEnded;  // the old server ends once the started one could not listen
    } cases[] = {{"as the connection arrives", false}, {"after the started server could not listen", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFolder folder("[Config]\nMode=3\nLogFlags=7\nPort=" + std::to_string(port_) + "\n");
        const fs::path serverLog = folder.root() / "server.log";
        layOutServer(folder, std::string(Scenario) + "log " + serverLog.string() + "\n");
        const int old = silentListener(port_);  // the old server, which accepts nothing more
        ASSERT_GE(old, 0);
        std::thread ending([&] {
            pollfd waiting{old, POLLIN, 0};
            EXPECT_TRUE(vormtest::waitFor([&] { return ::poll(&waiting, 1, 10) > 0; }));
            if (c.afterTheStartedOneEnded) {
                EXPECT_TRUE(vormtest::waitFor([&] {
                    return fs::exists(serverLog) &&
                           vormtest::readFile(serverLog).find("cannot listen") != std::string::npos;
                }));
            }
            ::close(old);  // the connection waiting in its queue is reset
        });
        const PduFunctions& f = folder.pdu();
        EXPECT_EQ(construct(f), PDU_STATUS_NOERROR);
        ending.join();
        EXPECT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
        UNUM32 timestamp = 0;
        EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
        EXPECT_EQ(f.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
        const std::string log = folder.log();
        std::size_t launches = 0;
        for (std::size_t at = 0; (at = log.find("launchClient TRUE", at)) != std::string::npos; ++at) ++launches;
        if (c.afterTheStartedOneEnded) {
            EXPECT_EQ(launches, 2u) << log;
        }
        port_ = vormtest::freeLoopbackPort();
    }
}

// The port is held by a listener whose queue is full, as a server that has stopped accepting
// leaves it: the kernel lets a new connection wait there without end. Each attempt gives it up
// within its time: the program started, which cannot listen, ends, and PDUConstruct fails.
TEST_F(LocalServer, AListenerWhoseQueueIsFullDoesNotHoldUpTheConstruct) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = vormtest::loopbackAddress(port_);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // takes the queue's only place
    ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const PduFunctions& f = start(Scenario);
    std::atomic<bool> returned{false};
    T_PDU_ERROR status = PDU_STATUS_NOERROR;
    std::thread constructing([&] {
        status = construct(f);
        returned = true;
    });
    EXPECT_TRUE(vormtest::waitFor([&] { return returned.load(); }));
    ::close(queued);
    ::close(listener);  // a connection still waiting is refused at its next try
    constructing.join();
    EXPECT_EQ(status, PDU_ERR_FCT_FAILED);
    EXPECT_NE(folder_.log().find(": Address already in use\n"), std::string::npos) << folder_.log();
}

// A server that takes the connection and never answers: the attempt waits 1.5 s for the answer,
// and that wait counts into the second between attempts, so that the attempts end within ten
// seconds however long each waits.
TEST(LocalServerAttempts, TheWaitForAnAnswerCountsIntoTheSecondBetweenAttempts) {
    const uint16_t port = vormtest::freeLoopbackPort();
    const int listener = silentListener(port);  // its queue takes the connection
    ASSERT_GE(listener, 0);
    zorvpdu::Trace trace;
    zorvpdu::IssuedItems issued;
    const std::unique_ptr<zorvpdu::LocalServerBackend> backend = zorvpdu::makeLocalServerBackend(port, trace, issued);
    ASSERT_TRUE(backend);
    std::vector<std::chrono::milliseconds> pauses;
    const zorvpdu::ServerProgram program{[&](std::chrono::milliseconds pause) { pauses.push_back(pause); },
                                         [&] {
                                             backend->stop();  // after this attempt, no more
                                             return false;
                                         },
                                         [] { return false; }};
    char options[] = "";
    EXPECT_EQ(backend->connectWithRetry(options, nullptr, program), PDU_ERR_FCT_FAILED);
    for (const auto pause : pauses) EXPECT_EQ(pause.count(), 0) << "a pause after an attempt that took 1.5 s";
    ::close(listener);
}

// A second PDUDestroyItem of an item, or one of a pointer never handed out, reads nothing there.
TEST_F(LocalServer, DestroyItemTakesAnItemBackOnceAndNeverReadsOtherPointers) {
    const PduFunctions& f = start(Scenario);
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    auto* item = reinterpret_cast<PDU_ITEM*>(modules);
    EXPECT_EQ(f.PDUDestroyItem(item), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestroyItem(item), PDU_ERR_INVALID_PARAMETERS);  // freed memory: the sanitizer sees any read
    // A page that cannot be read at all: any access ends the process.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(f.PDUDestroyItem(static_cast<PDU_ITEM*>(page)), PDU_ERR_INVALID_PARAMETERS);
    ::munmap(page, 4096);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
    const std::string log = folder_.log();
    std::size_t destroys = 0, types = 0;
    for (std::size_t at = 0; (at = log.find("--> PDUDestroyItem  pItem=0x", at)) != std::string::npos; ++at) ++destroys;
    for (std::size_t at = 0; (at = log.find("pItem->ItemType=", at)) != std::string::npos; ++at) ++types;
    EXPECT_EQ(destroys, 3u) << log;
    EXPECT_EQ(types, 1u) << log;  // only the item handed out shows its type
    EXPECT_NE(log.find("pItem->ItemType=0x1600(PDU_IT_MODULE_ID)\n"), std::string::npos) << log;
}

// Items handed out before PDUDestruct are freed when they come back after it, with no back end
// and after a new PDUConstruct; pointers never handed out are still refused unread.
TEST_F(LocalServer, ItemsHandedOutBeforeDestructAreTakenBackAfterIt) {
    const PduFunctions& f = start(Scenario);
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    PDU_MODULE_ITEM* modules = nullptr;
    EXPECT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    PDU_PARAM_ITEM* param = nullptr;
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_STATUS_NOERROR);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* table = nullptr;
    EXPECT_EQ(f.PDUGetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
    PDU_DATA_ITEM* cable = nullptr;
    EXPECT_EQ(f.PDUIoCtl(1, hCLL, 15, nullptr, &cable), PDU_STATUS_NOERROR);
    PDU_MODULE_DATA moduleData{1, 1, nullptr, nullptr, PDU_MODST_READY};
    PDU_MODULE_ITEM moduleList{PDU_IT_MODULE_ID, 1, &moduleData};
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    EXPECT_EQ(f.PDUGetConflictingResources(401, &moduleList, &conflicts), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    PDU_EVENT_ITEM* event = nullptr;  // the link's status event of PDUConnect
    ASSERT_TRUE(vormtest::waitFor([&] { return f.PDUGetEventItem(1, hCLL, &event) == PDU_STATUS_NOERROR; }));
    std::vector<PDU_ITEM*> items;
    for (void* item : std::initializer_list<void*>{modules, param, table, cable, conflicts, event})
        if (item) items.push_back(static_cast<PDU_ITEM*>(item));
    ASSERT_EQ(items.size(), 6u);
    ASSERT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);

    // Half of them with no back end, the others after a new PDUConstruct.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.PDUDestroyItem(items[i]), PDU_STATUS_NOERROR) << i;
    PDU_MODULE_ITEM foreign{PDU_IT_MODULE_ID, 0, nullptr};
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(&foreign)), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    for (std::size_t i = 3; i < items.size(); ++i) EXPECT_EQ(f.PDUDestroyItem(items[i]), PDU_STATUS_NOERROR) << i;
    EXPECT_EQ(f.PDUDestroyItem(items[0]), PDU_ERR_INVALID_PARAMETERS);  // taken back already: not read
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(&foreign)), PDU_ERR_INVALID_PARAMETERS);
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(f.PDUDestroyItem(static_cast<PDU_ITEM*>(page)), PDU_ERR_INVALID_PARAMETERS);
    ::munmap(page, 4096);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

// Loaded by a relative name in a child process whose current folder then changes, the library
// still finds its ini, its trace and the server program of its parent folder.
TEST(LocalServerLoad, ARelativeLibraryNameGivesAbsolutePaths) {
    struct Case {
        const char* current;  // below the installation
        const char* name;
    } cases[] = {{"", "lib/libzorvEmbPDU.so"}, {"lib", "./libzorvEmbPDU.so"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = vormtest::freeLoopbackPort();
        LibraryFolder folder("[Config]\nMode=3\nPort=" + std::to_string(port) + "\n");
        fs::copy_file(ZORV_EMB_PROGRAM, folder.root() / "ZORV_EMB");
        vormtest::writeFile(folder.root() / "ZORV_EMB.scenario",
                            "port " + std::to_string(port) + "\nidle 1500\n" + Scenario);
        const std::string current = (folder.root() / c.current).string();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(current.c_str()) != 0) ::_exit(10);
            void* library = ::dlopen(c.name, RTLD_NOW | RTLD_LOCAL);
            if (!library) ::_exit(11);
            if (::chdir("/") != 0) ::_exit(12);
            using Construct = T_PDU_ERROR (*)(CHAR8*, void*);
            using Destruct = T_PDU_ERROR (*)();
            const auto construct = reinterpret_cast<Construct>(::dlsym(library, "PDUConstruct"));
            const auto destruct = reinterpret_cast<Destruct>(::dlsym(library, "PDUDestruct"));
            if (!construct || !destruct) ::_exit(13);
            char options[] = "";
            if (construct(options, nullptr) != PDU_STATUS_NOERROR) ::_exit(14);
            if (destruct() != PDU_STATUS_NOERROR) ::_exit(15);
            ::dlclose(library);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        const std::string lib = folder.lib().string();
        EXPECT_EQ(vormtest::readFile(folder.iniFile()),
                  "[Config]\nMode=3\nPort=" + std::to_string(port) + "\nLogPath=" + lib +
                      "/log.txt\n[D-PDU_API]\nTarget_Dll=" + lib + "/libBRENMAR-VCI.so\n");
        EXPECT_NE(folder.log().find("launchClient TRUE"), std::string::npos) << folder.log();
    }
}

TEST_F(LocalServer, SystemModuleAndLinkCallsReachTheServer) {
    const PduFunctions& f = start(Scenario);
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ(f.PDUGetModuleIds(&modules), PDU_STATUS_NOERROR);
    ASSERT_EQ(modules->NumEntries, 1u);
    EXPECT_STREQ(modules->pModuleData[0].pVendorModuleName, "Zorv VCI");
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(modules)), PDU_STATUS_NOERROR);
    PDU_MODULE_ITEM foreign{PDU_IT_MODULE_ID, 0, nullptr};
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(&foreign)), PDU_ERR_INVALID_PARAMETERS);  // never handed out
    PDU_RSC_STATUS_ITEM own{PDU_IT_RSC_STATUS, 0, nullptr};
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(&own)), PDU_ERR_INVALID_PARAMETERS);  // the client's
    ASSERT_EQ(f.PDUModuleConnect(1), PDU_STATUS_NOERROR);
    PDU_VERSION_DATA version{};
    ASSERT_EQ(f.PDUGetVersion(1, &version), PDU_STATUS_NOERROR);
    EXPECT_STREQ(version.HwName, "Zorv VCI");
    EXPECT_STREQ(version.VendorName, "Harlund");
    EXPECT_STREQ(version.PDUApiSwName, "D-PDU API for ZORV");
    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_MODST_READY);
    UNUM32 id = 0;
    char plus[] = "PLUS";
    EXPECT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, plus, &id), PDU_STATUS_NOERROR);
    EXPECT_EQ(id, 2006u);
    PDU_PIN_DATA pins[] = {{6, 2000}, {14, 2001}};
    PDU_RSC_DATA resource{3, 3, 2, pins};
    PDU_RSC_ID_ITEM* ids = nullptr;
    ASSERT_EQ(f.PDUGetResourceIds(1, &resource, &ids), PDU_STATUS_NOERROR);
    EXPECT_EQ(ids->pResourceIdDataItem[0].pResourceIdArray[0], 401u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(ids)), PDU_STATUS_NOERROR);

    UNUM32 hCLL = 0;
    ASSERT_EQ(f.PDUCreateComLogicalLink(1, &resource, PDU_ID_UNDEF, nullptr, &hCLL, nullptr), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, hCLL, onLink), PDU_STATUS_NOERROR);
    PDU_PARAM_ITEM* param = nullptr;
    ASSERT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_STATUS_NOERROR);
    EXPECT_EQ(*static_cast<UNUM32*>(param->pComParamData), 150u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param)), PDU_STATUS_NOERROR);
    UNUM8 bytes[] = {1, 2, 3};
    PDU_PARAM_BYTEFIELD_DATA field{8, 3, bytes};
    PDU_PARAM_ITEM set{PDU_IT_PARAM, 200, PDU_PT_BYTEFIELD, PDU_PC_COM, &field};
    EXPECT_EQ(f.PDUSetComParam(1, hCLL, &set), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUGetComParam(1, hCLL, 200, &param), PDU_STATUS_NOERROR);
    const auto* got = static_cast<PDU_PARAM_BYTEFIELD_DATA*>(param->pComParamData);
    EXPECT_EQ(got->ParamMaxLen, 8u);
    EXPECT_EQ(got->ParamActLen, 3u);
    EXPECT_EQ(got->pDataArray[2], 3);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param)), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, PDU_ID_UNDEF, &param), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, 13, &param), PDU_ERR_COMPARAM_NOT_SUPPORTED);

    EXPECT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    UNUM8 request[] = {0x22, 0xF1, 0x90};
    void* const tag = reinterpret_cast<void*>(uintptr_t{0x123456789ABCull});
    UNUM32 hCoP = 0;
    ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 3, request, nullptr, tag, &hCoP), PDU_STATUS_NOERROR);
    ASSERT_TRUE(vormtest::waitFor([&] { return calls.count(calls.link) >= 1; }));
    // The link's status event of PDUConnect, then the ComPrimitive's: EXECUTING, the result, FINISHED.
    std::vector<PDU_EVENT_ITEM*> items;
    ASSERT_TRUE(vormtest::waitFor([&] {
        PDU_EVENT_ITEM* item = nullptr;
        if (f.PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR) items.push_back(item);
        return items.size() >= 4;
    }));
    EXPECT_EQ(items[0]->ItemType, PDU_IT_STATUS);
    ASSERT_EQ(items[2]->ItemType, PDU_IT_RESULT);
    EXPECT_EQ(items[2]->hCop, hCoP);
    EXPECT_EQ(items[2]->pCoPTag, tag);  // the 64-bit tag comes back whole
    const auto* result = static_cast<PDU_RESULT_DATA*>(items[2]->pData);
    ASSERT_EQ(result->NumDataBytes, 4u);
    EXPECT_EQ(result->pDataBytes[3], 0x41);
    EXPECT_EQ(result->pExtraInfo, nullptr);
    for (PDU_EVENT_ITEM* item : items)
        EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item)), PDU_STATUS_NOERROR);
    PDU_EVENT_ITEM* none = nullptr;
    EXPECT_EQ(f.PDUGetEventItem(1, hCLL, &none), PDU_ERR_EVENT_QUEUE_EMPTY);
    EXPECT_EQ(f.PDUGetEventItem(5, PDU_HANDLE_UNDEF, &none), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(f.PDUCancelComPrimitive(1, PDU_HANDLE_UNDEF, hCoP), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(f.PDULockResource(1, hCLL, 1), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUUnlockResource(1, hCLL, 1), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDisconnect(1, hCLL), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestroyComLogicalLink(1, hCLL), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUConnect(1, hCLL), PDU_ERR_INVALID_HANDLE);
    PDU_MODULE_DATA moduleData{1, 1, nullptr, nullptr, PDU_MODST_READY};
    PDU_MODULE_ITEM moduleList{PDU_IT_MODULE_ID, 1, &moduleData};
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    EXPECT_EQ(f.PDUGetConflictingResources(401, &moduleList, &conflicts), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts)), PDU_STATUS_NOERROR);
    T_PDU_ERR_EVT code{};
    UNUM32 errorCop = 0;
    EXPECT_EQ(f.PDUGetLastError(1, PDU_HANDLE_UNDEF, &code, &errorCop, &timestamp, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(errorCop, PDU_HANDLE_UNDEF);
    EXPECT_EQ(f.PDUModuleDisconnect(1), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);

    const std::string lines = received();
    for (const std::string line : {"SIMU,4200\n", "SIMU,4209,01000000\n", "SIMU,4210,01000000\n",
                                   "SIMU,420b,01000000\n", "SIMU,420e,25800000504c5553\n",
                                   "SIMU,420f,01000000030000000300000002000000d007000006000000d10700000e000000\n",
                                   "SIMU,4316,00000010,01000000\n", "SIMU,4318,00000010,0100000001000000\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

TEST_F(LocalServer, EventRingsCallBackOnceAndReportLoss) {
    const PduFunctions& f = start(std::string(Scenario) + "burst 3000\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, onModule), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    // The link has no callback of its own: module 1's is told, once, then of the loss.
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    // 3001 events (the connection's status and the burst): 2048 queued, 953 lost.
    ASSERT_TRUE(vormtest::waitFor([&] {
        std::lock_guard held(calls.lock);
        return std::count(calls.module.begin(), calls.module.end(), std::make_pair(PDU_EVT_DATA_LOST, hCLL)) == 953;
    }));
    {
        std::lock_guard held(calls.lock);
        EXPECT_EQ(calls.module.front(), std::make_pair(PDU_EVT_DATA_AVAILABLE, hCLL));
        EXPECT_EQ(std::count(calls.module.begin(), calls.module.end(), std::make_pair(PDU_EVT_DATA_AVAILABLE, hCLL)),
                  1);
    }
    std::size_t fetched = 0;
    for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, hCLL, &item) == PDU_STATUS_NOERROR; ++fetched)
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    EXPECT_EQ(fetched, 2048u);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, ALostConnectionRecoversThroughGetStatus) {
    const PduFunctions& f = start(std::string(Scenario) + "fault close 0x420c\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, onModule), PDU_STATUS_NOERROR);
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_COMM_PC_TO_VCI_FAILED);
    ASSERT_TRUE(vormtest::waitFor([&] { return calls.count(calls.module) >= 1; }));
    PDU_EVENT_ITEM* item = nullptr;
    ASSERT_EQ(f.PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item), PDU_STATUS_NOERROR);
    EXPECT_EQ(item->ItemType, PDU_IT_ERROR);
    EXPECT_EQ(static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId, PDU_ERR_EVT_LOST_COMM_TO_VCI);
    f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_MODULE_NOT_CONNECTED);
    T_PDU_STATUS state{};
    UNUM32 extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_MODST_AVAIL);
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, InjectedFaultsAreHandledWithoutACrash) {
    const PduFunctions& f = start(std::string(Scenario) +
                                  "fault late 0x4311 2500\n"
                                  "fault split 0x420c 100\n"
                                  "fault joined 0x4210\n"
                                  "fault garbage 0x420b\n"
                                  "fault linefeed 0x420e\n"
                                  "status 0x4318 0xa0\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    PDU_PARAM_ITEM* param = nullptr;
    // The late reply is not taken by the next command of the slot.
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_ERR_COMM_PC_TO_VCI_FAILED);
    EXPECT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_STATUS_NOERROR);
    if (param) f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param));
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);  // split over two writes
    PDU_VERSION_DATA version{};
    EXPECT_EQ(f.PDUGetVersion(1, &version), PDU_STATUS_NOERROR);  // reply and event in one write
    T_PDU_STATUS state{};
    UNUM32 extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    UNUM32 id = 0;
    char plus[] = "PLUS";
    EXPECT_EQ(f.PDUGetObjectId(PDU_OBJT_PINTYPE, plus, &id), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDULockResource(1, hCLL, 1), PDU_ERR_RSC_LOCKED);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, RepliesWithCountsBeyondTheirDataGiveCommunicationFailures) {
    for (const char* kind : {"overrun", "actlen", "maxlen"}) {
        SCOPED_TRACE(kind);
        LibraryFolder folder("[Config]\nMode=3\nPort=" + std::to_string(port_) + "\n");
        layOutServer(folder, Scenario + std::string("fault ") + kind + " 0x4311\n");
        const PduFunctions& f = folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        const UNUM32 hCLL = linkUp(f);
        PDU_PARAM_ITEM* param = nullptr;
        EXPECT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_ERR_COMM_PC_TO_VCI_FAILED);
        EXPECT_EQ(param, nullptr);
        EXPECT_EQ(f.PDUGetComParam(1, hCLL, 12, &param), PDU_STATUS_NOERROR);
        if (param) f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param));
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
        port_ = vormtest::freeLoopbackPort();
    }
}

TEST_F(LocalServer, ADuplicateLinkHandleKeepsTheFirstLink) {
    const PduFunctions& f = start(std::string(Scenario) + "duplicate-link\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    UNUM32 second = 0;
    EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &second, nullptr), PDU_ERR_FCT_FAILED);
    EXPECT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, UnloadingWhileConstructedLeavesNoThread) {
    const std::size_t before = vormtest::threadCount();
    const PduFunctions& f = start(Scenario);
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    EXPECT_GT(vormtest::threadCount(), before);
    folder_.unload();
    EXPECT_EQ(vormtest::settledThreadCount(before), before);
}

TEST_F(LocalServer, LinkTablesStatusesErrorsAndTheLinkLimit) {
    const PduFunctions& f = start(std::string(Scenario) + "fault abort 0x4317\nfault silent 0x420b\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    T_PDU_STATUS moduleState = PDU_MODST_READY;
    UNUM32 when = 0, info = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &moduleState, &when, &info),
              PDU_ERR_COMM_PC_TO_VCI_FAILED);  // no reply
    EXPECT_EQ(moduleState, PDU_MODST_NOT_AVAIL);
    const UNUM32 hCLL = linkUp(f);
    UNUM32 value = 7;
    PDU_PARAM_ITEM unknownType{PDU_IT_PARAM, 12, static_cast<T_PDU_PT>(0x10A), PDU_PC_COM, &value};
    EXPECT_EQ(f.PDUSetComParam(1, hCLL, &unknownType), PDU_ERR_INVALID_PARAMETERS);
    PDU_PARAM_ITEM param{PDU_IT_PARAM, 12, PDU_PT_UNUM32, PDU_PC_TIMING, &value};
    PDU_ECU_UNIQUE_RESP_DATA entry{0x77, 1, &param};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    EXPECT_EQ(f.PDUSetUniqueRespIdTable(1, hCLL, &table), PDU_STATUS_NOERROR);
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* got = nullptr;
    ASSERT_EQ(f.PDUGetUniqueRespIdTable(1, hCLL, &got), PDU_STATUS_NOERROR);
    ASSERT_EQ(got->NumEntries, 1u);
    EXPECT_EQ(got->pUniqueData[0].UniqueRespIdentifier, 0x77u);
    EXPECT_EQ(*static_cast<UNUM32*>(got->pUniqueData[0].pParams[0].pComParamData), 7u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(got)), PDU_STATUS_NOERROR);

    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, hCLL, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_CLLST_OFFLINE);
    ASSERT_EQ(f.PDUConnect(1, hCLL), PDU_STATUS_NOERROR);
    // A request the server has no answer for: an error event, which becomes the link's last error.
    UNUM8 unknown[] = {0x19, 0x02};
    UNUM32 hCoP = 0;
    ASSERT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, unknown, nullptr, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    T_PDU_ERR_EVT code{};
    UNUM32 errorCop = 0;
    ASSERT_TRUE(vormtest::waitFor([&] {
        return f.PDUGetLastError(1, hCLL, &code, &errorCop, &timestamp, &extra) == PDU_STATUS_NOERROR &&
               code == PDU_ERR_EVT_RX_TIMEOUT;
    }));
    EXPECT_EQ(errorCop, hCoP);
    EXPECT_EQ(f.PDUStartComPrimitive(1, hCLL, PDU_COPT_SENDRECV, 2, nullptr, nullptr, nullptr, &hCoP),
              PDU_ERR_INVALID_PARAMETERS);

    // 100 links are the most; the server's 101st is destroyed on the server again.
    std::vector<UNUM32> links{hCLL};
    for (int i = 0; i < 99; ++i) links.push_back(linkUp(f));
    UNUM32 extraLink = 0;
    EXPECT_EQ(f.PDUCreateComLogicalLink(1, nullptr, 401, nullptr, &extraLink, nullptr), PDU_ERR_FCT_FAILED);
    ASSERT_TRUE(vormtest::waitFor([&] { return received().find(",00000074,01000000\n") != std::string::npos; }))
        << "no destroy of link 0x74";
    // The server drops the connection instead of answering: 17, then 163.
    EXPECT_EQ(f.PDUDisconnect(1, hCLL), PDU_ERR_COMM_PC_TO_VCI_FAILED);
    EXPECT_EQ(f.PDUConnect(1, hCLL), PDU_ERR_MODULE_NOT_CONNECTED);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, EveryIoControlReachesTheServerOrIsAnsweredLocally) {
    const PduFunctions& f = start(std::string(Scenario) +
                                  "vbatt 1 12400 12500\nignition 0\nprogvoltage 5000\nentity 1 8 2 4096\n"
                                  "powermode 3\nethpin 2\nstatus 0x4256 0x62\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    const std::string link = "00000010";
    UNUM32 word = 7;
    PDU_DATA_ITEM unum32{PDU_IT_IO_UNUM32, &word};
    PDU_IO_PROG_VOLTAGE_DATA voltage{12000, 13};
    PDU_DATA_ITEM prog{PDU_IT_IO_PROG_VOLTAGE, &voltage};
    UNUM8 generic[] = {0xDE, 0xAD};
    PDU_IO_BYTEARRAY_DATA array{2, generic};
    PDU_DATA_ITEM bytes{PDU_IT_IO_BYTEARRAY, &array};
    PDU_IO_FILTER_DATA filters[2] = {{PDU_FLT_PASS, 1, 4, {1, 2, 3, 4}, {5, 6, 7, 8}},
                                     {PDU_FLT_BLOCK,
                                      2,
                                      12,
                                      {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
                                      {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}}};
    PDU_IO_FILTER_LIST filterList{2, filters};
    PDU_DATA_ITEM filter{PDU_IT_IO_FILTER, &filterList};
    PDU_IO_EVENT_QUEUE_PROPERTY_DATA queue{10, PDU_QUE_CIRCULAR};
    PDU_DATA_ITEM queueItem{PDU_IT_IO_EVENT_QUEUE_PROPERTY, &queue};
    PDU_IO_ETH_SWITCH_STATE eth{1, 8};
    PDU_DATA_ITEM ethItem{PDU_IT_IO_ETH_SWITCH_STATE, &eth};
    PDU_IO_ENTITY_ADDRESS_DATA entity{0x0E80, 2000};
    PDU_DATA_ITEM entityItem{PDU_IT_IO_ENTITY_ADDRESS, &entity};
    char vin[] = "WVWZZZ1JZXW000001ABCDEFGH";  // 25 characters: 20 go
    UNUM8 ip4[] = {192, 168, 0, 10};
    UNUM8 ip6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    PDU_IP_ADDR_INFO addresses[] = {{4, ip4}, {6, ip6}, {5, ip4}};
    PDU_IO_VEHICLE_ID_REQUEST vehicle{1, vin, 0, 500, 3, addresses};
    PDU_DATA_ITEM vehicleItem{PDU_IT_IO_VEHICLE_ID_REQUEST, &vehicle};

    struct Case {
        UNUM32 id;
        UNUM32 hCLL;
        PDU_DATA_ITEM* input;
        bool output;
        T_PDU_ERROR status;
        std::string line;  // the request the server logs; empty: none
        UNUM32 value;      // of a PDU_IT_IO_UNUM32 output
    } cases[] = {
        {1, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_ID_NOT_SUPPORTED, "SIMU,4256,01000000", 0},
        {2, hCLL, nullptr, false, PDU_STATUS_NOERROR, "SIMU,4353," + link + ",01000000", 0},
        {3, hCLL, nullptr, false, PDU_STATUS_NOERROR, "SIMU,4354," + link + ",01000000", 0},
        {4, hCLL, nullptr, false, PDU_STATUS_NOERROR, "SIMU,4355," + link + ",01000000", 0},
        {6, PDU_HANDLE_UNDEF, nullptr, true, PDU_STATUS_NOERROR, "SIMU,4250,01000000", 12400},
        {7, PDU_HANDLE_UNDEF, &prog, false, PDU_STATUS_NOERROR, "SIMU,4258,01000000e02e00000d000000", 0},
        {8, PDU_HANDLE_UNDEF, nullptr, true, PDU_STATUS_NOERROR, "SIMU,4259,01000000", 12000},
        {9, PDU_HANDLE_UNDEF, &bytes, false, PDU_STATUS_NOERROR, "SIMU,4260,0100000002000000dead", 0},
        {11, hCLL, &filter, false, PDU_STATUS_NOERROR,
         "SIMU,4350," + link +
             ",0100000002000000"
             "010000000100000004000000"
             "0102030405060708"
             "02000000020000000c000000"
             "aaaaaaaaaaaaaaaaaaaaaaaa"
             "bbbbbbbbbbbbbbbbbbbbbbbb",
         0},
        {12, hCLL, &unum32, false, PDU_STATUS_NOERROR, "SIMU,4351," + link + ",0100000007000000", 0},
        {13, hCLL, &unum32, false, PDU_STATUS_NOERROR, "SIMU,4352," + link + ",01000000", 0},
        {16, hCLL, nullptr, false, PDU_STATUS_NOERROR, "SIMU,4357," + link + ",01000000", 0},
        {17, PDU_HANDLE_UNDEF, &unum32, true, PDU_STATUS_NOERROR, "SIMU,4257,0100000007000000", 0},
        {18, hCLL, nullptr, false, PDU_STATUS_NOERROR, "SIMU,4356," + link + ",01000000", 0},
        {19, PDU_HANDLE_UNDEF, &ethItem, false, PDU_STATUS_NOERROR, "SIMU,4251,010000000100000008000000", 0},
        {21, PDU_HANDLE_UNDEF, &entityItem, true, PDU_STATUS_NOERROR, "SIMU,4253,01000000800e0000d0070000", 3},
        {22, PDU_HANDLE_UNDEF, &unum32, true, PDU_STATUS_NOERROR, "SIMU,4254,0100000007000000", 2},
        {23, PDU_HANDLE_UNDEF, &vehicleItem, false, PDU_STATUS_NOERROR,
         "SIMU,4255,010000000100000014005756575a5a5a314a5a585730303030303141424300000000f401000003000000"
         "04000000c0a8000a"
         "06000000fe800000000000000000000000000001"
         "05000000",
         0},
        // Answered here.
        {10, PDU_HANDLE_UNDEF, &unum32, false, PDU_STATUS_NOERROR, "", 0},
        {14, PDU_HANDLE_UNDEF, &queueItem, false, PDU_STATUS_NOERROR, "", 0},
        {15, PDU_HANDLE_UNDEF, nullptr, true, PDU_STATUS_NOERROR, "", 1},
        {5, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_INVALID_HANDLE, "", 0},
        {5, hCLL, nullptr, false, PDU_STATUS_NOERROR, "", 0},
        // Argument errors.
        {PDU_ID_UNDEF, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_INVALID_PARAMETERS, "", 0},
        {0, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_ID_NOT_SUPPORTED, "", 0},
        {24, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_ID_NOT_SUPPORTED, "", 0},
        {13, hCLL, nullptr, false, PDU_ERR_INVALID_PARAMETERS, "", 0},
        {10, PDU_HANDLE_UNDEF, nullptr, false, PDU_ERR_INVALID_PARAMETERS, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t before = received().size();
        PDU_DATA_ITEM* out = nullptr;
        EXPECT_EQ(f.PDUIoCtl(1, c.hCLL, c.id, c.input, c.output ? &out : nullptr), c.status);
        const std::string sent = received().substr(before);
        EXPECT_EQ(sent, c.line.empty() ? "" : c.line + "\n");
        if (c.output && c.status == PDU_STATUS_NOERROR) {
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->ItemType, PDU_IT_IO_UNUM32);
            EXPECT_EQ(*static_cast<UNUM32*>(out->pData), c.value);
            EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(out)), PDU_STATUS_NOERROR);
        }
    }
    PDU_DATA_ITEM* status = nullptr;
    ASSERT_EQ(f.PDUIoCtl(1, PDU_HANDLE_UNDEF, 20, &entityItem, &status), PDU_STATUS_NOERROR);
    ASSERT_EQ(status->ItemType, PDU_IT_IO_ENTITY_STATUS);
    EXPECT_EQ(static_cast<PDU_IO_ENTITY_STATUS_DATA*>(status->pData)->TcpClientsMax, 8u);
    EXPECT_EQ(f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(status)), PDU_STATUS_NOERROR);
    filters[1].FilterCompareSize = 13;  // beyond the 12-byte arrays
    EXPECT_EQ(f.PDUIoCtl(1, hCLL, 11, &filter, nullptr), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

namespace {

// A ComParam of the link as a client sees it: the status and, on success, its UNUM32 value.
std::pair<T_PDU_ERROR, UNUM32> comParam(const PduFunctions& f, UNUM32 hCLL, UNUM32 id) {
    PDU_PARAM_ITEM* param = nullptr;
    const T_PDU_ERROR status = f.PDUGetComParam(1, hCLL, id, &param);
    UNUM32 value = 0;
    if (param) {
        EXPECT_EQ(param->ComParamId, id);
        value = *static_cast<UNUM32*>(param->pComParamData);
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(param));
    }
    return {status, value};
}

T_PDU_ERROR setComParam(const PduFunctions& f, UNUM32 hCLL, UNUM32 id, UNUM32 value) {
    PDU_PARAM_ITEM param{PDU_IT_PARAM, id, PDU_PT_UNUM32, PDU_PC_COM, &value};
    return f.PDUSetComParam(1, hCLL, &param);
}

// The module's status timestamp: the server's clock when it answered.
UNUM32 serverClock(const PduFunctions& f) {
    T_PDU_STATUS state{};
    UNUM32 timestamp = 0, extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    return timestamp;
}

// Every PDUGetTimestamp answers with the server's clock after the call before it: its own reply.
void expectOwnTimestamps(const PduFunctions& f) {
    for (int round = 0; round < 3; ++round) {
        const UNUM32 before = serverClock(f);
        UNUM32 timestamp = 0;
        ASSERT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR) << "round " << round;
        EXPECT_GE(timestamp, before) << "round " << round << ": another call's reply";
        EXPECT_GE(serverClock(f), timestamp);
    }
}

// The connection ended as a lost one: the lost-communication item for module 1, 163 for calls, and
// PDUGetStatus connects again.
void expectLostConnection(const PduFunctions& f) {
    bool lostItem = false;
    for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item) == PDU_STATUS_NOERROR;) {
        lostItem = lostItem || (item->ItemType == PDU_IT_ERROR &&
                                static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId == PDU_ERR_EVT_LOST_COMM_TO_VCI);
        f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    }
    EXPECT_TRUE(lostItem);
    UNUM32 timestamp = 0;
    EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_MODULE_NOT_CONNECTED);
    T_PDU_STATUS state{};
    UNUM32 extra = 0;
    EXPECT_EQ(f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra), PDU_STATUS_NOERROR);
    EXPECT_EQ(state, PDU_MODST_AVAIL);
}

// A server that answers the n-th PDUGetTimestamp with n * 1000, the first one with the given line
// instead.
class FakeServer {
public:
    FakeServer(uint16_t port, std::string firstReply) : firstReply_(std::move(firstReply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 1) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    bool listening() const { return listening_; }

private:
    // One connection after another; the count goes on across them.
    void serve() {
        int count = 0;
        for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
            std::string pending;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                    if (pending.rfind("SIMU,4200\n", 0) == 0) {
                        const std::string none = "S,4200,00000000000016000000000000\r\n";  // no module
                        ::send(client, none.data(), none.size(), MSG_NOSIGNAL);
                    }
                    if (pending.rfind("SIMU,420c,", 0) != 0) continue;
                    const uint32_t value = static_cast<uint32_t>(++count) * 1000;
                    char reply[64];
                    std::snprintf(reply, sizeof reply, "S,420c,0000000000%02x%02x%02x%02x\r\n", value & 0xFF,
                                  (value >> 8) & 0xFF, (value >> 16) & 0xFF, value >> 24);
                    const std::string line = count == 1 ? firstReply_ : reply;
                    ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
                }
            }
            ::close(client);
        }
    }

    std::string firstReply_;
    int listener_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

// ZORV_EMB started by the test from a folder of its own (the library finds none to start), so
// that it can be killed and started again.
class OwnServer {
public:
    OwnServer(const fs::path& folder, uint16_t port, const std::string& scenario) : folder_(folder), port_(port) {
        fs::create_directories(folder);
        fs::copy_file(ZORV_EMB_PROGRAM, folder / "ZORV_EMB");
        vormtest::writeFile(folder / "ZORV_EMB.scenario", "port " + std::to_string(port) + "\nidle 1500\nlog " +
                                                              (folder / "server.log").string() + "\n" + scenario);
    }
    ~OwnServer() { kill(); }
    void start() {
        const std::string program = (folder_ / "ZORV_EMB").string();
        char name[] = "ZORV_EMB";
        char* const argv[] = {name, nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    // True once it listens (seen in the kernel's table, without connecting).
    bool listening() const {
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            unsigned address = 0, port = 0, state = 0;
            if (std::sscanf(line.c_str(), " %*s %x:%x %*s %x", &address, &port, &state) == 3 && address == 0x0100007F &&
                port == port_ && state == 0x0A)
                return true;
        }
        return false;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path folder_;
    uint16_t port_;
    pid_t pid_ = -1;
};

// The stacks of threads mapped in this process: each is one block of the default stack size,
// read-write, right above its guard of the default guard size, and stays mapped until its thread
// is joined (a few joined ones are kept for reuse). Both sizes must match: other anonymous
// read-write mappings also lie above inaccessible ones (the sanitizer's heap regions grow out of a
// reserved range), and some are about as large as a stack.
std::size_t mappedThreadStacks() {
    pthread_attr_t attributes;
    std::size_t stack = 0, guard = 0;
    if (::pthread_getattr_default_np(&attributes) != 0) return 0;
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_getguardsize(&attributes, &guard);
    ::pthread_attr_destroy(&attributes);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    guard = (guard + page - 1) / page * page;
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    unsigned long guardEnd = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0, inode = 1;
        char mode[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu", &from, &to, mode, &inode) != 4) continue;
        if (inode == 0 && std::string(mode) == "rw-p" && from == guardEnd && to - from == stack) ++count;
        guardEnd = inode == 0 && std::string(mode) == "---p" && to - from == guard ? to : 0;
    }
    return count;
}

// Runs the callback probe on the library; its exit status, or -1 when it had to be killed.
int runCallbackProbe(const fs::path& library, const std::string& mode) {
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string path = library.string();
        ::execl(CALLBACK_PROBE, CALLBACK_PROBE, path.c_str(), mode.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    const bool ended = vormtest::waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                         std::chrono::seconds(60));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(LocalServer, EveryCallGetsItsOwnReplyAfterALostOrLateOne) {
    const std::string params = "comparam 001200000c000000050100000100000096000000\n"    // 12: 150
                               "comparam 00120000c8000000050100000100000064000000\n";  // 200: 100
    const struct {
        const char* fault;
        T_PDU_ERROR first;  // of the call whose reply goes wrong
        bool lost;          // its reply never comes: the next call of its code ends the connection
    } cases[] = {
        {"fault silent 0x420c", PDU_ERR_COMM_PC_TO_VCI_FAILED, true},
        {"fault late 0x420c 2000", PDU_ERR_COMM_PC_TO_VCI_FAILED, false},
        {"fault garbage 0x420c", PDU_STATUS_NOERROR, false},
        {"fault late 0x4311 2500", PDU_ERR_COMM_PC_TO_VCI_FAILED, false},
        {"fault silent 0x4311", PDU_ERR_COMM_PC_TO_VCI_FAILED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        LibraryFolder folder("[Config]\nMode=3\nPort=" + std::to_string(port_) + "\n");
        layOutServer(folder, Scenario + params + c.fault + "\n");
        const PduFunctions& f = folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        UNUM32 hCLL = linkUp(f);
        if (std::string(c.fault).find("0x420c") != std::string::npos) {
            UNUM32 timestamp = 0;
            EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), c.first);
            if (c.lost) {
                EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_COMM_PC_TO_VCI_FAILED);
                expectLostConnection(f);
            }
            expectOwnTimestamps(f);
        } else {
            EXPECT_EQ(comParam(f, hCLL, 12).first, c.first);
            EXPECT_EQ(setComParam(f, hCLL, 12, 777), PDU_STATUS_NOERROR);
            if (c.lost) {
                // The missing reply could be a refusal, which names no ComParam: another ComParam
                // waits for it in vain too.
                EXPECT_EQ(comParam(f, hCLL, 200).first, PDU_ERR_COMM_PC_TO_VCI_FAILED);
                expectLostConnection(f);
                hCLL = linkUp(f);  // the server's links end with their connection
                EXPECT_EQ(setComParam(f, hCLL, 12, 777), PDU_STATUS_NOERROR);
            }
            // Another ComParam while the reply for 12 may still come, then 12 itself: never the
            // value it had before the set.
            for (const auto& [id, value] : {std::pair{200u, 100u}, {12u, 777u}, {200u, 100u}, {12u, 777u}})
                EXPECT_EQ(comParam(f, hCLL, id), std::make_pair(PDU_STATUS_NOERROR, UNUM32{value})) << id;
        }
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
        port_ = vormtest::freeLoopbackPort();
    }
}

// While the reply for ComParam 12 is late, a call for 999 waits for it (a refusal names no
// ComParam) and discards it; then its own failure reply is its answer.
TEST_F(LocalServer, AComParamFailureReplyAnswersItsOwnCallOnceTheLateOneCame) {
    const PduFunctions& f = start(std::string(Scenario) + "fault late 0x4311 2000\n");
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    const UNUM32 hCLL = linkUp(f);
    EXPECT_EQ(comParam(f, hCLL, 12).first, PDU_ERR_COMM_PC_TO_VCI_FAILED);
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(comParam(f, hCLL, 999).first, PDU_ERR_COMPARAM_NOT_SUPPORTED) << "call " << call;
    // The late reply (ComParam 12, value 150) reaches the library, and no call takes it.
    const auto lateReplyCame = [&] {
        std::string log = folder_.log();
        std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return std::tolower(c); });
        return log.find("0000000000001200000c000000") != std::string::npos;
    };
    ASSERT_TRUE(vormtest::waitFor(lateReplyCame)) << folder_.log();
    EXPECT_EQ(comParam(f, hCLL, 999).first, PDU_ERR_COMPARAM_NOT_SUPPORTED);
    EXPECT_EQ(comParam(f, hCLL, 12), std::make_pair(PDU_STATUS_NOERROR, UNUM32{150}));
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}

TEST_F(LocalServer, AReplyThatCannotBeReadCostsOnlyItsOwnCall) {
    const struct {
        const char* name;
        std::string line;
        bool lost;  // no code can be read: the reply stays expected, the next call ends the connection
    } cases[] = {
        {"garbage", "S,zz,0000000000e8030000\r\n", true},
        {"odd payload", "S,420c,0000000000e803000\r\n", false},
        {"nine-digit code", "S,00000420c,0000000000e8030000\r\n", false},
        {"line over 64 KiB", "S,420c,0000000000e8030000" + std::string(70000, '0') + "\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFolder folder("[Config]\nMode=3\nPort=" + std::to_string(port_) + "\n");
        FakeServer server(port_, c.line);
        ASSERT_TRUE(server.listening());
        const PduFunctions& f = folder.pdu();
        ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
        UNUM32 timestamp = 0;
        EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_COMM_PC_TO_VCI_FAILED);
        if (c.lost) {
            EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_ERR_COMM_PC_TO_VCI_FAILED);
            expectLostConnection(f);
        }
        for (UNUM32 expected : {2000u, 3000u, 4000u}) {
            EXPECT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
            EXPECT_EQ(timestamp, expected);
        }
        EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
        port_ = vormtest::freeLoopbackPort();
    }
}

// A callback calls back in while the library is torn down, or tears it down itself: in a probe
// process, which must end by itself with status 0 (a hang is killed after a minute).
TEST_F(LocalServer, CallbacksMayCallBackInAlsoDuringAndForTheTearDown) {
    for (const char* mode : {"get-during-destruct", "get-during-unload", "get-during-exit", "lost-get-during-destruct",
                             "destruct-in-link", "destruct-in-lost", "give-back-during-destruct"}) {
        SCOPED_TRACE(mode);
        const bool lost = std::string(mode).find("lost") != std::string::npos;
        LibraryFolder folder("[Config]\nMode=3\nLogFlags=7\nPort=" + std::to_string(port_) + "\n");
        layOutServer(folder, Scenario + std::string(lost ? "fault close 0x420c\n" : ""));
        EXPECT_EQ(runCallbackProbe(folder.libraryFile(), mode), 0) << folder.log();
        if (std::string(mode).rfind("destruct-in-", 0) == 0) {
            EXPECT_NE(folder.log().find("PDUDestruct in a callback"), std::string::npos) << folder.log();
        }
        port_ = vormtest::freeLoopbackPort();
    }
}

// Every server restart loses the connection and PDUGetStatus makes a new one, with a new reader
// thread: the reader of the connection before is joined by then, so neither the threads nor the
// address space (a thread's stack stays mapped until it is joined) grow with the restarts.
TEST_F(LocalServer, ServerRestartsLeaveNoReaderThreadBehind) {
    OwnServer server(folder_.root() / "server", port_, Scenario);
    server.start();
    // The library has no program to start, so it does not wait for one: the server listens first.
    ASSERT_TRUE(vormtest::waitFor([&] { return server.listening(); }));
    const PduFunctions& f = folder_.pdu();
    ASSERT_EQ(construct(f), PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDURegisterEventCallback(1, PDU_HANDLE_UNDEF, onModule), PDU_STATUS_NOERROR);
    const auto restart = [&] {
        server.kill();
        server.start();
        UNUM32 timestamp = 0;
        ASSERT_TRUE(vormtest::waitFor([&] { return f.PDUGetTimestamp(1, &timestamp) != PDU_STATUS_NOERROR; }));
        bool lostItem = false;
        for (PDU_EVENT_ITEM* item = nullptr; f.PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item) == PDU_STATUS_NOERROR;) {
            lostItem =
                lostItem || (item->ItemType == PDU_IT_ERROR &&
                             static_cast<PDU_ERROR_DATA*>(item->pData)->ErrorCodeId == PDU_ERR_EVT_LOST_COMM_TO_VCI);
            f.PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        }
        ASSERT_TRUE(lostItem);
        ASSERT_TRUE(vormtest::waitFor([&] { return server.listening(); }));
        T_PDU_STATUS state{};
        UNUM32 extra = 0;
        ASSERT_TRUE(vormtest::waitFor([&] {
            return f.PDUGetStatus(1, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &state, &timestamp, &extra) ==
                       PDU_STATUS_NOERROR &&
                   state == PDU_MODST_AVAIL;
        }));
        ASSERT_EQ(f.PDUGetTimestamp(1, &timestamp), PDU_STATUS_NOERROR);
    };
    for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(restart()) << "round " << round;
    const std::size_t threads = vormtest::threadCount();
    const std::size_t stacks = mappedThreadStacks();
    ASSERT_GE(stacks, 1u);  // the reader's stack at least
    const std::size_t restarts = 20;
    for (std::size_t round = 0; round < restarts; ++round) ASSERT_NO_FATAL_FAILURE(restart()) << "round " << round;
    // Lost-communication callbacks came on the notifier thread, which ends after each.
    EXPECT_TRUE(vormtest::waitFor([&] { return calls.count(calls.module) >= restarts; }));
    EXPECT_TRUE(vormtest::waitFor([&] { return vormtest::threadCount() <= threads; })) << vormtest::threadCount();
    // A reader still ending at one reconnection is joined at a later one, and joined stacks are
    // kept for reuse: a few more at most, never one a restart.
    EXPECT_LT(mappedThreadStacks(), stacks + 8) << "after " << restarts << " restarts";
    EXPECT_EQ(f.PDUDestruct(), PDU_STATUS_NOERROR);
}
