// The USB storage device method on a scripted device and transfer manager: the "Cmd" gate, the
// codes returned and thrown, parameter rules, and one device step at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/KydNames.h"
#include "extension/CommandInterface.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"

namespace {

using vormtest::mapOf;

// Records every call; answers `result`; notes when two calls overlap.
class ScriptedDevice : public IFlaskor, public kyd::ITransferManager {
public:
    bool detectUSBDevice(int n) override { return call("detect " + std::to_string(n)); }
    bool formatDeviceIfNeeded(std::string fs, bool quick) override {
        return call("format " + fs + (quick ? " quick" : " full"));
    }
    bool unlockUSBDevice(bool) override { return call("unlock"); }
    bool setPowerOnNumber(int n) override { return call("power " + std::to_string(n)); }
    bool eraseDevice() override { return call("erase"); }
    bool startTranfert(std::string) override { return call("startTranfert"); }
    std::string getVolumePath_old() override { return ""; }
    std::string getVolumePath() override { return ""; }
    bool performsTransferToUSBDevice(std::string name) override { return call("transfer " + name); }

    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

    std::atomic<bool> result{true};
    std::atomic<bool> overlapped{false};

private:
    bool call(const std::string& what) {
        if (busy_.exchange(true)) overlapped = true;
        {
            std::lock_guard guard(lock_);
            calls_.push_back(what);
        }
        std::this_thread::yield();
        busy_ = false;
        return result;
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::atomic<bool> busy_{false};
};

COtxValue cmd(const std::string& step, std::initializer_list<std::pair<const char*, COtxValue>> more = {}) {
    COtxValue parameters = mapOf(more);
    parameters.Map()[COtxString("Cmd")] = COtxString(step);
    return parameters;
}

// The method's answer: {"Success"|"Fail", value}.
std::pair<std::string, COtxValue> answer(kyd::HandleVustikDevice& method, const COtxValue& parameters) {
    try {
        return {"Success", method.NativeMethod("HandleVustikDevice", COtxInt(1, 2), parameters)};
    } catch (const COtxValue& thrown) {
        return {"Fail", thrown};
    } catch (const std::exception& e) {
        return {"Fail", COtxString(e.what())};
    }
}

const std::string P = "HandleVustikDevice_";

// Where the device thread's answers go: each kept as {type name, value} by its id.
class RecordingChannel : public vormextension::CommandInterface {
public:
    void registerObject(const std::string&, std::shared_ptr<vormextension::CommandObjectInterface>) override {}
    void unregisterObject(const std::string&) override {}
    std::shared_ptr<vormextension::CommandObjectInterface> getObject(const std::string&) override { return nullptr; }
    void pushRequest(const COtxValue&) override {}
    void sendMessage(const COtxValue&) override {}
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override {
        std::lock_guard guard(lock_);
        EXPECT_EQ(name, "HandleVustikDevice");
        answers_.emplace_back(id, std::make_pair(std::string(type == 1 ? "Success" : "Fail"), value));
        changed_.notify_all();
    }
    // The answer to id, waited for with a generous deadline.
    std::pair<std::string, COtxValue> answerTo(const COtxValue& id) {
        std::unique_lock guard(lock_);
        std::pair<std::string, COtxValue> found{"(none)", COtxValue()};
        changed_.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const auto& [answered, value] : answers_) {
                if (answered == id) found = value;
            }
            return found.first != "(none)";
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<COtxValue, std::pair<std::string, COtxValue>>> answers_;
};

// As answer(), through the device thread when the method queues the step.
std::pair<std::string, COtxValue> queuedAnswer(kyd::HandleVustikDevice& method, RecordingChannel& channel,
                                               const COtxValue& parameters, long long id) {
    try {
        const COtxValue result = method.NativeMethod("HandleVustikDevice", COtxInt(id, 2), parameters);
        if (result.Type() != OTX::EmptyType) return {"Success", result};
    } catch (const COtxValue& thrown) {
        return {"Fail", thrown};
    } catch (const std::exception& e) {
        return {"Fail", COtxString(e.what())};
    }
    return channel.answerTo(COtxInt(id, 2));
}

TEST(HandleVustikDevice, StepsAnswerTheirCodesOnTheCallersOrTheDeviceThread) {
    for (const bool queued : {false, true}) {
        ScriptedDevice device;
        auto channel = std::make_shared<RecordingChannel>();
        kyd::HandleVustikDevice method(&device, &device,
                                       queued ? std::weak_ptr<vormextension::CommandInterface>(channel)
                                              : std::weak_ptr<vormextension::CommandInterface>());
        long long id = 0;
        const auto answer = [&](kyd::HandleVustikDevice& m, const COtxValue& parameters) {
            return queuedAnswer(m, *channel, parameters, ++id);
        };
        const struct {
            COtxValue parameters;
            bool deviceAnswers;
            const char* type;
            int code;
            const char* msg;
            const char* call;  // the device call made, or ""
        } cases[] = {
            {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(3, 2)}}), true, "Success", 1001, "DeviceDetected",
             "detect 3"},
            {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(3, 2)}}), false, "Fail", 1002, "DeviceNotDetected",
             "detect 3"},
            {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(0, 2)}}), true, "Fail", 1002, "DeviceNotDetected", ""},
            {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(4294967297LL, 2)}}), true, "Success", 1001,
             "DeviceDetected", "detect 1"},
            {cmd(P + "UnlockDevice"), true, "Success", 1010, "UnlockedDevice", "unlock"},
            {cmd(P + "UnlockDevice"), false, "Fail", 1011, "LockedDevice", "unlock"},
            {cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}), true,
             "Success", 1020, "FormatedDevice", "format FAT32 quick"},
            {cmd(P + "FormatDevice", {{"Format", COtxString("")}, {"QuickFormat", COtxBool(true)}}), true, "Fail", 1021,
             "NotFormatedDevice", ""},
            {cmd(P + "SetPowerOnNumber", {{"NbPowerOn", COtxInt(4294967297LL, 2)}}), true, "Success", 1030,
             "PowerOnSet", "power 1"},
            {cmd(P + "SetPowerOnNumber", {{"NbPowerOn", COtxInt(0, 2)}}), true, "Fail", 1031, "PowerOnNotSet", ""},
            {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("fw.bin")}}), true, "Success", 1040,
             "TransferComplete", "transfer fw.bin"},
            {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("fw.bin")}}), false, "Fail", 1041, "TransferFailed",
             "transfer fw.bin"},
            {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("")}}), true, "Fail", 1042,
             "TransferMissingParameter", ""},
            {cmd(P + "TransferFlashFile"), true, "Fail", 1042, "TransferMissingParameter", ""},
            {cmd(P + "DeleteContent"), true, "Success", 1050, "FileDeleted", "erase"},
            {cmd(P + "DeleteContent"), false, "Fail", 1051, "FileNotDeleted", "erase"},
            {cmd(""), true, "Success", -1, "Invalid Cmd", ""},
            {cmd("UnlockDevice"), true, "Success", -1, "Invalid Cmd", ""},
            {cmd(" " + P + "UnlockDevice"), true, "Success", -1, "Invalid Cmd", ""},
            {cmd(P + "UnlockDeviceNow"), true, "Success", -1, "Cmd Not managed", ""},
        };
        for (const auto& c : cases) {
            const std::size_t before = device.calls().size();
            device.result = c.deviceAnswers;
            const auto [type, value] = answer(method, c.parameters);
            const std::string what = c.parameters.ToJSON().String();
            EXPECT_EQ(type, c.type) << what;
            EXPECT_EQ(value, kyd::CodeMessageResult(c.code, c.msg)) << what;
            const std::vector<std::string> calls = device.calls();
            const std::vector<std::string> made(calls.begin() + static_cast<long>(before), calls.end());
            EXPECT_EQ(made, std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
                << what;
        }
        // Missing parameters other than "Filepath" fail with the value library's text.
        EXPECT_EQ(answer(method, cmd(P + "FormatDevice", {{"Format", COtxString("NTFS")}})).first, "Fail");
        EXPECT_EQ(answer(method, cmd(P + "StartDetectDevice")).first, "Fail");
    }
}

TEST(HandleVustikDevice, MissingObjectsAnswerMinusTwoBeforeMinusThree) {
    ScriptedDevice device;
    kyd::HandleVustikDevice noDevice(nullptr, nullptr);
    kyd::HandleVustikDevice noTransfer(&device, nullptr);
    for (const COtxValue& parameters : {cmd(P + "UnlockDevice"), cmd("anything"), COtxValue(COtxMap())}) {
        EXPECT_EQ(answer(noDevice, parameters),
                  std::make_pair(std::string("Success"),
                                 kyd::CodeMessageResult(-2, "Failure to initialize the Device Handler")));
        EXPECT_EQ(answer(noTransfer, parameters),
                  std::make_pair(std::string("Success"),
                                 kyd::CodeMessageResult(-3, "Failure to initialize the Trasnfer Manager")));
    }
    EXPECT_TRUE(device.calls().empty());
}

TEST(HandleVustikDevice, DeviceStepsOfParallelRequestsNeverOverlap) {
    ScriptedDevice device;
    kyd::HandleVustikDevice method(&device, &device);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                answer(method, cmd(P + "UnlockDevice"));
                answer(method, cmd(P + "TransferFlashFile", {{"Filepath", COtxString("f")}}));
                answer(method, cmd(P + "DeleteContent"));
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(device.calls().size(), 4u * 200u * 3u);
    EXPECT_FALSE(device.overlapped);
}

// Detection waits until the test lets it go.
class SlowDevice : public ScriptedDevice {
public:
    bool detectUSBDevice(int n) override {
        std::unique_lock guard(lock_);
        ++entered_;
        released_.notify_all();
        released_.wait(guard, [this] { return go_; });
        order.push_back(n);
        return true;
    }
    void release() {
        std::lock_guard guard(lock_);
        go_ = true;
        released_.notify_all();
    }
    // Waits until a detection has started.
    bool waitEntered() {
        std::unique_lock guard(lock_);
        return released_.wait_for(guard, std::chrono::seconds(60), [this] { return entered_ > 0; });
    }
    std::vector<int> order;

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool go_ = false;
    int entered_ = 0;
};

TEST(HandleVustikDevice, RequestsWaitingForTheDeviceReturnAtOnceAndAreAnsweredInOrder) {
    SlowDevice device;
    auto channel = std::make_shared<RecordingChannel>();
    kyd::HandleVustikDevice method(&device, &device, std::weak_ptr<vormextension::CommandInterface>(channel));
    for (long long id = 1; id <= 4; ++id) {
        const COtxValue parameters = cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(id, 2)}});
        EXPECT_EQ(method.NativeMethod("HandleVustikDevice", COtxInt(id, 2), parameters).Type(), OTX::EmptyType);
    }
    device.release();
    for (long long id = 1; id <= 4; ++id) {
        EXPECT_EQ(channel->answerTo(COtxInt(id, 2)),
                  std::make_pair(std::string("Success"), kyd::CodeMessageResult(1001, "DeviceDetected")));
    }
    method.finish();
    EXPECT_EQ(device.order, (std::vector<int>{1, 2, 3, 4}));
}

// A detection request, answered (or refused) by the method itself.
COtxValue detectRequest(kyd::HandleVustikDevice& method, long long id) {
    return method.NativeMethod("HandleVustikDevice", COtxInt(id, 2),
                               cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(id, 2)}}));
}

TEST(HandleVustikDevice, AFullQueueRefusesFurtherDeviceStepsAtOnce) {
    SlowDevice device;
    auto channel = std::make_shared<RecordingChannel>();
    kyd::HandleVustikDevice method(&device, &device, std::weak_ptr<vormextension::CommandInterface>(channel));
    EXPECT_EQ(detectRequest(method, 1).Type(), OTX::EmptyType);
    ASSERT_TRUE(device.waitEntered());
    const long long full = 1 + static_cast<long long>(kyd::HandleVustikDevice::MaxWaitingSteps);
    for (long long id = 2; id <= full; ++id) EXPECT_EQ(detectRequest(method, id).Type(), OTX::EmptyType);

    // Each further device step fails on the caller's thread without waiting for the device.
    const COtxValue refused[] = {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(1, 2)}}), cmd(P + "UnlockDevice"),
                                 cmd(P + "TransferFlashFile", {{"Filepath", COtxString("fw")}})};
    for (const COtxValue& parameters : refused) {
        auto call = std::async(std::launch::async, [&] { return answer(method, parameters); });
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a device request waited for room: " << parameters.ToJSON().String();
            device.release();
        }
        EXPECT_EQ(call.get(), std::make_pair(std::string("Fail"), COtxValue(COtxString(kyd::DeviceBusyText))));
    }
    // Answers that need no device still come at once.
    EXPECT_EQ(answer(method, cmd(P + "UnlockDeviceNow")),
              std::make_pair(std::string("Success"), kyd::CodeMessageResult(-1, "Cmd Not managed")));

    device.release();
    for (long long id = 1; id <= full; ++id) {
        EXPECT_EQ(channel->answerTo(COtxInt(id, 2)),
                  std::make_pair(std::string("Success"), kyd::CodeMessageResult(1001, "DeviceDetected")));
    }
    // With room again, a step is taken.
    EXPECT_EQ(queuedAnswer(method, *channel, cmd(P + "UnlockDevice"), full + 1),
              std::make_pair(std::string("Success"), kyd::CodeMessageResult(1010, "UnlockedDevice")));
}

TEST(HandleVustikDevice, StopAnswersWaitingStepsCancelledAndWaitsForTheRunningOne) {
    SlowDevice device;
    auto channel = std::make_shared<RecordingChannel>();
    kyd::HandleVustikDevice method(&device, &device, std::weak_ptr<vormextension::CommandInterface>(channel));
    EXPECT_EQ(detectRequest(method, 1).Type(), OTX::EmptyType);
    ASSERT_TRUE(device.waitEntered());
    for (long long id = 2; id <= 4; ++id) EXPECT_EQ(detectRequest(method, id).Type(), OTX::EmptyType);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        method.stop();
        stopped = true;
    });
    const auto cancelled = std::make_pair(std::string("Fail"), COtxValue(COtxString(kyd::DeviceStepCancelledText)));
    for (long long id = 2; id <= 4; ++id) EXPECT_EQ(channel->answerTo(COtxInt(id, 2)), cancelled);
    EXPECT_EQ(answer(method, cmd(P + "DeleteContent")), cancelled);  // refused once stopping
    EXPECT_FALSE(stopped);  // the running detection holds the device

    device.release();
    stopper.join();
    EXPECT_EQ(channel->answerTo(COtxInt(1, 2)),
              std::make_pair(std::string("Success"), kyd::CodeMessageResult(1001, "DeviceDetected")));
    EXPECT_EQ(device.order, std::vector<int>{1});
    EXPECT_TRUE(device.calls().empty());  // nothing else reached the device
}

}  // namespace
