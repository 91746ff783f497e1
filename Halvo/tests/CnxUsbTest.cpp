// The connection module over simulated USB VCIs, loaded as a caller loads it.
#include <cstring>
#include <numeric>

#include "Halvo/tests/CnxFixture.h"
#include "testsupport/TestEnv.h"

using namespace halvotest;
using namespace std::chrono;

namespace {

// Drives the loaded library's C functions against simulated VCIs and checks status codes, device
// fields, events and traffic. A test plugs in its VCIs first and then calls init, so slots are
// handed out from 1 in the folder's order and slotDevice(1) names the first. From there a handle
// goes through attach, transfers and detach, while Events collects what the client callbacks hear,
// often from another thread. The library object is shared by the whole process, so each test
// relies on the fixture's teardown to end its clients.
std::string nameOf(const CnxDeviceDesc& d) {
    std::string s;
    for (int i = 0; i < 128 && d.name[i]; ++i) s += static_cast<char>(d.name[i]);
    return s;
}

std::vector<uint8_t> bytes(const uint8_t* p, std::size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST_F(CnxFixture, InitReportsPresentVcisAndEnumerationDescribesThem) {
    addVci("079b0028abcdef");
    addVci("0a9b0028abcdef");
    ASSERT_EQ(init(), 0u);
    // No wait is needed: VCIs present at init are reported on the calling thread before init
    // returns, which the thread check below pins down.
    const auto heard = Events::of(0).snapshot();
    ASSERT_EQ(heard.size(), 2u);
    for (const auto& e : heard) {
        EXPECT_EQ(e.event, 0u);
        EXPECT_EQ(e.linkType, 1u);
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    const auto list = enumerate();
    ASSERT_EQ(list.size(), 2u);
    // Listed in slot order; the folder lists "079b..." before "0a9b...".
    const CnxDeviceDesc& vci = list[0];
    EXPECT_EQ(bytes(vci.id, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
    // The instance "079b0028abcdef" splits into vendor 079b, product 0028 and serial abcdef, each
    // right-aligned with the high byte first, so 079b in four bytes reads 0, 0, 07, 9B.
    EXPECT_EQ(bytes(vci.vendorId, 4), (std::vector<uint8_t>{0, 0, 0x07, 0x9B}));
    EXPECT_EQ(bytes(vci.productId, 4), (std::vector<uint8_t>{0, 0, 0, 0x28}));
    EXPECT_EQ(bytes(vci.serialNumber, 6), (std::vector<uint8_t>{0, 0, 0, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(nameOf(vci), "079B0028ABCDEF");
    EXPECT_EQ(vci.linkType, 1);
    EXPECT_EQ(vci.connected, 1);
    // The VCI plugged in as "0a9b0028abcdef" is still listed and gets slot 2, but with a
    // placeholder name and a serial number of zeros.
    EXPECT_EQ(nameOf(list[1]), "Undef.");
    EXPECT_EQ(bytes(list[1].serialNumber, 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(list[1].id[5], 2);

    CnxDeviceFilter filter{};
    // Both VCIs count under vendor 0x079B, also the one whose instance starts with 0a9b. Products
    // 0x0028 and 0x0128, which share the low byte 0x28, find them; 0x0029 finds none, and that
    // still gives a list to free.
    const struct {
        uint32_t product;
        std::size_t count;
    } filtered[] = {{0x0028, 2}, {0x0128, 2}, {0x0029, 0}};
    for (const auto& row : filtered) {
        CnxDeviceList* out = nullptr;
        EXPECT_EQ(cnx.CNX_EnumFilteredDeviceByIds2(&filter, 0x079B, row.product, 5, &out), 0u) << row.product;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->count, row.count) << row.product;
        EXPECT_EQ(cnx.CNX_FreeDeviceList(out), 0u);
    }

    // A client that joins later hears of the VCIs already present. Its id is the callback's
    // address, so a second init with the same callback is refused with 1, and ending it twice
    // gives 2.
    ASSERT_EQ(init(secondClient), 0u);
    EXPECT_EQ(Events::of(1).snapshot().size(), 2u);
    EXPECT_EQ(init(secondClient), 1u);
    EXPECT_EQ(cnx.CNX_EndClient(reinterpret_cast<uintptr_t>(&secondClient)), 0u);
    EXPECT_EQ(cnx.CNX_EndClient(reinterpret_cast<uintptr_t>(&secondClient)), 2u);
}

TEST_F(CnxFixture, AttachedVciEchoesAndCountsItsTraffic) {
    addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->reserved, 1);

    std::vector<uint8_t> out(6000);
    // The bytes wrap after 255, so the pattern repeats every 256 bytes and lost or reordered data
    // shows in the comparison.
    std::iota(out.begin(), out.end(), 0);
    uint32_t sent = 0, received = 0;
    // A send takes 1 to 6000 bytes; both sizes just outside that range are refused with 4.
    EXPECT_EQ(cnx.CNX_SendData(handle, out.data(), 0, &sent), 4u);
    EXPECT_EQ(cnx.CNX_SendData(handle, out.data(), 6001, &sent), 4u);
    ASSERT_EQ(cnx.CNX_SendData(handle, out.data(), 6000, &sent), 0u);
    EXPECT_EQ(sent, 6000u);
    std::vector<uint8_t> in(6000);
    ASSERT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 6000, &received, 5000), 0u);
    EXPECT_EQ(received, 6000u);
    EXPECT_EQ(in, out);

    // Exactly the size asked or nothing.
    ASSERT_EQ(cnx.CNX_SendData(handle, out.data(), 4, &sent), 0u);
    // A receive that times out short still returns 0, with a count of 0, and leaves the 4 bytes
    // queued for the reads below.
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 10, &received, 300), 0u);
    EXPECT_EQ(received, 0u);  // 4 queued, no more come
    ASSERT_EQ(cnx.CNX_SendData(handle, out.data() + 4, 6, &sent), 0u);
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 4, &received, 5000), 0u);
    EXPECT_EQ(bytes(in.data(), received), bytes(out.data(), 4));
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 6, &received, 5000), 0u);
    EXPECT_EQ(bytes(in.data(), received), bytes(out.data() + 4, 6));
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 0, &received, 5000), 0u);
    EXPECT_EQ(received, 0u);

    // A receive waiting for 10 bytes that come in chunks of 3, 3 and 4.
    std::thread sender([&] {
        uint32_t s = 0;
        for (int chunk : {3, 3, 4}) {
            std::this_thread::yield();
            cnx.CNX_SendData(handle, out.data(), static_cast<uint32_t>(chunk), &s);
        }
    });
    // Not an ASSERT: returning here would destroy a sender that is still joinable, which
    // terminates the process.
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, in.data(), 10, &received, 5000), 0u);
    sender.join();
    EXPECT_EQ(received, 10u);

    CnxStatistics first{}, second{};
    ASSERT_EQ(cnx.CNX_GetStatistics(handle, &first), 0u);
    EXPECT_EQ(first.Speed, 480000.0);
    EXPECT_EQ(first.Rssi, 0x7FFFFFFF);
    // Counts successful calls, not bytes: sends of 6000, 4, 6, 3, 3 and 4 make six, receives of
    // 6000, 4, 6 and 10 make four. The refused sends, the timed-out receive and the one for 0
    // bytes add nothing.
    EXPECT_EQ(first.FramesSent, 6u);
    EXPECT_EQ(first.FramesRcvd, 4u);
    ASSERT_EQ(cnx.CNX_GetStatistics(handle, &second), 0u);
    EXPECT_GT(second.Duration, first.Duration);

    uint32_t state = 9;
    EXPECT_EQ(cnx.CNX_GetLinkState(handle, 1, &state), 0u);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    CnxStatistics after{};
    EXPECT_EQ(cnx.CNX_GetStatistics(handle, &after), 5u);
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
}

TEST_F(CnxFixture, PeerThatStopsReadingMakesTheSendFailAfterTwoSeconds) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_TRUE(vci.waitConnected(true, 5000));
    vci.setMode(vorm::platform::SimUsbVci::Mode::Sink);
    vci.pauseReading();
    std::vector<uint8_t> out(6000, 0x55);
    uint64_t handedOver = 0;
    uint32_t code = 0, sent = 0;
    steady_clock::time_point start;
    // Sends until the buffers on the way are full and one fails; the cap ends the loop if none
    // does. The start is taken anew each time, so only the failing send is measured.
    for (int i = 0; i < 10000 && code == 0; ++i) {
        start = steady_clock::now();
        code = cnx.CNX_SendData(handle, out.data(), 6000, &sent);
        // The failing send counts too, as it may have handed over part of its data; the total must
        // match what the peer reads in the end.
        handedOver += sent;
    }
    EXPECT_EQ(code, 10u);
    EXPECT_GE(steady_clock::now() - start, milliseconds(1990));
    vci.resumeReading();
    EXPECT_TRUE(vci.waitBytesRead(handedOver, 10000));
    EXPECT_EQ(vci.bytesRead(), handedOver);
}

TEST_F(CnxFixture, UnpluggedReservedVciKeepsItsHandleAndComesBackOnAnotherPort) {
    auto& vci = addVci();
    auto& other = addVci("079b0028ffffff");
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    // A second attach in mode 1 gives 8. Mode 2 on this slot gives 7, as an unknown slot does,
    // while mode 3 gives 4 even for an unknown slot, so the mode is checked first.
    attach(slotDevice(1), 1, 8);
    attach(slotDevice(1), 2, 7);
    attach(slotDevice(9), 1, 7);
    attach(slotDevice(9), 3, 4);

    vci.unplug();
    ASSERT_TRUE(Events::of(0).waitFor(1, 2));
    uint32_t state = 0, sent = 0;
    EXPECT_EQ(cnx.CNX_GetLinkState(handle, 1, &state), 0u);
    EXPECT_EQ(state, 2u);
    const auto listed = enumerate();
    // A reserved VCI stays listed while unplugged, marked as not connected, so its slot and handle
    // remain valid.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].connected, 0);
    uint8_t byte = 7;
    EXPECT_EQ(cnx.CNX_SendData(handle, &byte, 1, &sent), 6u);

    ASSERT_TRUE(vci.plug("_2"));
    // Event 1 marks a reserved VCI coming back, where a new one gives 0; the old handle works
    // again without another attach.
    ASSERT_TRUE(Events::of(0).waitFor(1, 1));
    ASSERT_TRUE(vci.waitConnected(true, 5000));
    EXPECT_EQ(cnx.CNX_SendData(handle, &byte, 1, &sent), 0u);
    uint32_t received = 0;
    uint8_t back = 0;
    EXPECT_EQ(cnx.CNX_ReceiveData(handle, &back, 1, &received, 5000), 0u);
    EXPECT_EQ(back, 7);
    EXPECT_EQ(enumerate()[0].id[5], 1);

    // Present on its port, the same VCI arriving elsewhere is not reported.
    Events::of(0).clear();
    vorm::platform::SimUsbVci twin(folder_);
    ASSERT_TRUE(twin.plug("_3"));
    other.unplug();  // an event after the twin's shows the twin's arrival was handled
    ASSERT_TRUE(Events::of(0).waitFor(2, 2));
    for (const auto& e : Events::of(0).snapshot()) EXPECT_NE(e.slot, 1) << e.event;
    twin.unplug();

    // The unreserved VCI left the list; its old handle cannot be detached.
    ASSERT_EQ(enumerateUntil(1).size(), 1u);
    vci.unplug();
    ASSERT_TRUE(Events::of(0).waitFor(1, 2));
    // The reservation outlives the unplugging, so the first detach succeeds and the second finds
    // nothing to release.
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
    EXPECT_EQ(cnx.CNX_GetLinkState(handle, 4, &state), 5u);
    // The state held 2 from the earlier query, so 0 shows that the failing call writes it too.
    EXPECT_EQ(state, 0u);
}

TEST_F(CnxFixture, UnreservedVciUnpluggedLeavesTheList) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_EQ(cnx.CNX_DetachDevice(handle), 0u);
    vci.unplug();
    ASSERT_TRUE(Events::of(0).waitFor(1, 2));
    EXPECT_TRUE(enumerateUntil(0).empty());
    EXPECT_EQ(cnx.CNX_DetachDevice(handle), 10u);
}

TEST_F(CnxFixture, DetachOrUnplugWakesAWaitingReceive) {
    auto& vci = addVci();
    ASSERT_EQ(init(), 0u);
    // Detach comes first because it leaves the VCI plugged in for the second round's attach.
    for (bool unplug : {false, true}) {
        CnxDeviceDesc* handle = attach(slotDevice(1));
        ASSERT_NE(handle, nullptr);
        uint8_t buffer[16];
        uint32_t received = 99;
        const auto start = steady_clock::now();
        // The timeout of 60 s is well above the 30 s allowed below, so a receive that merely ran
        // out of time fails the test.
        std::thread reader([&] { cnx.CNX_ReceiveData(handle, buffer, sizeof buffer, &received, 60000); });
        ASSERT_TRUE(vci.waitConnected(true, 5000));
        if (unplug) {
            vci.unplug();
        } else {
            EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        }
        reader.join();
        EXPECT_EQ(received, 0u);
        EXPECT_LT(steady_clock::now() - start, seconds(30));
        if (unplug) {
            EXPECT_EQ(cnx.CNX_DetachDevice(handle), 0u);
        }
    }
}

TEST_F(CnxFixture, EndWithAttachedVcisLeavesNoThread) {
    addVci();
    addVci("079b0028ffffff");
    // Taken once the VCIs are plugged in, so that threads of their own belong to the baseline.
    const std::size_t before = vormtest::threadCount();
    ASSERT_EQ(init(), 0u);
    attach(slotDevice(1));
    attach(slotDevice(2));
    EXPECT_GT(vormtest::threadCount(), before);
    // Neither handle was detached; ending the clients has to close both streams and stop the
    // library's threads.
    EXPECT_EQ(cnx.CNX_End(), 0u);
    EXPECT_EQ(vormtest::settledThreadCount(before), before);
    EXPECT_EQ(cnx.CNX_End(), 2u);
}

}  // namespace
