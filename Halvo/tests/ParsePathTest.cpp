/*
 * Checks two separate pieces: a table of device paths run through parseDevicePath, and the
 * all-or-nothing takes of the receive queue. The queue test is one sequence, in which each step
 * relies on the bytes that the steps before it left queued. It ends by closing the queue from a
 * second thread.
 */
#include <gtest/gtest.h>
#include <vector>

#include "Halvo/DevicePath.h"
#include "Halvo/ReceiveQueue.h"

namespace {

TEST(HalvoDevicePath, ShortOrMalformedPathsGiveNoDescriptorOrAnUndefinedName) {
    const struct {
        const char* path;
        bool descriptor;
        const char* name;
    } rows[] = {
        {"usb#VID_079B&PID_0028#079B0028ABCDEF#{x}", true, "079B0028ABCDEF"},
        {"usb#vid_079b&pid_0028#079b0028abcdef_2#{x}", true, "079B0028ABCDEF"},
        {"usb#vid_079b&pid_0028#0a9b0028abcdef#{x}", true, "Undef."},
        {"usb#vid_079b&pid_0028#079b0028ab", true, "Undef."},
        {"usb#vid_079b&pid_0028#079b0028abcdzz", true, "Undef."},
        {"usb#vid_079b&pid_0028", false, ""},
        {"usb#vid_07&pid_0028#079b0028abcdef", false, ""},
        {"usb#vid_079x&pid_0028#079b0028abcdef", false, ""},
        {"usb#pid_0028#079b0028abcdef", false, ""},
        {"vid_", false, ""},
        {"", false, ""},
    };
    for (const auto& row : rows) {
        const auto d = halvo::parseDevicePath(row.path);
        ASSERT_EQ(d.has_value(), row.descriptor) << row.path;
        if (!d) continue;
        std::string name;
        // The name ends at its first zero unit; narrowing to char is enough for the ASCII names in
        // the table.
        for (int i = 0; d->name[i]; ++i) name += static_cast<char>(d->name[i]);
        EXPECT_EQ(name, row.name) << row.path;
    }
}

TEST(HalvoReceiveQueue, TakesExactlyTheSizeOrNothingAndClosingWakesReaders) {
    halvo::CReceiveQueue queue;
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t out[10] = {};
    uint32_t received = 0;
    ASSERT_TRUE(queue.Push(data, 4));
    // Ten bytes are asked for and four are queued, so the wait of 50 runs out and the four stay in
    // place.
    queue.Take(out, 10, received, 50);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(queue.Queued(), 4u);
    ASSERT_TRUE(queue.Push(data + 4, 6));
    // Takes bytes 0 to 3 of the ten queued and leaves six.
    queue.Take(out, 4, received, 0);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(out[3], 3);
    // With six bytes left and 100 asked for, only the close can end this take before its long
    // timeout, and the six are not handed out as a partial result.
    std::thread closer([&] { queue.Close(); });
    queue.Take(out, 100, received, 60000);
    closer.join();
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(queue.Push(data, 1));
    EXPECT_TRUE(queue.Push(data, 0));
}

}  // namespace
