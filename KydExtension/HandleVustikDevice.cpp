/*
 * Turns device requests into steps that reach the USB library one after another. With an answer
 * channel, the read of a request reserves an empty place in queue_, NativeMethod checks the
 * parameters and fills that place with a closure, and the device thread takes closures from the
 * front and sends their answers. queueLock_ guards the queue, the refused tickets and the state
 * flags, while deviceLock_ is held only while a step runs; neither is taken here while the other
 * is held. When no device thread serves, the step runs in the calling worker and its result is
 * simply returned.
 */
#include "KydExtension/HandleVustikDevice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "KydExtension/CodeMessageResult.h"
#include "KydExtension/KydNames.h"
#include "extension/ReadTicket.h"
#include "extension/ResponseType.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "outside/Valdex/Valdex.h"

namespace kyd {

namespace {

const std::array<std::string, 6> VustikCommandNames{
    "HandleVustikDevice_StartDetectDevice", "HandleVustikDevice_UnlockDevice",      "HandleVustikDevice_FormatDevice",
    "HandleVustikDevice_SetPowerOnNumber",  "HandleVustikDevice_TransferFlashFile", "HandleVustikDevice_DeleteContent",
};

// The low 32 bits of an integer parameter, signed.
int lowInt(const COtxValue& parameters, const char* name) {
    // 4294967297 gives 1, and 4294967295 gives -1, which the range checks on NbPowerOn then turn
    // down.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(OTX::GetParameter(parameters, name, OTX::IntegerType).Int()));
}

// Whether parameters name a step that waits for the device, as far as they tell at once; a
// step that fails on its parameters gives its place up when it is served.
bool waitsForDevice(const COtxValue& parameters) {
    try {
        const std::string cmd = OTX::GetParameter(parameters, "Cmd", OTX::StringType).String();
        if (cmd == VustikCommandNames[4])
            return !OTX::GetParameter(parameters, "Filepath", OTX::StringType).String().empty();
        // Whole names are compared here, while NativeMethod first tests prefixes: a longer name
        // never reaches a device step, so it must not hold a place.
        return std::find(VustikCommandNames.begin(), VustikCommandNames.end(), cmd) != VustikCommandNames.end();
    } catch (...) {
        // Unreadable parameters reserve nothing; the failure is answered when NativeMethod reads
        // them itself.
        return false;
    }
}

}  // namespace

HandleVustikDevice::HandleVustikDevice(IFlaskor* device, ITransferManager* transferManager,
                                       std::weak_ptr<vormextension::CommandInterface> answers)
    : device_(device), transferManager_(transferManager), answers_(std::move(answers)) {
    // The thread starts in the body, once all members exist, since serveSteps uses the mutex, the
    // queue and the flags at once. A channel that is missing or already gone leaves serving_
    // false, and steps then run in their callers.
    if (!answers_.expired()) {
        serving_ = true;
        deviceThread_ = std::thread([this] { serveSteps(); });
    }
}

HandleVustikDevice::~HandleVustikDevice() {
    {
        std::lock_guard guard(queueLock_);
        // Emptying the queue also removes places that have no step yet, for which finish would
        // otherwise wait. Steps dropped here get no answer, unlike those dropped by stop.
        queue_.clear();
    }
    finish();
}

void HandleVustikDevice::finish() {
    {
        std::lock_guard guard(queueLock_);
        finishing_ = true;
    }
    queueChanged_.notify_all();
    // A thread cannot join itself, so a call made from within a step returns without waiting.
    // After a completed join the thread is no longer joinable, and a second call passes straight
    // through.
    if (deviceThread_.joinable() && deviceThread_.get_id() != std::this_thread::get_id()) deviceThread_.join();
}

void HandleVustikDevice::stop() {
    std::deque<Place> dropped;
    {
        std::lock_guard guard(queueLock_);
        stopped_ = true;
        finishing_ = true;
        // Swapping the queue out under the lock lets the cancelled answers be sent without it, so
        // a slow sendResponse does not block other users of queueLock_. With the queue empty and
        // finishing_ set, the device thread leaves after its current step.
        dropped.swap(queue_);
    }
    queueChanged_.notify_all();
    // A place not yet taken is answered when its request comes (stopped).
    for (Place& place : dropped)
        if (place.step) place.step(true);
    if (deviceThread_.joinable() && deviceThread_.get_id() != std::this_thread::get_id()) deviceThread_.join();
}

void HandleVustikDevice::serveSteps() {
    for (;;) {
        QueuedStep job;
        {
            std::unique_lock lock(queueLock_);
            // The first place waits for its step, also when finishing: it is taken or given up.
            queueChanged_.wait(lock, [this] {
                // Only the front place decides. If A was read before B but B's step arrives first,
                // the thread sleeps until A's place is filled or released, which keeps the order
                // of reading. With an empty queue only finishing_ ends the wait.
                return queue_.empty() ? finishing_ : static_cast<bool>(queue_.front().step);
            });
            if (queue_.empty()) {
                // The flag falls under the same lock that deviceStep holds when it tests it, so no
                // step can be queued after the thread has decided to leave.
                serving_ = false;
                return;
            }
            job = std::move(queue_.front().step);
            queue_.pop_front();
        }
        // Runs without queueLock_, so requests can still be reserved, queued and refused during a
        // long transfer.
        job(false);
    }
}

void HandleVustikDevice::RequestRead(const std::string&, const COtxValue& parameters) {
    const std::uint64_t ticket = vormextension::ReadTicket::current();
    // Ticket 0 stands for no read, so a place could not be matched to its request later. Without a
    // device or transfer manager NativeMethod answers before any step, and a place would only
    // delay others.
    if (ticket == 0 || !device_ || !transferManager_ || !waitsForDevice(parameters)) return;
    std::lock_guard guard(queueLock_);
    // While finishing, a new place would make the device thread wait for yet another request. Up
    // to 64 places may wait below, not counting the running step, which has already left the
    // queue.
    if (!serving_ || finishing_) return;
    // A flood of device requests is refused in read order rather than holding the dispatcher's workers.
    if (queue_.size() >= MaxWaitingSteps)
        refused_.insert(ticket);
    else
        queue_.push_back(Place{ticket, nullptr});
}

void HandleVustikDevice::RequestDropped(const std::string&, const COtxValue&) {
    releasePlace(vormextension::ReadTicket::current());
}

// May be called whatever became of the request, because only a place still without a step is
// erased. After deviceStep has queued the step, its place is filled or already popped, so nothing
// matches and the step stays. If deviceStep was never reached, the reservation or the refusal mark
// goes.
void HandleVustikDevice::releasePlace(std::uint64_t ticket) {
    if (ticket == 0) return;
    bool released = false;
    {
        std::lock_guard guard(queueLock_);
        refused_.erase(ticket);
        const auto place = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Place& p) { return p.ticket == ticket && !p.step; });
        if (place != queue_.end()) {
            queue_.erase(place);
            released = true;
        }
    }
    if (released) queueChanged_.notify_all();  // the steps behind it may run
}

COtxValue HandleVustikDevice::deviceStep(const std::string& requestName, const COtxValue& id, std::uint64_t ticket,
                                         Step step) {
    // The closure holds copies of the name, the id and the step, as the device thread may run it
    // after NativeMethod has returned. The type starts as Fail, and only a step that returns
    // normally changes it.
    QueuedStep queued = [this, requestName, id, step](bool cancelled) {
        // The answer as the dispatcher would give it for the same result or failure.
        int type = vormextension::Fail;
        COtxValue value = COtxString(DeviceStepCancelledText);
        if (!cancelled) {
            try {
                {
                    std::lock_guard device(deviceLock_);
                    value = step();
                }
                type = vormextension::Success;
            } catch (const COtxException& e) {
                value = COtxString(e.Exception());
            } catch (const COtxValue& thrown) {
                value = thrown;
            } catch (const std::exception& e) {
                value = COtxString(e.what());
            } catch (...) {
                value = COtxString("Unknown exception");
            }
        }
        // deviceLock_ is already free here, so a slow channel does not hold the device. If the
        // channel is gone, the step has still run and only its answer is lost. A failed send is
        // caught because an exception leaving the thread's function would end the process.
        if (const auto answers = answers_.lock()) {
            try {
                answers->sendResponse(type, requestName, id, value);
            } catch (const std::exception& e) {
                VORM_LOG(Vorm::logERROR, "HandleVustikDevice::NativeMethod") << "no answer sent: " << e.what();
            }
        }
    };
    {
        std::lock_guard guard(queueLock_);
        if (stopped_) throw std::runtime_error(DeviceStepCancelledText);
        // Must come before the queueing below: a refused ticket has no place, so it would
        // otherwise be queued like a request that was not told of.
        if (ticket != 0 && refused_.erase(ticket) != 0) throw std::runtime_error(DeviceBusyText);
        const auto place = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const Place& p) { return ticket != 0 && p.ticket == ticket && !p.step; });
        if (place != queue_.end()) {
            // The step takes the position reserved at the read, so it still waits for the places
            // ahead of it.
            place->step = std::move(queued);
            queueChanged_.notify_all();
            return COtxValue();
        }
        if (serving_) {
            // Not told of at its read: queued now, refused here when the queue is full.
            if (queue_.size() >= MaxWaitingSteps) throw std::runtime_error(DeviceBusyText);
            // Ticket 0 matches no lookup, so this place can be neither filled again nor released;
            // it has its step from the start.
            queue_.push_back(Place{0, std::move(queued)});
            queueChanged_.notify_all();
            return COtxValue();
        }
    }
    // Reached when no device thread serves, because there was no channel or finish has ended it.
    // What the step throws goes to the caller.
    std::lock_guard device(deviceLock_);
    return step();
}

COtxValue HandleVustikDevice::NativeMethod(const std::string& requestName, const COtxValue& id,
                                           const COtxValue& parameters) {
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "Starting..";
    // The place reserved when the request was read, given up on every way out that queues no step.
    const std::uint64_t ticket = vormextension::ReadTicket::current();
    struct Release {
        HandleVustikDevice& self;
        const std::uint64_t ticket;
        ~Release() { self.releasePlace(ticket); }
    } release{*this, ticket};
    if (!device_) return CodeMessageResult(-2, "Failure to initialize the Device Handler");
    if (!transferManager_) return CodeMessageResult(-3, "Failure to initialize the Trasnfer Manager");

    const std::string cmd = OTX::GetParameter(parameters, "Cmd", OTX::StringType).String();
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "Cmd = " << Vorm::logValue(cmd) << " - ";
    bool known = false;
    // rfind at position 0 is a prefix test: "HandleVustikDevice_UnlockDevice2" passes it, equals
    // none of the names below and ends as "Cmd Not managed" instead of "Invalid Cmd".
    for (const std::string& name : VustikCommandNames) known = known || cmd.rfind(name, 0) == 0;
    if (cmd.empty() || !known) return CodeMessageResult(-1, "Invalid Cmd");

    if (cmd == VustikCommandNames[0]) {
        const int nbPowerOn = lowInt(parameters, "NbPowerOn");
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "StartDetectDevice .. nbPwrOn = " << nbPowerOn;
        return deviceStep(requestName, id, ticket, [this, nbPowerOn] { return startDetectDevice(nbPowerOn); });
    }
    if (cmd == VustikCommandNames[1]) {
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "UnlockDevice ..";
        return deviceStep(requestName, id, ticket, [this]() -> COtxValue {
            if (device_->unlockUSBDevice(true)) return CodeMessageResult(1010, "UnlockedDevice");
            throw CodeMessageResult(1011, "LockedDevice");
        });
    }
    if (cmd == VustikCommandNames[2]) {
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "FormatDevice ..";
        const std::string format = OTX::GetParameter(parameters, "Format", OTX::StringType).String();
        const bool quick = OTX::GetParameter(parameters, "QuickFormat", OTX::BooleanType).Bool();
        return deviceStep(requestName, id, ticket, [this, format, quick] { return startFormatDevice(format, quick); });
    }
    if (cmd == VustikCommandNames[3]) {
        const int number = lowInt(parameters, "NbPowerOn");
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "SetPowerOnNumber ...";
        // Thrown before deviceStep, so a 0 does not wait for the device, and the reserved place is
        // freed at once for the steps behind it.
        if (number < 1) throw CodeMessageResult(1031, "PowerOnNotSet");
        return deviceStep(requestName, id, ticket, [this, number]() -> COtxValue {
            if (device_->setPowerOnNumber(number)) return CodeMessageResult(1030, "PowerOnSet");
            throw CodeMessageResult(1031, "PowerOnNotSet");
        });
    }
    if (cmd == VustikCommandNames[4]) {
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "TransferFlashFile ...";
        std::string path;
        try {
            path = OTX::GetParameter(parameters, "Filepath", OTX::StringType).String();
            VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "Filepath = " << Vorm::logValue(path);
        } catch (const std::exception& e) {
            // A parameter that cannot be read is only logged: path stays empty, and the request is
            // answered with 1042 just like an empty path.
            VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "TransferFlashFile exception " << e.what();
        }
        if (path.empty()) return startFlashFileTransfer(path);  // fails without the device
        return deviceStep(requestName, id, ticket, [this, path] { return startFlashFileTransfer(path); });
    }
    if (cmd == VustikCommandNames[5]) {
        VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "DeleteContent ...";
        return deviceStep(requestName, id, ticket, [this]() -> COtxValue {
            if (device_->eraseDevice()) return CodeMessageResult(1050, "FileDeleted");
            throw CodeMessageResult(1051, "FileNotDeleted");
        });
    }
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::NativeMethod") << "Cmd not managed ..";
    return CodeMessageResult(-1, "Cmd Not managed");
}

COtxValue HandleVustikDevice::startDetectDevice(int nbPowerOn) {
    bool detected = false;
    // Zero and negative counts skip the library and end as 1002.
    if (nbPowerOn > 0) detected = device_->detectUSBDevice(nbPowerOn);
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::startDetectDevice") << "StartDetectDevice .." << detected << "-";
    if (detected) return CodeMessageResult(1001, "DeviceDetected");
    throw CodeMessageResult(1002, "DeviceNotDetected");
}

COtxValue HandleVustikDevice::startFormatDevice(const std::string& fileSystem, bool quickFormat) {
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::startFormatDevice")
        << "newFormat = " << Vorm::logValue(fileSystem) << " - quickFormat = " << quickFormat << " - ";
    // An empty file system name leaves the device untouched and gives the same 1021 as a format
    // that failed.
    if (!fileSystem.empty() && device_->formatDeviceIfNeeded(fileSystem, quickFormat))
        return CodeMessageResult(1020, "FormatedDevice");
    throw CodeMessageResult(1021, "NotFormatedDevice");
}

COtxValue HandleVustikDevice::startFlashFileTransfer(const std::string& filePath) {
    VORM_LOG(Vorm::logTRACE, "HandleVustikDevice::startFlashFileTransfer")
        << "startFlashFileTransfer :" << Vorm::logValue(filePath);
    // Has to precede the use of transferManager_, since NativeMethod calls this with an empty path
    // on the worker, without deviceLock_.
    if (filePath.empty()) throw CodeMessageResult(1042, "TransferMissingParameter");
    if (transferManager_->performsTransferToUSBDevice(filePath)) return CodeMessageResult(1040, "TransferComplete");
    throw CodeMessageResult(1041, "TransferFailed");
}

}  // namespace kyd
