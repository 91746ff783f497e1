// One open VCI's reading against a peer that floods it or hangs up, over a socket pair.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Halvo/DeviceNotificationQueue.h"
#include "Halvo/ReceiveQueue.h"
#include "Halvo/UsbDevice.h"

namespace {

using namespace std::chrono;

TEST(HalvoReceiveQueue, AFullQueueRefusesChunksUntilATakeMakesRoom) {
    halvo::CReceiveQueue queue(8);
    const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t out[8] = {};
    uint32_t received = 0;
    EXPECT_EQ(queue.WaitForRoom(), 8u);
    ASSERT_TRUE(queue.Push(data, 6));
    EXPECT_EQ(queue.WaitForRoom(), 2u);
    EXPECT_FALSE(queue.Push(data, 3));
    ASSERT_TRUE(queue.Push(data + 6, 2));
    std::thread taker([&] { queue.Take(out, 5, received, 60000); });
    EXPECT_EQ(queue.WaitForRoom(), 5u);  // waits for the take
    taker.join();
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(out[4], 4);
    ASSERT_TRUE(queue.Push(data, 5));
    std::thread closer([&] { queue.Close(); });
    EXPECT_EQ(queue.WaitForRoom(), 0u);  // woken by the close
    closer.join();
}

TEST(HalvoUsbDevice, AFloodingPeerIsHeldBackAndLosesNothing) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::fcntl(pair[1], F_SETFL, O_NONBLOCK), 0);
    vorm::platform::UniqueFd peer(pair[0]);
    halvo::CUSBDevice device(vorm::platform::UniqueFd(pair[1]), "usb#flood");

    // The peer offers eight times what the queue holds, byte i being i % 251.
    constexpr std::size_t Total = 8 * halvo::CReceiveQueue::DefaultCapacity;
    std::thread flooder([&] {
        std::vector<uint8_t> chunk(65536);
        for (std::size_t sent = 0; sent < Total;) {
            const std::size_t n = std::min(chunk.size(), Total - sent);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) % 251);
            const ssize_t written = ::send(peer.get(), chunk.data(), n, MSG_NOSIGNAL);
            if (written <= 0) return;
            sent += static_cast<std::size_t>(written);
        }
    });
    const auto deadline = steady_clock::now() + seconds(30);
    while (device.Queued() < halvo::CReceiveQueue::DefaultCapacity && steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(device.Queued(), halvo::CReceiveQueue::DefaultCapacity);

    std::vector<uint8_t> buffer(4000);
    std::size_t taken = 0, wrong = 0;
    while (taken < Total) {
        uint32_t received = 0;
        const uint32_t size = static_cast<uint32_t>(std::min(buffer.size(), Total - taken));
        device.Read(buffer.data(), size, received, 10000);
        ASSERT_EQ(received, size) << "after " << taken;
        for (uint32_t i = 0; i < size; ++i) wrong += buffer[i] != static_cast<uint8_t>((taken + i) % 251);
        taken += size;
        EXPECT_LE(device.Queued(), halvo::CReceiveQueue::DefaultCapacity);
    }
    flooder.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(device.Stop());
}

TEST(HalvoUsbDevice, APeerThatHangsUpIsReportedAsRemovedAfterItsBytes) {
    auto& notifications = halvo::CDeviceNotificationQueue::Instance();
    while (notifications.Take(milliseconds(0))) {
    }
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(::fcntl(pair[1], F_SETFL, O_NONBLOCK), 0);
    vorm::platform::UniqueFd peer(pair[0]);
    halvo::CUSBDevice device(vorm::platform::UniqueFd(pair[1]), "usb#hangup");
    const uint8_t last[3] = {7, 8, 9};
    ASSERT_EQ(::send(peer.get(), last, sizeof last, MSG_NOSIGNAL), 3);
    peer.reset();

    // Once, although nothing unplugged it.
    const auto record = notifications.Take(seconds(10));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, halvo::DeviceNotification::Removal);
    EXPECT_EQ(record->path, "usb#hangup");
    EXPECT_TRUE(record->streamEnded);
    EXPECT_EQ(record->stream, device.Serial());
    uint8_t got[3] = {};
    uint32_t received = 0;
    device.Read(got, 3, received, 10000);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(got[2], 9);
    EXPECT_TRUE(device.Stop());
    EXPECT_FALSE(notifications.Take(milliseconds(0)));
}

// Stops a device while a sender writes to it again and again, which would take the stream back
// before the waiting stop each time: the writes it admitted once the stop had begun (-1 on a
// failure of the setup).
int writesAdmittedOnceAStopBegun() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    vorm::platform::UniqueFd peer(pair[0]);
    if (::fcntl(pair[1], F_SETFL, O_NONBLOCK) != 0) return -1;
    halvo::CUSBDevice device(vorm::platform::UniqueFd(pair[1]), "usb#busy");
    std::atomic<bool> stopBegun{false};
    std::atomic<bool> stopped{false};
    int admitted = 0;
    // The first write is far more than the stream holds: it waits for the peer.
    std::thread sender([&] {
        const std::vector<uint8_t> first(4 << 20, 0x5A);
        uint32_t sent = 0;
        device.Write(first.data(), static_cast<uint32_t>(first.size()), sent);
        const std::vector<uint8_t> out(6000, 0x5A);
        while (!stopped) {
            const bool afterStop = stopBegun;
            if (device.Write(out.data(), static_cast<uint32_t>(out.size()), sent) == 0 && afterStop) {
                ++admitted;
                return;
            }
        }
    });
    // The first write is under way once the peer has bytes to read.
    const auto deadline = steady_clock::now() + seconds(30);
    int pending = 0;
    while (pending == 0 && steady_clock::now() < deadline) {
        std::this_thread::yield();
        if (::ioctl(peer.get(), FIONREAD, &pending) != 0) break;
    }
    // The stop closes the queue, waking this receive, before it waits for the stream; the peer
    // then takes everything until the stream closes.
    std::thread reader([&] {
        uint8_t byte = 0;
        uint32_t received = 0;
        device.Read(&byte, 1, received, 60000);
        stopBegun = true;
        std::vector<uint8_t> buffer(65536);
        while (::read(peer.get(), buffer.data(), buffer.size()) > 0) {
        }
    });
    const bool closed = device.Stop();
    stopped = true;
    sender.join();
    reader.join();
    uint32_t sent = 0;
    const uint8_t byte = 1;
    if (pending == 0 || !closed || !stopBegun || device.Write(&byte, 1, sent) != 10) return -1;
    return admitted;
}

TEST(HalvoUsbDevice, NoWriteBeginsOnceAStopWaitsForTheStream) {
    // Which of the two takes the stream first is up to the scheduler: several rounds.
    for (int round = 0; round < 8; ++round) EXPECT_EQ(writesAdmittedOnceAStopBegun(), 0) << "round " << round;
}

}  // namespace
