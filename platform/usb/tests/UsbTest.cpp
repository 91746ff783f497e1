/*
 * Tests the path helpers, the choice of back end and, over real Unix sockets in a temporary
 * folder, the simulated back end. The SimUsb fixture points VORM_USB_SIM_DIR at that folder before
 * each test body runs, because usbBackend reads the variable when it is called. Tests play the
 * device themselves: listenAs binds a socket under an interface path, and the test accepts,
 * answers or closes the connection. The last test also runs against the machine's own udev.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/usb/SimUsbFolder.h"
#include "platform/usb/Usb.h"
#include "testsupport/TestEnv.h"

using namespace std::chrono_literals;
using namespace vorm::platform;

namespace {

const std::string Guid = "{E5BC9C9F-F809-4CFB-B1A7-B9CB6913BA16}";
// The vendor and product ids matter to the udev back end only; the simulated one matches by GUID
// alone. Guid is declared first because this initializer copies it.
const UsbInterfaceClass Class{Guid, {{0x0CA0, 0x2000}}};

// A simulated interface: a listening socket bound through the folder's descriptor.
UniqueFd listenAs(const std::filesystem::path& devices, const std::string& name) {
    // The address goes through this descriptor, so the folder has to stay open until bind returns.
    UniqueFd folder = openFolder(devices);
    const auto address = socketAddressIn(folder.get(), name);
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!address || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(socket.get(), 4) != 0)
        return UniqueFd();
    // The caller keeps this open for as long as the device should accept connections. Closing it
    // does not remove the socket's name from the folder.
    return socket;
}

class SimUsb : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "devices");
        ::setenv("VORM_USB_SIM_DIR", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so a value left behind would make later tests
    // use a folder that is gone.
    void TearDown() override { ::unsetenv("VORM_USB_SIM_DIR"); }
    vormtest::TempDir dir;
};

}  // namespace

TEST(UsbPaths, ClassIsTheGuidAtTheEndOfThePath) {
    // Guid is in upper case and this path in lower case, so a match shows that case is ignored;
    // the next path differs only in its last digit.
    EXPECT_TRUE(pathHasClass("\\\\?\\usb#vid_0ca0&pid_2000#1#{e5bc9c9f-f809-4cfb-b1a7-b9cb6913ba16}", Guid));
    EXPECT_FALSE(pathHasClass("\\\\?\\usb#vid_0ca0&pid_2000#1#{e5bc9c9f-f809-4cfb-b1a7-b9cb6913ba17}", Guid));
    EXPECT_FALSE(pathHasClass("}", Guid));
    EXPECT_FALSE(pathHasClass("anything", ""));
    EXPECT_FALSE(isPlainName("a/b"));
    EXPECT_FALSE(isPlainName(".."));
    UniqueFd folder = openFolder("/");
    // With a one-digit descriptor the prefix /proc/self/fd/N/ takes 16 characters: 16 + 100 = 116
    // is over the limit of 107, while 16 + 80 = 96 fits.
    EXPECT_FALSE(socketAddressIn(folder.get(), std::string(100, 'x')));
    EXPECT_TRUE(socketAddressIn(folder.get(), std::string(80, 'x')));
}

TEST_F(SimUsb, ListsTheClassesSocketsAndExchangesMessages) {
    const std::string path = "\\\\?\\USB#VID_0CA0&PID_2000#SIM7#" + Guid;
    UniqueFd device = listenAs(dir / "devices", path);
    ASSERT_GE(device.get(), 0);
    UniqueFd other = listenAs(dir / "devices", "\\\\?\\USB#VID_1111&PID_2222#X#{00000000-0000-0000-0000-000000000000}");
    // This name ends with the right GUID but is no socket, and the socket above has another GUID.
    // Each would show up in the listing if one of the two checks were dropped.
    vormtest::writeFile(dir / "devices" / ("plain-file#" + Guid), "not a socket");

    const auto backend = usbBackend();
    EXPECT_EQ(backend->interfacePaths(Class), std::vector<std::string>{path});

    // The device side needs its own thread, because it blocks in accept4 and recv while the test
    // writes and reads.
    std::thread server([&] {
        UniqueFd peer(::accept4(device.get(), nullptr, nullptr, SOCK_CLOEXEC));
        uint8_t command[8];
        const ssize_t n = ::recv(peer.get(), command, sizeof command, 0);
        ASSERT_EQ(n, 2);
        std::array<uint8_t, 100> big{};
        big[0] = command[0];
        ::send(peer.get(), big.data(), big.size(), MSG_NOSIGNAL);  // longer than a reply may be
        ::send(peer.get(), big.data(), 0, MSG_NOSIGNAL);           // an empty reply
        ::recv(peer.get(), command, sizeof command, 0);            // until the channel closes
    });
    {
        auto channel = backend->open(path);
        ASSERT_TRUE(channel);
        const std::array<uint8_t, 2> command{0x83, 0x04};
        EXPECT_TRUE(channel->write(command));
        std::array<uint8_t, 128> reply{};
        // The device sends 100 bytes and the buffer holds 128, so the 64-byte limit decides:
        // min(100, 64, 128) = 64. The rest of that message is dropped and does not appear in the
        // next read.
        EXPECT_EQ(channel->read(reply, 5s), UsbMaxReply);
        EXPECT_EQ(reply[0], 0x83);
        // The server still holds its end open in its last recv, so 0 bytes without a hang-up count
        // as an empty reply and not as a failure.
        EXPECT_EQ(channel->read(reply, 5s), 0u);
        EXPECT_FALSE(channel->read(reply, 10ms));  // nothing more comes
    }
    // The channel closed at the end of the block above, which ends the server's last recv. A join
    // inside the block would wait forever.
    server.join();
    EXPECT_FALSE(backend->open("\\\\?\\USB#VID_0CA0&PID_2000#GONE#" + Guid));
    // The '/' makes this no plain name, so it is refused before any connect, although the folder
    // exists.
    EXPECT_FALSE(backend->open("../devices"));
}

TEST_F(SimUsb, ADeviceThatGoesAwayEndsTheRead) {
    const std::string path = "\\\\?\\USB#VID_0CA0&PID_2000#SIM8#" + Guid;
    UniqueFd device = listenAs(dir / "devices", path);
    // The back end is a temporary that ends with this statement; the channel goes on working
    // because it owns its socket. The connection succeeds before accept4 is called, since it waits
    // in the listen queue.
    auto channel = usbBackend()->open(path);
    ASSERT_TRUE(channel);
    UniqueFd peer(::accept4(device.get(), nullptr, nullptr, SOCK_CLOEXEC));
    peer.reset();
    std::array<uint8_t, 64> reply{};
    // With the peer closed, the 0 bytes come with a hang-up, so read returns nullopt without
    // waiting out the 5 seconds.
    EXPECT_FALSE(channel->read(reply, 5s));
}

TEST_F(SimUsb, WatchSeesInterfacesOfItsClassArriveAndLeave) {
    // Also when the devices folder is made only after the watch began.
    for (bool folderLater : {false, true}) {
        if (folderLater) std::filesystem::remove_all(dir / "devices");
        const auto backend = usbBackend();
        auto watch = backend->watch(Class);
        ASSERT_TRUE(watch);
        if (folderLater) {
            // The watch exists although its folder does not; next looks for the folder until the
            // time is up and then returns nullopt.
            EXPECT_FALSE(watch->next(10ms));
            std::filesystem::create_directories(dir / "devices");
        }
        const std::string path = "\\\\?\\USB#VID_0CA0&PID_2000#SIM9#" + Guid;
        // An interface of another class arrives first, so the event checked below also shows that
        // the watch passes over it.
        UniqueFd other =
            listenAs(dir / "devices", "\\\\?\\USB#VID_1111&PID_2222#X#{00000000-0000-0000-0000-000000000000}");
        UniqueFd device = listenAs(dir / "devices", path);
        // In the second round both sockets were made before this call finds the folder, so the
        // arrival comes from the watch's first listing and not from an inotify event.
        auto event = watch->next(20s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, UsbInterfaceEvent::Kind::Arrival);
        EXPECT_EQ(event->path, path);
        std::filesystem::remove(dir / "devices" / path);
        event = watch->next(20s);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, UsbInterfaceEvent::Kind::Removal);  // each arrival is reported once
        EXPECT_FALSE(watch->next(10ms));
    }
}

TEST(Usb, TheSimulationIsChosenOnlyByItsVariable) {
    ::unsetenv("VORM_USB_SIM_DIR");
    EXPECT_FALSE(usbSimulationFolder());
    // The udev back end: no device exchange is known for real hardware.
    const auto backend = usbBackend();
    const auto present = backend->interfacePaths(Class);
    ASSERT_TRUE(present);
    // The list may well be empty on a machine without such a device, so only the form of what is
    // there can be checked.
    for (const auto& path : *present) EXPECT_TRUE(pathHasClass(path, Guid)) << path;
    EXPECT_FALSE(backend->open("\\\\?\\usb#vid_0ca0&pid_2000#1#" + Guid));
    ::setenv("VORM_USB_SIM_DIR", "/nonexistent-vorm-folder", 1);
    // A folder that cannot be read gives nullopt, neither an empty list nor the devices that udev
    // knows.
    EXPECT_FALSE(usbBackend()->interfacePaths(Class));
    ::unsetenv("VORM_USB_SIM_DIR");
}
