// The connection module over the simulated Bluetooth adapters. A loaded stack library stays
// loaded, so each layout of libraries runs in a child process of its own, with a copy of
// libHalvo.so and the chosen libraries in a private folder.
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Halvo/tests/CnxLibrary.h"
#include "simulators/SimBt/SimBtControl.h"
#include "simulators/SimUsbVci/SimUsbVci.h"
#include "testsupport/TestEnv.h"

using namespace halvotest;
namespace fs = std::filesystem;

namespace {

// Layout: file name in the folder -> the built library copied there.
using Layout = std::map<std::string, std::string>;

// The SimBt_ control functions are looked up in libPemberl32.so, so a test that steers or counts
// the simulated adapter has to run over this pair.
const Layout firstPair = {{"libWBTAPI.so", SIMBT_WBTAPI}, {"libPemberl32.so", SIMBT_PEMBERL32}};
const Layout secondPair = {{"libTOSBTAPI.so", SIMBT_TOSBTAPI}, {"libPemtos4.so", SIMBT_PEMTOS4}};

// Takes the left layout by value and adds to the copy. Where both name the same file the left one
// wins, because insert leaves an existing key alone.
Layout operator+(Layout a, const Layout& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The first name carries vendor 07 9B, product 00 28 and serial AB CD EF, as the search test
// checks; the second has four characters and gives a vendor alone. The last line makes the first
// address one the adapter already knows.
const char* const Scenario =
    "device 001122334455 001f00 079B0028ABCDEF01\n"
    "device 665544332211 000000 079B\n"
    "known 001122334455\n";

// What a test body gets inside the child process: the private folder and the module loaded from
// it.
struct Child {
    fs::path folder;
    Cnx* cnx = nullptr;
    bool loaded(const char* file) const {
        // RTLD_NOLOAD answers whether the module has loaded the file without loading it here. A
        // hit still adds a reference, which is given back at once.
        void* h = ::dlopen((folder / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) ::dlclose(h);
        return h != nullptr;
    }
    template <typename F>
    F control(const char* name) const {
        // Must find the very copy that the module loaded, since the control functions act on that
        // copy's state. The result is null before CNX_Init has loaded the stack, so tests fetch
        // their functions after init. The reference is kept, so the function pointer stays valid.
        void* h = ::dlopen((folder / "libPemberl32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        return h ? reinterpret_cast<F>(::dlsym(h, name)) : nullptr;
    }
};

// Runs body in a child process over the layout; the test fails when the child's checks did.
void inLayout(const Layout& layout, const std::function<void(Child&)>& body, const char* scenario = Scenario) {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which afterwards holds
    // the real folder name.
    std::string pattern = (fs::temp_directory_path() / "halvobtXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    fs::create_directory(folder / "usb");
    fs::copy_file(HALVO_LIBRARY, folder / "libHalvo.so");
    for (const auto& [name, source] : layout) fs::copy_file(source, folder / name);
    std::ofstream(folder / "scenario") << scenario;
    // Built from the parent's process id before the fork, so the child uses the same name that the
    // parent unlinks below.
    const std::string mutexName = "halvoBt" + std::to_string(::getpid());
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VORM_USB_SIM_DIR", (folder / "usb").c_str(), 1);
        ::setenv("HALVO_BT_SIM_SCENARIO", (folder / "scenario").c_str(), 1);
        ::setenv("HALVO_MUTEX_NAME", mutexName.c_str(), 1);
        // Loaded only after the variables are set, so the module and its simulators cannot start
        // with other values.
        Cnx cnx((folder / "libHalvo.so").c_str());
        Child child{folder, &cnx};
        body(child);
        // _exit runs no exit handlers and flushes no streams, so the output of failed checks is
        // pushed out by hand first. A failed ASSERT in the body merely returns from it and still
        // ends up here.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // If waitpid fails, -1 stays in place. Its low seven bits are all set, so WIFEXITED is false
    // and the test fails.
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal did not exit normally, so a crash fails the test just as a failed
    // check does. The tests that expect no crash depend on this.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child checks failed, status " << status;
    ::shm_unlink(("/" + mutexName + "." + std::to_string(::getuid())).c_str());
    fs::remove_all(folder);
}

// Runs a full search with an empty filter and a timeout of 10. The descriptors are copied out
// before the list is freed, so the result stays usable afterwards; without a list it is empty.
std::vector<CnxDeviceDesc> enumerate(Cnx& cnx) {
    CnxDeviceFilter filter{};
    CnxDeviceList* list = nullptr;
    EXPECT_EQ(cnx.CNX_EnumDevice(&filter, 10, &list), 0u);
    std::vector<CnxDeviceDesc> out;
    if (list) out.assign(list->devices, list->devices + list->count);
    if (list) cnx.CNX_FreeDeviceList(list);
    return out;
}

// Registers firstClient, whose events the tests read back through Events::of(0).
uint32_t init(Cnx& cnx) {
    auto params = clientParams(&firstClient);
    params.link.btFlagA = 1;
    params.link.btValue = 2000;
    return cnx.CNX_Init(&params);
}

// Turns a raw byte field into a vector, which gtest can compare and print as a whole.
std::vector<uint8_t> bytes(const uint8_t* p, std::size_t n) { return std::vector<uint8_t>(p, p + n); }

// The module goes on to the next pair when one is incomplete, and runs with USB alone when no pair
// is usable.
TEST(HalvoBluetooth, TheFirstInstalledStackWithItsAdapterIsUsed) {
    inLayout(firstPair + secondPair, [](Child& c) {
        ASSERT_EQ(init(*c.cnx), 0u);
        EXPECT_TRUE(c.loaded("libPemberl32.so"));
        // With the first pair usable, the second is not even loaded.
        EXPECT_FALSE(c.loaded("libTOSBTAPI.so"));
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
    // The first pair lacks libPemberl32.so here, so the choice falls on the second, which finds
    // both scenario devices.
    inLayout(Layout{{"libWBTAPI.so", SIMBT_WBTAPI}} + secondPair, [](Child& c) {
        ASSERT_EQ(init(*c.cnx), 0u);
        EXPECT_TRUE(c.loaded("libPemtos4.so"));
        EXPECT_EQ(enumerate(*c.cnx).size(), 2u);
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
    inLayout({}, [](Child& c) {
        EXPECT_EQ(init(*c.cnx), 0u);  // USB alone
        EXPECT_TRUE(enumerate(*c.cnx).empty());
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
    // Both files of the pair are there, yet the module falls back to USB: the one device found is
    // the plugged VCI, and it can be attached and used as usual.
    inLayout({{"libWBTAPI.so", SIMBT_WBTAPI}, {"libPemberl32.so", SIMBT_NOOPEN}}, [](Child& c) {
        // Works in the folder that VORM_USB_SIM_DIR names, and is plugged in before init so that
        // the listing at start already finds it.
        vorm::platform::SimUsbVci vci((c.folder / "usb").string());
        ASSERT_TRUE(vci.plug());
        EXPECT_EQ(init(*c.cnx), 0u);  // USB alone
        const auto found = enumerate(*c.cnx);
        ASSERT_EQ(found.size(), 1u);
        CnxLinkParams params{};
        CnxDeviceDesc* handle = nullptr;
        ASSERT_EQ(c.cnx->CNX_AttachDevice(&found[0], 1, &params, &handle), 0u);
        const uint8_t out[2] = {5, 6};
        uint8_t in[2] = {};
        uint32_t n = 0;
        ASSERT_EQ(c.cnx->CNX_SendData(handle, out, 2, &n), 0u);
        ASSERT_EQ(c.cnx->CNX_ReceiveData(handle, in, 2, &n, 1000), 0u);
        // The simulated VCI echoes what it is sent. A read gives exactly the size asked for or
        // nothing, so comparing n bytes also checks the count.
        EXPECT_EQ(bytes(in, n), bytes(out, 2));
        EXPECT_EQ(c.cnx->CNX_DetachDevice(handle), 0u);
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
    // With this library the module starts normally, and the failure shows only in the result of
    // CNX_End.
    inLayout({{"libWBTAPI.so", SIMBT_WBTAPI}, {"libPemberl32.so", SIMBT_NOCLOSE}}, [](Child& c) {
        EXPECT_EQ(init(*c.cnx), 0u);
        EXPECT_EQ(c.cnx->CNX_End(), 10u);
    });
}

// One long session in which each step builds on the state left by the one before: search, attach,
// transfers, forced errors, a drop, a new attach, and a detach that fails.
TEST(HalvoBluetooth, SearchAttachTransfersAndADroppedConnection) {
    inLayout(firstPair, [](Child& c) {
        Cnx& cnx = *c.cnx;
        ASSERT_EQ(init(cnx), 0u);
        auto stats = c.control<SimBtStatsFn>("SimBt_Stats");
        auto setStatus = c.control<SimBtSetNextStatusFn>("SimBt_SetNextStatus");
        auto drop = c.control<SimBtDisconnectFn>("SimBt_Disconnect");
        // Checked before use, because a missing control function would otherwise be called through
        // a null pointer.
        ASSERT_TRUE(stats && setStatus && drop);

        auto found = enumerate(cnx);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(bytes(found[0].id, 6), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(bytes(found[0].vendorId, 4), (std::vector<uint8_t>{0, 0, 0x07, 0x9B}));
        EXPECT_EQ(bytes(found[0].productId, 4), (std::vector<uint8_t>{0, 0, 0, 0x28}));
        EXPECT_EQ(bytes(found[0].serialNumber, 6), (std::vector<uint8_t>{0, 0, 0, 0xAB, 0xCD, 0xEF}));
        EXPECT_EQ(found[0].linkType, 2);
        // The second device's name ends after the vendor, so product and serial stay zero.
        EXPECT_EQ(bytes(found[1].productId, 4), std::vector<uint8_t>(4, 0));
        EXPECT_EQ(bytes(found[1].serialNumber, 6), std::vector<uint8_t>(6, 0));
        EXPECT_EQ(stats().inquiries, 1);
        // The timeout given to CNX_EnumDevice reaches the adapter unchanged.
        EXPECT_EQ(stats().lastTimeout, 10);
        enumerate(cnx);  // within two seconds, after a search that found devices: no new search
        EXPECT_EQ(stats().inquiries, 1);

        // A previous list the adapter knows needs no inquiry.
        CnxDeviceFilter filter{};
        CnxDeviceList* list = nullptr;
        uint8_t vendor[4] = {0, 0, 0x07, 0x9B}, product[4] = {0, 0, 0, 0x28};
        // list is null here, so no previous list is given and the result kept from the search
        // above is reused.
        ASSERT_EQ(cnx.CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 1u);  // the 4-character name gives no product id
        // Now list goes in as the previous list. Its one device is on the scenario's known line,
        // so the known search count rises to 1 while the inquiries stay at 1.
        ASSERT_EQ(cnx.CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 1u);
        EXPECT_EQ(stats().knownSearches, 1);
        EXPECT_EQ(stats().inquiries, 1);
        EXPECT_EQ(cnx.CNX_FreeDeviceList(list), 0u);

        CnxLinkParams params{};
        params.btFlagA = 1;
        params.btValue = 2000;
        CnxDeviceDesc* handle = nullptr;
        ASSERT_EQ(cnx.CNX_AttachDevice(&found[0], 2, &params, &handle), 0u);
        // Shows that btFlagA from the link parameters arrives at the stack.
        EXPECT_EQ(stats().lastLinkPart[0], 1);
        CnxDeviceDesc* refused = nullptr;
        // An attached device is refused with 8 in the same mode and with 7 in USB mode. A separate
        // pointer takes the results, so the live handle is kept.
        EXPECT_EQ(cnx.CNX_AttachDevice(&found[0], 2, &params, &refused), 8u);
        EXPECT_EQ(cnx.CNX_AttachDevice(&found[0], 1, &params, &refused), 7u);
        const uint8_t out[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        uint8_t in[10] = {};
        uint32_t n = 0;
        CnxStatistics st{};
        // The speed is read before each send, so the last pass still expects -1 after three sends;
        // only after the fourth does it become positive.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(cnx.CNX_GetStatistics(handle, &st), 0u);
            EXPECT_EQ(st.Speed, -1.0) << i;
            ASSERT_EQ(cnx.CNX_SendData(handle, out, 10, &n), 0u);
        }
        ASSERT_EQ(cnx.CNX_GetStatistics(handle, &st), 0u);
        EXPECT_GT(st.Speed, 0.0);
        EXPECT_EQ(st.Rssi, -42);
        EXPECT_EQ(st.FramesSent, 4u);
        // Forty bytes were sent and are echoed; this read takes the first ten and leaves the rest
        // queued.
        ASSERT_EQ(cnx.CNX_ReceiveData(handle, in, 10, &n, 1000), 0u);
        EXPECT_EQ(bytes(in, n), bytes(out, 10));

        // The status applies to the next stack call, so it is set anew for each send. For example,
        // status 8 comes out as code 9, the disconnected transfer.
        for (auto [status, code] : {std::pair{8, 9u}, {5, 6u}, {3, 10u}}) {
            setStatus(status);
            EXPECT_EQ(cnx.CNX_SendData(handle, out, 1, &n), code) << status;
        }

        drop(found[0].id);
        // 0x55 is the last byte of the first device's address and 2 is CNX_EVENT_GONE.
        ASSERT_TRUE(Events::of(0).waitFor(0x55, 2));
        for (const auto& e : Events::of(0).snapshot()) {
            if (e.event == 2) {
                // The drop was made on this thread, but the client has to hear of it on another
                // one.
                EXPECT_NE(e.thread, std::this_thread::get_id());
            }
        }
        // After the drop the handle answers 6 to transfers and statistics until the device is
        // attached again.
        EXPECT_EQ(cnx.CNX_SendData(handle, out, 1, &n), 6u);
        EXPECT_EQ(cnx.CNX_ReceiveData(handle, in, 1, &n, 10), 6u);
        EXPECT_EQ(cnx.CNX_GetStatistics(handle, &st), 6u);
        ASSERT_EQ(cnx.CNX_AttachDevice(&found[0], 2, &params, &handle), 0u);
        EXPECT_EQ(cnx.CNX_SendData(handle, out, 1, &n), 0u);

        // A failed detach leaves the device out of the list; attaching again makes a new one.
        setStatus(9);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
        // 9 is no link state, so the 0 expected below must have been written by the call.
        uint32_t state = 9;
        EXPECT_EQ(cnx.CNX_GetLinkState(handle, 2, &state), 0u);
        EXPECT_EQ(state, 0u);
        ASSERT_EQ(cnx.CNX_AttachDevice(&found[0], 2, &params, &handle), 0u);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        // The first detach took the device out of the list, so a second one with the same handle
        // fails.
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
        EXPECT_EQ(cnx.CNX_End(), 0u);
    });
}

TEST(HalvoBluetooth, SearchReuseAndUsbFirst) {
    // A search that found nothing is not reused.
    inLayout(
        firstPair,
        [](Child& c) {
            ASSERT_EQ(init(*c.cnx), 0u);
            enumerate(*c.cnx);
            enumerate(*c.cnx);
            // Two empty searches in a row cost two inquiries, where a search with results would
            // have been reused.
            EXPECT_EQ(c.control<SimBtStatsFn>("SimBt_Stats")().inquiries, 2);
            EXPECT_EQ(c.cnx->CNX_End(), 0u);
        },
        "");
    // A previous list with a VCI the adapter does not know makes it inquire.
    inLayout(
        firstPair,
        [](Child& c) {
            ASSERT_EQ(init(*c.cnx), 0u);
            CnxDeviceFilter filter{};
            CnxDeviceList* list = nullptr;
            uint8_t vendor[4] = {0, 0, 0x07, 0x9B}, product[4] = {0, 0, 0, 0x28};
            ASSERT_EQ(c.cnx->CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);
            // The scenario has no known line, so handing in the first list leads to a second full
            // inquiry and not to a known search.
            ASSERT_EQ(c.cnx->CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);
            EXPECT_EQ(c.control<SimBtStatsFn>("SimBt_Stats")().inquiries, 2);
            EXPECT_EQ(c.control<SimBtStatsFn>("SimBt_Stats")().knownSearches, 0);
            c.cnx->CNX_FreeDeviceList(list);
            EXPECT_EQ(c.cnx->CNX_End(), 0u);
        },
        "device 001122334455 001f00 079B0028ABCDEF01\n");
    // With a USB VCI present the enumeration does not search.
    inLayout(firstPair, [](Child& c) {
        vorm::platform::SimUsbVci vci((c.folder / "usb").string());
        ASSERT_TRUE(vci.plug());
        ASSERT_EQ(init(*c.cnx), 0u);
        // The single result is the USB VCI; the two Bluetooth devices of the scenario are not
        // looked for.
        EXPECT_EQ(enumerate(*c.cnx).size(), 1u);
        EXPECT_EQ(c.control<SimBtStatsFn>("SimBt_Stats")().inquiries, 0);
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
}

TEST(HalvoBluetooth, ASearchThatFoundVcisIsReusedForUpToTwoSeconds) {
    inLayout(firstPair, [](Child& c) {
        using namespace std::chrono;
        ASSERT_EQ(init(*c.cnx), 0u);
        // Fetches the counter anew on each call, so the loop below sees the inquiries made so far.
        const auto inquiries = [&] { return c.control<SimBtStatsFn>("SimBt_Stats")().inquiries; };
        const auto firstBegan = steady_clock::now();
        ASSERT_EQ(enumerate(*c.cnx).size(), 2u);
        ASSERT_EQ(inquiries(), 1);
        // The result ages: a later enumeration searches again, and only one that ended more than a
        // second after the first began can have.
        const auto deadline = firstBegan + seconds(10);
        auto ended = steady_clock::now();
        // Enumerates until the adapter is asked again. The deadline of ten seconds turns a result
        // that never ages into a failure instead of an endless loop.
        while (inquiries() == 1 && ended < deadline) {
            EXPECT_EQ(enumerate(*c.cnx).size(), 2u);
            ended = steady_clock::now();
        }
        EXPECT_EQ(inquiries(), 2);
        // The span runs from before the first search to after the last one, so a result thrown
        // away too early shows up as a span of a second or less.
        EXPECT_GT(ended - firstBegan, seconds(1));
        EXPECT_EQ(c.cnx->CNX_End(), 0u);
    });
}

TEST(HalvoBluetooth, MisbehavingAdaptersCrashNothing) {
    // Entries missing behind their count; a name that fills its field without a terminator.
    inLayout(
        firstPair,
        [](Child& c) {
            ASSERT_EQ(init(*c.cnx), 0u);
            // The adapter reports a count with no entries behind it, and the module must give an
            // empty result and not follow them.
            EXPECT_TRUE(enumerate(*c.cnx).empty());
            EXPECT_EQ(c.cnx->CNX_End(), 0u);
        },
        "null_list\ndevice 001122334455 001f00 079B0028ABCDEF01\n");
    // 14 characters of real data and 200 of filling, far more than the 127 characters that fit
    // before the terminator in CnxDeviceDesc.
    const std::string longName = "device 001122334455 001f00 079B0028ABCDEF" + std::string(200, 'x') + "\n";
    inLayout(
        firstPair,
        [](Child& c) {
            ASSERT_EQ(init(*c.cnx), 0u);
            const auto found = enumerate(*c.cnx);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].name[127], 0);
            // The fields at the front of the name are still read correctly although the name is
            // cut.
            EXPECT_EQ(found[0].serialNumber[5], 0xEF);
            EXPECT_EQ(c.cnx->CNX_End(), 0u);
        },
        longName.c_str());
    // CNX_StopEnum racing a long search ends it; a drop during the search is reported.
    inLayout(
        firstPair,
        [](Child& c) {
            ASSERT_EQ(init(*c.cnx), 0u);
            const auto start = std::chrono::steady_clock::now();
            // The enumeration blocks until the search ends, so it needs a thread of its own for
            // CNX_StopEnum to be called meanwhile.
            std::thread search([&] { enumerate(*c.cnx); });
            const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
            c.control<SimBtDisconnectFn>("SimBt_Disconnect")(address);
            while (c.control<SimBtStatsFn>("SimBt_Stats")().inquiries == 0) std::this_thread::yield();
            // Called only once the inquiry counter has moved, so the stop meets a running search
            // and not one still to begin.
            EXPECT_EQ(c.cnx->CNX_StopEnum(), 0u);
            search.join();
            // The scenario makes an inquiry last 60 seconds, so finishing in under 50 proves that
            // the stop cut it short.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
            EXPECT_EQ(c.cnx->CNX_End(), 0u);
        },
        "inquiry_ms 60000\ndevice 001122334455 001f00 079B0028ABCDEF01\n");
}

// Waits until the adapter's disconnect callbacks have returned count times.
bool disconnectsReported(const Child& c, int count) {
    const auto stats = c.control<SimBtStatsFn>("SimBt_Stats");
    // The counter runs on from the loading of the library, so a test waiting for its second drop
    // asks for 2.
    return vormtest::waitFor([&] { return stats().disconnectsReported >= count; });
}

// Initialises the module, finds the scenario's two devices and attaches the first with mode 2.
struct FirstAttached {
    std::vector<CnxDeviceDesc> found;
    CnxDeviceDesc* handle = nullptr;
};
// Uses EXPECT throughout, because ASSERT cannot leave a function that returns a value. Callers
// therefore check HasFailure before they use the handle, which stays null when the attach failed.
FirstAttached attachTheFirstOfTwo(Cnx& cnx) {
    FirstAttached a;
    EXPECT_EQ(init(cnx), 0u);
    a.found = enumerate(cnx);
    EXPECT_EQ(a.found.size(), 2u);
    CnxLinkParams params{};
    if (!a.found.empty()) {
        EXPECT_EQ(cnx.CNX_AttachDevice(&a.found[0], 2, &params, &a.handle), 0u);
    }
    return a;
}

TEST(HalvoBluetooth, AnAttachedVciFoundAgainAppearsOnce) {
    inLayout(firstPair, [](Child& c) {
        Cnx& cnx = *c.cnx;
        const auto [found, handle] = attachTheFirstOfTwo(cnx);
        ASSERT_FALSE(::testing::Test::HasFailure());
        auto stats = c.control<SimBtStatsFn>("SimBt_Stats");

        // Counts the entries with the attached device's serial number: exactly one may appear,
        // with the handle's id and marked reserved and connected. Matching by serial catches a
        // second entry under another id as well.
        const auto expectOnceAsAttached = [&](const CnxDeviceList* list, std::size_t size) {
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->count, size);
            int seen = 0;
            for (uint32_t i = 0; i < list->count; ++i) {
                const CnxDeviceDesc& d = list->devices[i];
                if (bytes(d.serialNumber, 6) != bytes(found[0].serialNumber, 6)) continue;
                ++seen;
                EXPECT_EQ(bytes(d.id, 6), bytes(handle->id, 6));
                EXPECT_EQ(d.reserved, 1);
                EXPECT_EQ(d.connected, 1);
                EXPECT_EQ(d.linkType, 2);
            }
            EXPECT_EQ(seen, 1);
        };
        // A search of the other mode (with a previous list) runs at once and merges the device.
        CnxDeviceFilter filter{};
        CnxDeviceList* list = nullptr;
        uint8_t vendor[4] = {0, 0, 0x07, 0x9B}, product[4] = {0, 0, 0, 0x28};
        ASSERT_EQ(cnx.CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);  // the kept result
        ASSERT_EQ(cnx.CNX_EnumFilteredDevice2(&filter, vendor, product, 5, &list), 0u);
        EXPECT_EQ(stats().knownSearches, 1);
        expectOnceAsAttached(list, 1);
        EXPECT_EQ(cnx.CNX_FreeDeviceList(list), 0u);
        // And so does a new full search.
        list = nullptr;
        // With list null again this is a full search, the second inquiry after the one made by
        // attachTheFirstOfTwo, and it returns both devices.
        ASSERT_EQ(cnx.CNX_EnumDevice(&filter, 5, &list), 0u);
        EXPECT_EQ(stats().inquiries, 2);
        expectOnceAsAttached(list, 2);
        EXPECT_EQ(cnx.CNX_FreeDeviceList(list), 0u);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        EXPECT_EQ(cnx.CNX_End(), 0u);
    });
}

// The adapter's disconnect sets the process-wide flag; the manager clears it when the disconnect
// matches a connected device. While it is set, every failed transfer reports a dropped link.
TEST(HalvoBluetooth, WithTheDisconnectFlagSetEveryFailedTransferGives9) {
    inLayout(firstPair, [](Child& c) {
        Cnx& cnx = *c.cnx;
        auto [found, handle] = attachTheFirstOfTwo(cnx);
        ASSERT_FALSE(::testing::Test::HasFailure());
        auto setStatus = c.control<SimBtSetNextStatusFn>("SimBt_SetNextStatus");
        auto drop = c.control<SimBtDisconnectFn>("SimBt_Disconnect");
        const uint8_t out[1] = {1};
        uint8_t in[1] = {};
        uint32_t n = 0;
        // Pairs of stack status and expected CNX code while the flag is clear; 3 and 1 both end as
        // the general failure 10.
        const std::vector<std::pair<int, uint32_t>> clearFlag = {{8, 9u}, {5, 6u}, {3, 10u}, {1, 10u}};
        // Sets the status before the send and again before the receive, because one setting covers
        // one call. The handle is captured by reference, so the same helper works after the device
        // is attached anew.
        const auto expectSends = [&](const std::vector<std::pair<int, uint32_t>>& cases) {
            for (auto [status, code] : cases) {
                setStatus(status);
                EXPECT_EQ(cnx.CNX_SendData(handle, out, 1, &n), code) << "send, status " << status;
                setStatus(status);
                EXPECT_EQ(cnx.CNX_ReceiveData(handle, in, 1, &n, 10), code) << "receive, status " << status;
            }
        };
        expectSends(clearFlag);

        // A disconnect of a device that is not connected leaves the flag set.
        drop(found[1].id);
        // Waits until the callback has returned; otherwise the transfers below could run before
        // the flag is set.
        ASSERT_TRUE(disconnectsReported(c, 1));
        // The same four statuses as before, now all reported as 9. Status 5, for instance, changes
        // from 6 to 9.
        expectSends({{8, 9u}, {5, 9u}, {3, 9u}, {1, 9u}});
        ASSERT_EQ(cnx.CNX_SendData(handle, out, 1, &n), 0u);  // the link itself still works
        ASSERT_EQ(cnx.CNX_ReceiveData(handle, in, 1, &n, 1000), 0u);
        EXPECT_EQ(n, 1u);

        // The disconnect of the connected device clears it.
        drop(found[0].id);
        ASSERT_TRUE(disconnectsReported(c, 2));
        // 6 and not 9: the device itself is disconnected, so no transfer gets as far as the flag.
        EXPECT_EQ(cnx.CNX_SendData(handle, out, 1, &n), 6u);
        CnxLinkParams params{};
        ASSERT_EQ(cnx.CNX_AttachDevice(&found[0], 2, &params, &handle), 0u);
        // The original codes are back, which shows that the flag was cleared and not left set
        // through the new attach.
        expectSends(clearFlag);
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        EXPECT_EQ(cnx.CNX_End(), 0u);
    });
}

// Initialises the module and finds the scenario's one device.
CnxDeviceDesc theOneDevice(Cnx& cnx) {
    EXPECT_EQ(init(cnx), 0u);
    const auto found = enumerate(cnx);
    EXPECT_EQ(found.size(), 1u);
    // Without a device the zeroed descriptor stands in, and the failed checks above stop the
    // caller.
    return found.empty() ? CnxDeviceDesc{} : found[0];
}

TEST(HalvoBluetooth, AScriptedDeviceAnswersItsRequestsOnly) {
    inLayout(
        firstPair,
        [](Child& c) {
            Cnx& cnx = *c.cnx;
            const CnxDeviceDesc device = theOneDevice(cnx);
            ASSERT_FALSE(::testing::Test::HasFailure());
            CnxLinkParams params{};
            CnxDeviceDesc* handle = nullptr;
            ASSERT_EQ(cnx.CNX_AttachDevice(&device, 2, &params, &handle), 0u);
            // The scenario's script line answers 22 F1 90 with the five bytes 62 F1 90 41 42; the
            // other request has no line there.
            const uint8_t request[3] = {0x22, 0xF1, 0x90}, other[2] = {0x10, 0x01};
            uint8_t in[8] = {};
            uint32_t n = 0;
            ASSERT_EQ(cnx.CNX_SendData(handle, request, 3, &n), 0u);
            ASSERT_EQ(cnx.CNX_ReceiveData(handle, in, 5, &n, 1000), 0u);
            EXPECT_EQ(bytes(in, n), (std::vector<uint8_t>{0x62, 0xF1, 0x90, 0x41, 0x42}));
            ASSERT_EQ(cnx.CNX_SendData(handle, other, 2, &n), 0u);  // not in the script: no answer, no echo
            // Set to a wrong count first, so the 0 checked below must come from the call. The
            // return code is left unchecked, since only the absence of bytes matters here.
            n = 7;
            cnx.CNX_ReceiveData(handle, in, 2, &n, 50);
            EXPECT_EQ(n, 0u);
            ASSERT_EQ(cnx.CNX_SendData(handle, request, 3, &n), 0u);  // a script answers every time
            ASSERT_EQ(cnx.CNX_ReceiveData(handle, in, 5, &n, 1000), 0u);
            EXPECT_EQ(n, 5u);
            EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
            EXPECT_EQ(cnx.CNX_End(), 0u);
        },
        "device 001122334455 001f00 079B0028ABCDEF01\nscript 22F190 62F1904142\n");
}

// The adapter's reports are held back until the next attach has been made, as a busy adapter
// thread may deliver them: the failed attempt leaves nothing that ends the new link.
TEST(HalvoBluetooth, ADisconnectDuringAnAttachCrashesNothing) {
    inLayout(
        firstPair,
        [](Child& c) {
            Cnx& cnx = *c.cnx;
            const CnxDeviceDesc device = theOneDevice(cnx);
            ASSERT_FALSE(::testing::Test::HasFailure());
            auto stats = c.control<SimBtStatsFn>("SimBt_Stats");
            auto holdReports = c.control<SimBtHoldReportsFn>("SimBt_HoldReports");
            auto drop = c.control<SimBtDisconnectFn>("SimBt_Disconnect");
            ASSERT_TRUE(holdReports && drop);
            // From here on the adapter keeps its disconnect reports back until they are released
            // further down.
            holdReports(1);
            CnxLinkParams params{};
            CnxDeviceDesc* handle = nullptr;
            // 99 is no CnxStatus, so a result that was not written cannot pass for success by
            // accident.
            uint32_t attached = 99;
            // The scenario stretches a connection to 30 seconds, so the attach runs on its own
            // thread while this one drops the device in the middle of it.
            std::thread attach([&] { attached = cnx.CNX_AttachDevice(&device, 2, &params, &handle); });
            while (stats().connects == 0) std::this_thread::yield();
            drop(device.id);  // while the connection is made
            // attached and handle are written by the other thread and may be read only after the
            // join.
            attach.join();
            EXPECT_NE(attached, 0u);  // the connection failed
            uint32_t state = 9;
            EXPECT_EQ(cnx.CNX_GetLinkState(&device, 2, &state), 0u);
            EXPECT_NE(state, uint32_t{E_LINK_STATE_CONNECTED});
            // The device is usable again afterwards, also once every report held back has come:
            // those come in order, so the report of a device never connected, dropped last, is the
            // last to come.
            ASSERT_EQ(cnx.CNX_AttachDevice(&device, 2, &params, &handle), 0u);
            const uint8_t unknown[6] = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
            drop(unknown);
            holdReports(0);
            ASSERT_TRUE(disconnectsReported(c, 1));
            EXPECT_EQ(cnx.CNX_GetLinkState(&device, 2, &state), 0u);
            // The late reports belong to the failed attempt, so the second link must still be
            // connected once they have been delivered.
            EXPECT_EQ(state, uint32_t{E_LINK_STATE_CONNECTED});
            const uint8_t out[2] = {7, 8};
            uint8_t in[2] = {};
            uint32_t n = 0;
            ASSERT_EQ(cnx.CNX_SendData(handle, out, 2, &n), 0u);
            ASSERT_EQ(cnx.CNX_ReceiveData(handle, in, 2, &n, 1000), 0u);
            EXPECT_EQ(bytes(in, n), bytes(out, 2));
            EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
            EXPECT_EQ(cnx.CNX_End(), 0u);
        },
        "device 001122334455 001f00 079B0028ABCDEF01\nconnect_ms 30000\n");
}

// A client whose callback, for the removal of a USB VCI, drops a Bluetooth connection and stays
// until the manager shows it: the drop is taken into the list while the callback still runs.
struct SlowUsbRemoval {
    // Filled by the test before the unplug and used by the callback on the manager's thread. A
    // null btHandle keeps the callback from doing more than recording.
    Cnx* cnx = nullptr;
    SimBtDisconnectFn drop = nullptr;
    CnxDeviceDesc* btHandle = nullptr;
    bool dropSeen = false;
    int refusedCalls = 0;  // link-state queries that gave another code than 0
};
// Global because the client callback has no argument through which a test could pass its own data.
SlowUsbRemoval slowUsbRemoval;

void slowUsbClient(const CnxDeviceDesc* d, uint32_t event, uint32_t linkType) {
    Events::of(0).add(d, event, linkType);
    SlowUsbRemoval& s = slowUsbRemoval;
    // Only the removal of the USB VCI is slow; the arrival, and the removal of the Bluetooth
    // device caused below, return at once.
    if (event != CNX_EVENT_GONE || linkType != CNX_LINK_USB || !s.btHandle) return;
    s.drop(s.btHandle->id);
    // Bounds the wait, so a manager that cannot take the drop during the callback makes the test
    // fail and not hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s.dropSeen && std::chrono::steady_clock::now() < deadline) {
        uint32_t state = 0;
        // state starts at 0 on every pass, so a refused query cannot count as having seen the
        // drop.
        if (s.cnx->CNX_GetLinkState(s.btHandle, 2, &state) != 0) ++s.refusedCalls;
        s.dropSeen = state == E_LINK_STATE_DISCONNECTED;
        std::this_thread::yield();
    }
}

TEST(HalvoBluetooth, ADropDuringASlowUsbCallbackIsTakenAtOnceAndTheUsbVciStillLeaves) {
    inLayout(firstPair, [](Child& c) {
        Cnx& cnx = *c.cnx;
        vorm::platform::SimUsbVci usb((c.folder / "usb").string());
        ASSERT_TRUE(usb.plug());
        auto params = clientParams(&slowUsbClient);
        params.link.btFlagA = 1;
        params.link.btValue = 2000;
        ASSERT_EQ(cnx.CNX_Init(&params), 0u);
        CnxDeviceDesc bt{};
        const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        // The address alone is enough to attach. No search is made for it, since a present USB VCI
        // keeps the enumeration from searching Bluetooth.
        std::memcpy(bt.id, address, 6);
        CnxLinkParams link{};
        CnxDeviceDesc* handle = nullptr;
        ASSERT_EQ(cnx.CNX_AttachDevice(&bt, 2, &link, &handle), 0u);
        // Has to be complete before the unplug, which sets off the callback that reads it. The
        // members not named take their defaults.
        slowUsbRemoval = {&cnx, c.control<SimBtDisconnectFn>("SimBt_Disconnect"), handle};
        ASSERT_NE(slowUsbRemoval.drop, nullptr);

        usb.unplug();
        // 1 is the slot of the USB VCI and 0x55 the end of the Bluetooth address, so both removals
        // must reach the client.
        ASSERT_TRUE(Events::of(0).waitFor(1, CNX_EVENT_GONE));
        ASSERT_TRUE(Events::of(0).waitFor(0x55, CNX_EVENT_GONE));
        EXPECT_TRUE(slowUsbRemoval.dropSeen);
        EXPECT_EQ(slowUsbRemoval.refusedCalls, 0);
        // The unplugged, unreserved USB VCI leaves the list once its callbacks are done.
        CnxDeviceDesc vci{};
        // The first VCI seen gets slot 1, and that last id byte is enough to ask for its link
        // state.
        vci.id[5] = 1;
        // Starts as something other than ABSENT so that the loop asks at least once.
        uint32_t state = E_LINK_STATE_DISCONNECTED;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (state != E_LINK_STATE_ABSENT && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(cnx.CNX_GetLinkState(&vci, 1, &state), 0u);
            std::this_thread::yield();
        }
        EXPECT_EQ(state, uint32_t{E_LINK_STATE_ABSENT});
        // Clears btHandle, so a later USB event cannot make the callback use a handle that is
        // about to be detached.
        slowUsbRemoval = {};
        // The dropped device was still reserved, so detaching it succeeds, unlike a device already
        // out of the list.
        EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        EXPECT_EQ(cnx.CNX_End(), 0u);
    });
}

}  // namespace
