// Argument checks, texts, log slots, the date, callbacks that end clients, and "devListMutex"
// shared with another process.
#include "Halvo/tests/CnxFixture.h"
#include "platform/namedmutex/tests/MutexHolder.h"

using namespace halvotest;
using namespace std::chrono;

namespace {

// The slot test compares only the addresses of these two callbacks, so they need to be two
// functions but need no body.
void logA(const char*) {}
void logB(const char*) {}

// Each expected code tells which check came first, so the bad arguments are often combined.
// Reordering checks in the library changes these codes even if every check is kept.
TEST_F(CnxFixture, ArgumentChecksComeInTheirOrder) {
    CnxDeviceFilter filter{};
    CnxDeviceList* list = nullptr;
    CnxDeviceDesc device{};
    CnxLinkParams params{};
    CnxDeviceDesc* handle = nullptr;
    uint8_t buffer[8] = {};
    uint32_t n = 0;
    CnxStatistics stats{};
    uint8_t ids[4] = {};
    // Without a manager.
    EXPECT_EQ(cnx.CNX_EnumDevice(nullptr, 61, &list), 4u);
    // EnumDevice looks at the timeout, then the filter, then the manager: 61 gives 4 despite the
    // null filter, 60 lets the null filter give 3, and with a filter the absent manager gives 2.
    EXPECT_EQ(cnx.CNX_EnumDevice(nullptr, 60, &list), 3u);
    EXPECT_EQ(cnx.CNX_EnumDevice(&filter, 60, &list), 2u);
    // Here the manager comes first: null pointers and a timeout of 99 still give 2, unlike in
    // EnumDevice.
    EXPECT_EQ(cnx.CNX_EnumFilteredDevice2(nullptr, nullptr, nullptr, 99, nullptr), 2u);
    EXPECT_EQ(cnx.CNX_FreeDeviceList(nullptr), 2u);
    EXPECT_EQ(cnx.CNX_StopEnum(), 2u);
    EXPECT_EQ(cnx.CNX_AttachDevice(nullptr, 1, nullptr, nullptr), 2u);
    EXPECT_EQ(cnx.CNX_SendData(nullptr, nullptr, 0, nullptr), 2u);
    EXPECT_EQ(cnx.CNX_GetStatistics(nullptr, nullptr), 2u);
    EXPECT_EQ(cnx.CNX_EndClient(1), 2u);
    auto zero = clientParams(nullptr);
    EXPECT_EQ(cnx.CNX_Init(&zero), 3u);
    EXPECT_EQ(cnx.CNX_Init(nullptr), 3u);
    // StopEnum serves as a probe: it gives 0 once a client is registered, as the last row below
    // shows, so 2 means that both refused CNX_Init calls left nothing behind.
    EXPECT_EQ(cnx.CNX_StopEnum(), 2u);  // no manager was made

    ASSERT_EQ(init(), 0u);
    // The calls run while the array is being filled, from top to bottom, and the loop only
    // compares the stored codes. "device" was never attached, so a send of 6000 bytes passes the
    // length check and fails on the handle with 6, while 6001 stops at the length with 4.
    const struct {
        const char* call;
        uint32_t code;
        uint32_t expected;
    } rows[] = {
        {"EnumDevice timeout 61", cnx.CNX_EnumDevice(&filter, 61, &list), 4},
        {"EnumDevice no list", cnx.CNX_EnumDevice(&filter, 0, nullptr), 3},
        {"Filtered no filter", cnx.CNX_EnumFilteredDevice2(nullptr, ids, ids, 0, &list), 3},
        {"Filtered timeout 61", cnx.CNX_EnumFilteredDevice2(&filter, ids, ids, 61, &list), 4},
        {"FreeDeviceList null", cnx.CNX_FreeDeviceList(nullptr), 3},
        {"FreeDeviceList foreign", cnx.CNX_FreeDeviceList(reinterpret_cast<CnxDeviceList*>(&device)), 3},
        {"Attach no params", cnx.CNX_AttachDevice(&device, 1, nullptr, &handle), 3},
        {"Attach no out", cnx.CNX_AttachDevice(&device, 1, &params, nullptr), 3},
        {"Attach unknown mode 1", cnx.CNX_AttachDevice(&device, 1, &params, &handle), 7},
        {"Attach unknown mode 3", cnx.CNX_AttachDevice(&device, 3, &params, &handle), 4},
        {"Detach null", cnx.CNX_DetachDevice(nullptr), 3},
        {"Detach unknown", cnx.CNX_DetachDevice(&device), 10},
        {"Send no buffer", cnx.CNX_SendData(&device, nullptr, 1, &n), 3},
        {"Send length 0", cnx.CNX_SendData(&device, buffer, 0, &n), 4},
        {"Send length 6001", cnx.CNX_SendData(&device, buffer, 6001, &n), 4},
        {"Send unknown", cnx.CNX_SendData(&device, buffer, 6000, &n), 6},
        {"Receive no out", cnx.CNX_ReceiveData(&device, buffer, 1, nullptr, 0), 3},
        {"Receive unknown", cnx.CNX_ReceiveData(&device, buffer, 1, &n, 0), 6},
        {"LinkState no out", cnx.CNX_GetLinkState(&device, 1, nullptr), 3},
        {"LinkState unknown, type 4", cnx.CNX_GetLinkState(&device, 4, &n), 5},
        {"LinkState unknown, type 1", cnx.CNX_GetLinkState(&device, 1, &n), 0},
        {"Statistics no record", cnx.CNX_GetStatistics(&device, nullptr), 3},
        {"Statistics unknown", cnx.CNX_GetStatistics(&device, &stats), 6},
        {"EndClient unknown", cnx.CNX_EndClient(12345), 2},
        {"StopEnum", cnx.CNX_StopEnum(), 0},
    };
    for (const auto& row : rows) EXPECT_EQ(row.code, row.expected) << row.call;
    // A list the library did not hand out is refused and left alone.
    CnxDeviceList foreign{};
    // The list pointer is read as well as written. Filter and timeout are acceptable here, so the
    // 3 comes from what the pointer refers to.
    list = &foreign;
    EXPECT_EQ(cnx.CNX_EnumFilteredDevice2(&filter, ids, ids, 0, &list), 3u);
    EXPECT_EQ(list, &foreign);
}

TEST_F(CnxFixture, StatusTextsLogSlotsAndDate) {
    EXPECT_STREQ(cnx.CnxStatusToString(0), "E_CNX_SUCCESS");
    EXPECT_STREQ(cnx.CnxStatusToString(9), "E_CNX_TRANSFERT_DISCONNECTED");
    EXPECT_STREQ(cnx.CnxStatusToString(10), "E_CNX_FAILED");
    // 11 lies one past the last code tested with a text of its own, and -1 lies below 0; both get
    // the fallback text.
    EXPECT_STREQ(cnx.CnxStatusToString(11), "Unknown error code");
    EXPECT_STREQ(cnx.CnxStatusToString(-1), "Unknown error code");

    // Slots live as long as the library: the first callback stays in force.
    using Setter = CnxLogCallback (*)(CnxLogCallback);
    for (Setter set : {cnx.CNX_SetLogInformationMethod, cnx.CNX_SetLogWarningMethod, cnx.CNX_SetLogErrorMethod,
                       cnx.CNX_SetLogCriticalMethod, cnx.CNX_SetLogFrameInformationMethod}) {
        // The slot may already hold logA if this test ran before in the same process, so both
        // values are accepted.
        const CnxLogCallback before = set(nullptr);  // null on an empty slot, which stays empty
        EXPECT_TRUE(before == nullptr || before == &logA);
        // A setter returns the callback in force after the call, not the previous one: logA fills
        // the empty slot and comes back, then logB and null are both turned down and logA comes
        // back again.
        EXPECT_EQ(set(&logA), &logA);
        EXPECT_EQ(set(&logB), &logA);
        EXPECT_EQ(set(nullptr), &logA);
    }

    CnxDate date{};
    cnx.CNX_GetDate(&date);  // no client registered
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 124 means 2024, while the library's record holds the full year.
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
    EXPECT_GE(date.day, 1);
    EXPECT_LT(date.microsecond, 1000000);
    EXPECT_GE(date.weekday, 0);
    EXPECT_LE(date.weekday, 6);
}

// 99 differs from the expected 10, so a callback that never ran shows up as a failure.
uint32_t endFromCallback = 99;
void endingClient(const CnxDeviceDesc*, uint32_t, uint32_t) { endFromCallback = Cnx::get().CNX_End(); }

// The VCI must be present before init, since its arrival is what triggers the callback. The result
// is read without waiting, so the callback has to run before init returns.
TEST_F(CnxFixture, ClientCannotEndClientsFromItsCallback) {
    addVci();
    ASSERT_EQ(init(&endingClient), 0u);
    EXPECT_EQ(endFromCallback, 10u);
    // The same call succeeds outside the callback, which ties the 10 above to where it was made.
    EXPECT_EQ(cnx.CNX_End(), 0u);
}

TEST_F(CnxFixture, DevListMutexIsSharedWithOtherProcesses) {
    addVci();
    ASSERT_EQ(init(), 0u);
    // The handle is attached before a child takes the mutex, so the sends are the only library
    // calls made while it is held.
    CnxDeviceDesc* handle = attach(slotDevice(1));
    ASSERT_NE(handle, nullptr);
    // The first pass sends while the child holds the mutex and again after its death; the second
    // kills the child at once, so the send that follows is the first to meet the mutex of a dead
    // owner.
    for (bool kill : {false, true}) {
        const pid_t child = vormtest::forkHoldingMutex(mutexName_);
        ASSERT_GT(child, 0);
        uint8_t byte = 1;
        uint32_t sent = 0;
        if (!kill) {
            const auto start = steady_clock::now();
            EXPECT_EQ(cnx.CNX_SendData(handle, &byte, 1, &sent), 10u);
            // Only a lower bound is checked: the send must wait about two seconds for the mutex
            // before giving up with 10, and 1990 leaves 10 ms for timer rounding.
            EXPECT_GE(steady_clock::now() - start, milliseconds(1990));
        }
        // The child is killed instead of being told to release the mutex, so the next send
        // succeeds only if a mutex left by a dead process can be taken over.
        vormtest::killChild(child);
        EXPECT_EQ(cnx.CNX_SendData(handle, &byte, 1, &sent), 0u);
    }
}

}  // namespace
