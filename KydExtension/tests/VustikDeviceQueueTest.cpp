// End to end: the built KydExtension with no device at all, so that every detection polls for its
// full time. A flood of device requests never takes the workers other requests need, and the end
// of the input drops the steps that have not started. With the simulated device, steps sent
// without waiting run in the order sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <signal.h>
#include <string>
#include <vector>

#include "Flaskor/tests/SimVustikRun.h"
#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/KydNames.h"
#include "KydExtension/tests/KydProcess.h"
#include "extension/ResponseQueue.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"
#include "testsupport/TestEnv.h"

namespace {

using namespace vormtest;

constexpr long long Detections = 100;

bool failedWith(const COtxValue& message, const char* text) {
    return vormextension::isFinalResponse(message) && typeOf(message) == "Fail" &&
           member(message, "value") == COtxValue(COtxString(text));
}

bool answered(const ExtensionHarness& kyd, long long id) {
    for (const COtxValue& message : kyd.responsesOf(COtxInt(id, 2)))
        if (vormextension::isFinalResponse(message)) return true;
    return false;
}

// The detections (ids 1 to Detections) answered "Fail" with text so far.
std::size_t detectionsFailedWith(const ExtensionHarness& kyd, const char* text) {
    std::size_t count = 0;
    for (long long id = 1; id <= Detections; ++id) {
        for (const COtxValue& message : kyd.responsesOf(COtxInt(id, 2))) count += failedWith(message, text) ? 1 : 0;
    }
    return count;
}

TEST(VustikDeviceQueue, AFloodOfDetectionsLeavesOtherRequestsServedAndTheSurplusRefusedAtOnce) {
    TempDir noDevice, dmi;
    writeFile(dmi / "product_serial", "SN-66\n");
    std::filesystem::remove(flaskortest::logFile());  // the device library's log tells when the first detection runs
    ExtensionHarness kyd(KYD_EXTENSION, kydOptions({}, {"VORM_USB_SIM_DIR=" + noDevice.path().string(),
                                                         "VORM_DMI_DIR=" + dmi.path().string()}));
    COtxValue detect = mapOf({{"NbPowerOn", COtxInt(3, 2)}});
    detect.Map()[COtxString("Cmd")] = COtxString("HandleVustikDevice_StartDetectDevice");
    for (long long id = 1; id <= Detections; ++id) kyd.request("HandleVustikDevice", COtxInt(id, 2), detect);

    // Answered while the first detection still polls (for minutes), not after the detections:
    // so far a detection has at most been refused.
    const COtxValue versions = ask(kyd, "GetVersions", 1001);
    const COtxValue serial = ask(kyd, "GetSerialNumber", 1002);
    for (long long id = 1; id <= Detections; ++id) {
        for (const COtxValue& message : kyd.responsesOf(COtxInt(id, 2)))
            EXPECT_TRUE(failedWith(message, kyd::DeviceBusyText)) << id << ": " << message.ToJSON().String();
    }
    EXPECT_EQ(typeOf(versions), "Success");
    ASSERT_EQ(typeOf(serial), "Success");
    EXPECT_NE(serial.ToJSON().String().find("SN-66"), std::string::npos) << serial.ToJSON().String();

    // One detection runs, MaxWaitingSteps wait; every other one is refused as busy (one more when
    // the queue filled before the device thread took the first).
    const std::size_t surplus = static_cast<std::size_t>(Detections) - 1 - kyd::HandleVustikDevice::MaxWaitingSteps;
    const std::chrono::seconds deadline(60);
    EXPECT_TRUE(waitFor([&] { return detectionsFailedWith(kyd, kyd::DeviceBusyText) >= surplus; }, deadline));
    EXPECT_LE(detectionsFailedWith(kyd, kyd::DeviceBusyText), surplus + 1);
    EXPECT_EQ(detectionsFailedWith(kyd, kyd::DeviceStepCancelledText), 0u);

    // Once the first detection runs, the end of the input answers every other one: the waiting
    // ones as cancelled, a refused one a worker had not served yet as busy or cancelled. The
    // running one goes on.
    ASSERT_TRUE(waitFor([] { return flaskortest::logText().find("Start detectUSBDevice") != std::string::npos; },
                        deadline));
    kyd.closeInput();
    EXPECT_TRUE(waitFor(
        [&] {
            for (long long id = 2; id <= Detections; ++id)
                if (!answered(kyd, id)) return false;
            return true;
        },
        deadline));
    const std::size_t busy = detectionsFailedWith(kyd, kyd::DeviceBusyText);
    EXPECT_TRUE(busy == surplus || busy == surplus + 1) << busy;
    EXPECT_EQ(detectionsFailedWith(kyd, kyd::DeviceStepCancelledText), static_cast<std::size_t>(Detections) - 1 - busy);
    EXPECT_TRUE(kyd.responsesOf(COtxInt(1, 2)).empty());
    EXPECT_EQ(kyd.waitForExit(std::chrono::milliseconds(0)), -1);  // still running the detection
    ::kill(kyd.pid(), SIGKILL);  // the running detection would poll for minutes
    EXPECT_EQ(kyd.waitForExit(), -1);
}

// A page that sends its device steps without waiting for their answers gets them run, and so
// answered by the device thread, in the order it sent them, while the dispatcher's workers race.
TEST(VustikDeviceQueue, StepsSentWithoutWaitingRunInTheOrderSent) {
    flaskortest::SimVustikRun sim;
    ExtensionHarness kyd(KYD_EXTENSION);
    const auto step = [](const char* name, std::initializer_list<std::pair<const char*, COtxValue>> more = {}) {
        COtxValue parameters = mapOf(more);
        parameters.Map()[COtxString("Cmd")] = COtxString(std::string("HandleVustikDevice_") + name);
        return parameters;
    };
    const COtxValue detected =
        ask(kyd, "HandleVustikDevice", 1, step("StartDetectDevice", {{"NbPowerOn", COtxInt(300, 2)}}));
    ASSERT_EQ(member(detected, "value"), kyd::CodeMessageResult(1001, "DeviceDetected"));
    const COtxValue series[] = {
        step("UnlockDevice"),
        step("SetPowerOnNumber", {{"NbPowerOn", COtxInt(2, 2)}}),
        step("DeleteContent"),
        step("FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}),
    };
    constexpr long long Rounds = 5;
    constexpr long long Steps = 48;  // fewer than wait at most
    long long next = 2;
    for (long long round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long long first = next;
        for (long long n = 0; n < Steps; ++n) kyd.request("HandleVustikDevice", COtxInt(next++, 2), series[n % 4]);
        // The ids of the round's final answers, in arrival order.
        const auto answered = [&] {
            std::vector<long long> ids;
            for (const COtxValue& message : kyd.responses()) {
                if (!vormextension::isFinalResponse(message)) continue;
                const long long id = member(message, "id").Int();
                if (id >= first && id < next) ids.push_back(id);
            }
            return ids;
        };
        ASSERT_TRUE(waitFor([&] { return static_cast<long long>(answered().size()) == Steps; }, std::chrono::seconds(60)));
        std::vector<long long> sent;
        for (long long id = first; id < next; ++id) sent.push_back(id);
        EXPECT_EQ(answered(), sent);
        for (long long id = first; id < next; ++id) EXPECT_EQ(typeOf(kyd.finalResponse(COtxInt(id, 2))), "Success") << id;
    }
}

}  // namespace
