// The USB storage device method on a scripted device and transfer manager: the "Cmd" gate, the
// codes returned and thrown, parameter rules, and one device step at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/HandleVustikDevice.h"
#include "KydExtension/KydDispatcher.h"
#include "KydExtension/KydNames.h"
#include "extension/CommandInterface.h"
#include "extension/tests/WireCheck.h"
#include "outside/Valdex/Valdex.h"

namespace {

using vormtest::mapOf;

// Records every call; answers `result`; notes when two calls overlap.
class ScriptedDevice : public IFlaskor, public kyd::ITransferManager {
public:
    // The device steps are noted as short texts such as "detect 3", which the tests compare with
    // what they expect. Transfers use the same call(), so an overlap between a transfer and
    // another device step is noticed too.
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
    bool holdsVolume(std::string) override { return false; }
    bool performsTransferToUSBDevice(std::string name) override { return call("transfer " + name); }

    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

    // Atomic because the test sets it while the step may run on the device thread.
    std::atomic<bool> result{true};
    std::atomic<bool> overlapped{false};

private:
    bool call(const std::string& what) {
        // exchange() returns the former value: true means another call is still inside. The lock
        // is not held over the whole call, because it would then serialize the calls and hide the
        // very overlap looked for.
        if (busy_.exchange(true)) overlapped = true;
        {
            std::lock_guard guard(lock_);
            calls_.push_back(what);
        }
        // Gives other threads a chance to run while this call counts as busy, which makes an
        // overlap more likely to show.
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
    // Set after the other parameters were taken over, so the step given here holds even if they
    // contain a "Cmd" of their own.
    parameters.Map()[COtxString("Cmd")] = COtxString(step);
    return parameters;
}

// The method's answer: {"Success"|"Fail", value}.
std::pair<std::string, COtxValue> answer(kyd::HandleVustikDevice& method, const COtxValue& parameters) {
    // A thrown value is kept as it is, and an exception is reduced to its text, the same two kinds
    // of failure the dispatcher turns into "Fail".
    try {
        return {"Success", method.NativeMethod("HandleVustikDevice", COtxInt(1, 2), parameters)};
    } catch (const COtxValue& thrown) {
        return {"Fail", thrown};
    } catch (const std::exception& e) {
        return {"Fail", COtxString(e.what())};
    }
}

// What a "Cmd" has to begin with. Without it the answer is "Invalid Cmd"; with it but with an
// unknown rest, "Cmd Not managed".
const std::string P = "HandleVustikDevice_";

// Where the device thread's answers go: each kept as {type name, value} by its id.
class RecordingChannel : public vormextension::CommandInterface {
public:
    void registerObject(const std::string&, std::shared_ptr<vormextension::CommandObjectInterface>) override {}
    void unregisterObject(const std::string&) override {}
    std::shared_ptr<vormextension::CommandObjectInterface> getObject(const std::string&) override { return nullptr; }
    void pushRequest(const COtxValue&) override {}
    void sendMessage(const COtxValue&) override {}
    // The only call of this interface that the tests use; the others do nothing. Type 1 is taken
    // as "Success" and any other as "Fail".
    void sendResponse(int type, const std::string& name, const COtxValue& id, const COtxValue& value) override {
        std::lock_guard guard(lock_);
        EXPECT_EQ(name, "HandleVustikDevice");
        answers_.emplace_back(id, std::make_pair(std::string(type == 1 ? "Success" : "Fail"), value));
        changed_.notify_all();
    }
    // The answer to id, waited for with a generous deadline.
    std::pair<std::string, COtxValue> answerTo(const COtxValue& id) {
        std::unique_lock guard(lock_);
        // The marker stays when the deadline passes, so the test fails on a readable "(none)"
        // instead of hanging.
        std::pair<std::string, COtxValue> found{"(none)", COtxValue()};
        changed_.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const auto& [answered, value] : answers_) {
                // The search goes on after a match, so of several answers with the same id the
                // last one counts.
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
        // An empty value means that the step was queued and its answer will come over the channel.
        // Anything else, returned or thrown, is already the answer, and no message would follow
        // it.
        if (result.Type() != OTX::EmptyType) return {"Success", result};
    } catch (const COtxValue& thrown) {
        return {"Fail", thrown};
    } catch (const std::exception& e) {
        return {"Fail", COtxString(e.what())};
    }
    return channel.answerTo(COtxInt(id, 2));
}

TEST(HandleVustikDevice, StepsAnswerTheirCodesOnTheCallersOrTheDeviceThread) {
    // The same table runs twice. With an empty weak pointer the method carries out the step on the
    // caller's thread; with a live channel it queues the step for its device thread. The answers
    // must be equal.
    for (const bool queued : {false, true}) {
        ScriptedDevice device;
        auto channel = std::make_shared<RecordingChannel>();
        kyd::HandleVustikDevice method(&device, &device,
                                       queued ? std::weak_ptr<vormextension::CommandInterface>(channel)
                                              : std::weak_ptr<vormextension::CommandInterface>());
        long long id = 0;
        // Hides the free function of the same name for this test. Each request gets a new id,
        // since the channel keeps old answers and would otherwise hand out one of an earlier row.
        const auto answer = [&](kyd::HandleVustikDevice& m, const COtxValue& parameters) {
            return queuedAnswer(m, *channel, parameters, ++id);
        };
        // Failed steps are thrown and therefore "Fail", while a wrong "Cmd" is returned as
        // "Success" with code -1. Numbers are cut to 32 bits: 4294967297 is 2^32 + 1 and reaches
        // the device as 1. A zero count, an empty format or an empty path is refused before the
        // device is asked, so the call column is empty.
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
            // The device goes on collecting over all rows, so only the calls behind this mark
            // belong to the current one.
            const std::size_t before = device.calls().size();
            // Can be changed between rows without a race of meaning, because the previous row's
            // step was finished when its answer came.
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

// Without either object the answer is -2, so the device is looked at before the transfer manager.
// The map without "Cmd" gets the same answers, which shows that both checks come before the
// command is read.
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
    // No channel is given, so the steps run on the four calling threads and the method itself has
    // to keep them apart.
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
    // 4 threads, 200 rounds and 3 steps make 2400 calls; a lower count would mean that a step was
    // lost or refused.
    EXPECT_EQ(device.calls().size(), 4u * 200u * 3u);
    EXPECT_FALSE(device.overlapped);
}

// Detection waits until the test lets it go.
class SlowDevice : public ScriptedDevice {
public:
    // Only detection is held; unlocking, transfers and the rest still answer at once. Detections
    // are noted in `order` and not in calls(), so the tests count the two separately.
    bool detectUSBDevice(int n) override {
        std::unique_lock guard(lock_);
        ++entered_;
        // Wakes waitEntered(); the same variable also wakes held detections, so each side waits on
        // its own condition.
        released_.notify_all();
        released_.wait(guard, [this] { return go_; });
        order.push_back(n);
        return true;
    }
    void release() {
        std::lock_guard guard(lock_);
        // The gate stays open from here on: one release lets the held detection and all later ones
        // pass.
        go_ = true;
        released_.notify_all();
    }
    // Waits until a detection has started.
    bool waitEntered() {
        std::unique_lock guard(lock_);
        return released_.wait_for(guard, std::chrono::seconds(60), [this] { return entered_ > 0; });
    }
    // Filled under the lock on the device thread but read without it, so a test may look only
    // after finish() or stop() has returned.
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
        // The request id doubles as the count to detect, so the device's record shows directly in
        // which order the requests reached it.
        const COtxValue parameters = cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(id, 2)}});
        // The device is still held, so getting the empty value back at all shows that the caller
        // did not wait for it.
        EXPECT_EQ(method.NativeMethod("HandleVustikDevice", COtxInt(id, 2), parameters).Type(), OTX::EmptyType);
    }
    device.release();
    for (long long id = 1; id <= 4; ++id) {
        EXPECT_EQ(channel->answerTo(COtxInt(id, 2)),
                  std::make_pair(std::string("Success"), kyd::CodeMessageResult(1001, "DeviceDetected")));
    }
    // Lets the device thread end before its record is read without a lock.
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
    // The first step must have left the queue and be running. Otherwise it would still take up a
    // waiting place, and the requests below would meet a full queue one too early.
    ASSERT_TRUE(device.waitEntered());
    // One running step plus the waiting ones: ids 2 to full fill the queue exactly. Were
    // MaxWaitingSteps 8, full would be 9.
    const long long full = 1 + static_cast<long long>(kyd::HandleVustikDevice::MaxWaitingSteps);
    for (long long id = 2; id <= full; ++id) EXPECT_EQ(detectRequest(method, id).Type(), OTX::EmptyType);

    // Each further device step fails on the caller's thread without waiting for the device.
    const COtxValue refused[] = {cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(1, 2)}}), cmd(P + "UnlockDevice"),
                                 cmd(P + "TransferFlashFile", {{"Filepath", COtxString("fw")}})};
    for (const COtxValue& parameters : refused) {
        // Called on a thread of its own, so that a method that waits for room shows up as a
        // failure and not as a hang.
        auto call = std::async(std::launch::async, [&] { return answer(method, parameters); });
        if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "a device request waited for room: " << parameters.ToJSON().String();
            // Opens the device so that the waiting call can end; without it get() below would
            // block for good.
            device.release();
        }
        EXPECT_EQ(call.get(), std::make_pair(std::string("Fail"), COtxValue(COtxString(kyd::DeviceBusyText))));
    }
    // Answers that need no device still come at once.
    EXPECT_EQ(answer(method, cmd(P + "UnlockDeviceNow")),
              std::make_pair(std::string("Success"), kyd::CodeMessageResult(-1, "Cmd Not managed")));

    device.release();
    // The refused requests took nothing away from the accepted ones: each queued detection is
    // still answered.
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
    // stop() returns only after the running step has ended, and the device is held, so it needs
    // its own thread while the test goes on.
    std::thread stopper([&] {
        method.stop();
        stopped = true;
    });
    const auto cancelled = std::make_pair(std::string("Fail"), COtxValue(COtxString(kyd::DeviceStepCancelledText)));
    // These answers come while detection 1 is still held, so stop() cancels the waiting steps
    // before it waits for the running one.
    for (long long id = 2; id <= 4; ++id) EXPECT_EQ(channel->answerTo(COtxInt(id, 2)), cancelled);
    EXPECT_EQ(answer(method, cmd(P + "DeleteContent")), cancelled);  // refused once stopping
    EXPECT_FALSE(stopped);  // the running detection holds the device

    device.release();
    stopper.join();
    // The step that was running when stop() came is not cancelled but answered with its real
    // result.
    EXPECT_EQ(channel->answerTo(COtxInt(1, 2)),
              std::make_pair(std::string("Success"), kyd::CodeMessageResult(1001, "DeviceDetected")));
    // Requests 2 to 4 were answered without ever reaching the device.
    EXPECT_EQ(device.order, std::vector<int>{1});
    EXPECT_TRUE(device.calls().empty());  // nothing else reached the device
}

// The answers the dispatcher sends, by request id, in arrival order.
class Answers : public vormextension::CommandResponseInterface {
public:
    void sendMessage(const COtxValue& message) override {
        {
            std::lock_guard guard(lock_);
            messages_.push_back(message);
        }
        // Wakes the waiting test after the lock is given back, so it does not run straight into
        // it.
        changed_.notify_all();
    }
    // {"Success"|"Fail", value} of the answer to id, waited for with a generous deadline.
    std::pair<std::string, COtxValue> to(long long id) {
        std::unique_lock guard(lock_);
        std::pair<std::string, COtxValue> found{"(none)", COtxValue()};
        changed_.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const COtxValue& m : messages_) {
                if (OTX::GetParameter(m, "id", 0) == COtxInt(id, 2)) {
                    // Takes the first message with this id and stops. Without one the pair keeps
                    // "(none)" after the deadline.
                    found = {OTX::GetParameter(m, "type", 0).String(), OTX::GetParameter(m, "value", 0)};
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return messages_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<COtxValue> messages_;
};

// The device method as the dispatcher's workers call it, with the call of a chosen request held
// until the call of another has returned: the order in which the workers come to it is the test's.
class HeldVustik : public kyd::HandleVustikDevice {
public:
    using HandleVustikDevice::HandleVustikDevice;
    // The call of request held waits until the call of request until has returned.
    void hold(long long held, long long until) {
        // Has to be set before the request is sent, since NativeMethod looks it up once, at its
        // start.
        std::lock_guard guard(lock_);
        holds_[held] = until;
    }
    bool waitReturned(std::size_t n) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return returned_.size() >= n; });
    }
    std::vector<long long> returned() {
        std::lock_guard guard(lock_);
        return returned_;
    }
    bool waitDropped(int n) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return dropped_ >= n; });
    }
    void RequestDropped(const std::string& name, const COtxValue& parameters) override {
        // The base class runs first, so whoever waitDropped() lets go can rely on the drop having
        // been handled there.
        HandleVustikDevice::RequestDropped(name, parameters);
        {
            std::lock_guard guard(lock_);
            ++dropped_;
        }
        changed_.notify_all();
    }
    COtxValue NativeMethod(const std::string& name, const COtxValue& id, const COtxValue& parameters) override {
        const long long self = id.Int();
        {
            // The wait sits in front of the base class call, so a held request has read its turn
            // but not yet come to the method. The lock is free during the wait, which lets the
            // other calls note their return.
            std::unique_lock guard(lock_);
            const auto hold = holds_.find(self);
            if (hold != holds_.end()) {
                const long long until = hold->second;
                // On running out of time the call reports a failure and goes on, so its worker is
                // not lost and the test can end.
                if (!changed_.wait_for(guard, std::chrono::seconds(60), [&] {
                        return std::find(returned_.begin(), returned_.end(), until) != returned_.end();
                    }))
                    ADD_FAILURE() << "request " << until << " never returned; " << self << " goes on";
            }
        }
        // Notes the return in a destructor, so a request that the base class refuses by throwing
        // is counted as well. Otherwise a call held for a refused one would wait until the
        // deadline.
        struct Returned {
            HeldVustik& self;
            long long id;
            ~Returned() {
                {
                    std::lock_guard guard(self.lock_);
                    self.returned_.push_back(id);
                }
                self.changed_.notify_all();
            }
        } returned{*this, self};
        return HandleVustikDevice::NativeMethod(name, id, parameters);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<long long, long long> holds_;
    std::vector<long long> returned_;
    int dropped_ = 0;
};

// The device method behind the dispatcher of the program, with a device given by the test.
struct DispatchedDevice {
    // The method gets a weak pointer made from the dispatcher, so the dispatcher has to be
    // declared, and thereby built, before the method.
    explicit DispatchedDevice(ScriptedDevice& device)
        : method(std::make_shared<HeldVustik>(&device, &device,
                                              std::weak_ptr<vormextension::CommandInterface>(dispatcher))) {
        dispatcher->registerMethod("HandleVustikDevice", method);
    }
    ~DispatchedDevice() {
        // The method stops first, while the dispatcher is still there to carry the answers of
        // cancelled steps; then the workers are ended.
        method->stop();
        dispatcher->shutdown();
    }
    void send(long long id, const COtxValue& parameters) {
        dispatcher->pushRequest(vormtest::requestMessage("HandleVustikDevice", COtxInt(id, 2), parameters));
    }

    // Owned here for the whole life of the object, because the dispatcher holds neither its
    // responder nor its methods.
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::shared_ptr<kyd::KydDispatcher> dispatcher = std::make_shared<kyd::KydDispatcher>(answers);
    std::shared_ptr<HeldVustik> method;
};

// The expected answer of a step that went well, in the form that Answers::to() gives.
const auto success = [](int code, const char* msg) {
    return std::make_pair(std::string("Success"), kyd::CodeMessageResult(code, msg));
};

// Steps run in the order their requests were read, whichever worker comes to the method first:
// here each call waits until the call of the request read after it has returned, the reverse
// of the order read. A request that fails before its step gives its place up.
TEST(HandleVustikDevice, StepsRunInTheOrderTheirRequestsWereRead) {
    struct Step {
        COtxValue parameters;
        const char* call;  // the device call made, or ""
        std::pair<std::string, COtxValue> answer;
    };
    const Step format{cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}, {"QuickFormat", COtxBool(true)}}),
                      "format FAT32 quick", success(1020, "FormatedDevice")};
    // Refused for its zero count, so no device call is expected; it stands in the third place in
    // odd rounds, where the step behind it must still run in its turn.
    const Step noPower{cmd(P + "SetPowerOnNumber", {{"NbPowerOn", COtxInt(0, 2)}}), "",
                       std::make_pair(std::string("Fail"), kyd::CodeMessageResult(1031, "PowerOnNotSet"))};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Step steps[] = {
            {cmd(P + "DeleteContent"), "erase", success(1050, "FileDeleted")},
            {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("a")}}), "transfer a",
             success(1040, "TransferComplete")},
            round % 2 == 0 ? format : noPower,
            {cmd(P + "TransferFlashFile", {{"Filepath", COtxString("b")}}), "transfer b",
             success(1040, "TransferComplete")},
        };
        // Count is 4, so a later round holds request 1 + round % 3 until the next one has
        // returned: round 2 holds request 3, round 3 request 1 and round 4 request 2.
        constexpr long long Count = sizeof steps / sizeof steps[0];
        // A held call occupies its worker while it waits. With fewer workers than steps, the call
        // it waits for might not get started.
        static_assert(Count <= kyd::KydDispatcher::WorkerCount, "every held call needs a worker of its own");
        ScriptedDevice device;
        DispatchedDevice kyd(device);
        // Rounds 0 and 1: the whole series reversed; later rounds: one pair at a different place.
        for (long long id = 1; id < Count; ++id)
            if (round < 2 || id == 1 + round % (Count - 1)) kyd.method->hold(id, id + 1);
        // The sending order is the order of reading that the steps have to keep, whatever the
        // holds do to the calls.
        for (long long id = 1; id <= Count; ++id) kyd.send(id, steps[id - 1].parameters);
        std::vector<std::string> expected;
        for (long long id = 1; id <= Count; ++id) {
            EXPECT_EQ(kyd.answers->to(id), steps[id - 1].answer) << id;
            // The step refused on its parameters has an empty call text and adds nothing to the
            // expected list.
            if (*steps[id - 1].call) expected.push_back(steps[id - 1].call);
        }
        // All answers are in by now, so the record is complete and can be compared as a whole,
        // order included.
        EXPECT_EQ(device.calls(), expected);
        if (round < 2) {
            // Proves that the calls really came in reverse. They can return in that order because
            // a call ends when its step is queued, not when it has run. Later rounds hold one call
            // only, which leaves the order of the others open.
            EXPECT_EQ(kyd.method->returned(), (std::vector<long long>{4, 3, 2, 1}));
        }
    }
}

// With the queue one place short of full, of two requests read the first takes the place and the
// second is refused, also when the second comes to the method first.
TEST(HandleVustikDevice, AFullQueueRefusesInTheOrderRead) {
    SlowDevice device;
    DispatchedDevice kyd(device);
    const COtxValue unlock = cmd(P + "UnlockDevice");
    kyd.send(1, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxInt(1, 2)}}));
    // The detection has to be running, not waiting, or the count of free places below would be off
    // by one.
    ASSERT_TRUE(device.waitEntered());
    // One place stays free. Were MaxWaitingSteps 8, waiting would be 7, ids 2 to 8 would fill the
    // queue, first would be 9 and second 10.
    const long long waiting = static_cast<long long>(kyd::HandleVustikDevice::MaxWaitingSteps) - 1;
    for (long long id = 2; id <= 1 + waiting; ++id) kyd.send(id, unlock);
    // The detection and all the unlocks have been through the method, so none of them can still
    // compete for the last place.
    ASSERT_TRUE(kyd.method->waitReturned(static_cast<std::size_t>(1 + waiting)));
    const long long first = 2 + waiting;
    const long long second = first + 1;
    // Request second reaches the method first, but the last place already belongs to first because
    // that one was read earlier.
    kyd.method->hold(first, second);
    kyd.send(first, unlock);
    kyd.send(second, unlock);
    // Checked before the release: the refusal must come while the device is still held.
    EXPECT_EQ(kyd.answers->to(second), std::make_pair(std::string("Fail"), COtxValue(COtxString(kyd::DeviceBusyText))));
    device.release();
    for (long long id = 2; id <= first; ++id) EXPECT_EQ(kyd.answers->to(id), success(1010, "UnlockedDevice")) << id;
    // Ids 2 to first are unlocks, which makes first - 1 calls. The detection is not in calls(),
    // and the refused request did not reach the device.
    EXPECT_EQ(device.calls().size(), static_cast<std::size_t>(first - 1));
}

// A device request refused before its step (by the dispatcher, on its parameters) or dropped by the
// dispatcher leaves no place behind that later steps would wait for.
TEST(HandleVustikDevice, ARequestWithoutItsStepLeavesNoPlaceBehind) {
    ScriptedDevice device;
    const COtxValue unlock = cmd(P + "UnlockDevice");
    {
        DispatchedDevice kyd(device);
        COtxValue noId = vormtest::requestMessage("HandleVustikDevice", COtxInt(0, 2), unlock);
        // A request without an id cannot be named by one; its answer is looked up below under 0.
        noId.Map().erase(COtxString("id"));
        const std::size_t before = kyd.answers->count();
        kyd.dispatcher->pushRequest(noId);
        // Three ways to fail before the step: a count of zero, a missing "QuickFormat" and a text
        // where a number is needed.
        kyd.send(1, cmd(P + "SetPowerOnNumber", {{"NbPowerOn", COtxInt(0, 2)}}));
        kyd.send(2, cmd(P + "FormatDevice", {{"Format", COtxString("FAT32")}}));
        kyd.send(3, cmd(P + "StartDetectDevice", {{"NbPowerOn", COtxString("3")}}));
        // Read after all the refused ones, so it would be kept waiting by any place they had left
        // behind.
        kyd.send(4, unlock);
        EXPECT_EQ(kyd.answers->to(1),
                  std::make_pair(std::string("Fail"), kyd::CodeMessageResult(1031, "PowerOnNotSet")));
        EXPECT_EQ(kyd.answers->to(2).first, "Fail");
        EXPECT_EQ(kyd.answers->to(3).first, "Fail");
        EXPECT_EQ(kyd.answers->to(4), success(1010, "UnlockedDevice"));
        EXPECT_EQ(kyd.answers->to(0).first, "Fail");  // no "id"
        // Four numbered requests and the one without an id make five, so each was answered exactly
        // once.
        EXPECT_EQ(kyd.answers->count(), before + 5);
        EXPECT_EQ(device.calls(), std::vector<std::string>{"unlock"});
    }
    // Read, then dropped unserved when the dispatcher stops: the device thread ends all the same.
    ScriptedDevice second;
    auto answers = std::make_shared<Answers>();
    // Put together by hand because DispatchedDevice stops the method before the dispatcher, while
    // here the dispatcher has to stop under a method that still works.
    auto dispatcher = std::make_shared<kyd::KydDispatcher>(answers);
    auto method =
        std::make_shared<HeldVustik>(&second, &second, std::weak_ptr<vormextension::CommandInterface>(dispatcher));
    dispatcher->registerMethod("HandleVustikDevice", method);
    std::mutex lock;
    std::condition_variable changed;
    int busy = 0;
    bool go = false;
    // Keeps a worker busy for as long as the function it was given waits.
    class Block : public vormextension::NativeMethodInterface {
    public:
        explicit Block(std::function<void()> wait) : wait_(std::move(wait)) {}
        COtxValue NativeMethod(const std::string&, const COtxValue&, const COtxValue&) override {
            wait_();
            return COtxString("done");
        }

    private:
        std::function<void()> wait_;
    };
    // Uses the test's local lock and flags by reference, so these must outlive the calls; the
    // shutdown further down is joined before they go.
    auto block = std::make_shared<Block>([&] {
        std::unique_lock guard(lock);
        ++busy;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return go; });
    });
    dispatcher->registerMethod("Block", block);
    // One request for each worker, with ids from 10 up so that they stay apart from the device
    // requests 1 to 3.
    for (long long id = 10; id < 10 + kyd::KydDispatcher::WorkerCount; ++id)
        dispatcher->pushRequest(vormtest::requestMessage("Block", COtxInt(id, 2)));
    {
        std::unique_lock guard(lock);
        // Only when all workers are held is it certain that the device requests sent next stay
        // unserved in the dispatcher.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60),
                                     [&] { return busy == kyd::KydDispatcher::WorkerCount; }));
    }
    for (long long id = 1; id <= 3; ++id)
        dispatcher->pushRequest(vormtest::requestMessage("HandleVustikDevice", COtxInt(id, 2), unlock));
    // shutdown() waits for the held workers, so it runs on its own thread while the test watches
    // the drops.
    std::thread stopper([&] { dispatcher->shutdown(); });
    // The workers are still held at this point, so the three requests were dropped and not served
    // late.
    EXPECT_TRUE(method->waitDropped(3));
    {
        std::lock_guard guard(lock);
        go = true;
    }
    changed.notify_all();
    stopper.join();
    // finish() would wait for places that are still taken. Run apart, such a wait shows as a
    // timeout.
    auto finished = std::async(std::launch::async, [&] { method->finish(); });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // If finish() is still waiting, stop() is there to end it, so that get() can return and the
    // test fails instead of hanging.
    if (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) method->stop();
    finished.get();
    // The dropped requests gave up their places without their steps being carried out.
    EXPECT_TRUE(second.calls().empty());
    // Later steps run on the caller's thread.
    EXPECT_EQ(answer(*method, unlock), success(1010, "UnlockedDevice"));
}

}  // namespace
