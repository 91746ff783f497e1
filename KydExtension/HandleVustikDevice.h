#pragma once
// "HandleVustikDevice": one step of the USB storage device per request, named by "Cmd":
// "HandleVustikDevice_" + StartDetectDevice, UnlockDevice, FormatDevice, SetPowerOnNumber,
// TransferFlashFile or DeleteContent. Each answers a CodeMessageResult: returned on success (and
// for -1 "Invalid Cmd" / "Cmd Not managed", -2 no device, -3 no transfer manager), thrown on
// failure. Device steps and transfers run one at a time: the device library keeps one state.
//
// With an answer channel, the steps run on a device thread of their own, which sends each answer
// when its step ends: a request waiting for the device holds no dispatcher worker. A device step
// takes its place in the queue when its request is read (RequestRead), so the steps run in the
// order read, whichever worker serves them first; the place waits for its request and is given
// up when the request fails before its step or is dropped (RequestDropped). A request read while
// MaxWaitingSteps steps wait fails at once (DeviceBusyText). A request the method was not told of
// queues at its call. Without a channel, a step runs on the caller's thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Flaskor/IFlaskor.h"
#include "KydExtension/TransferManager.h"
#include "extension/CommandInterface.h"
#include "extension/NativeMethodInterface.h"

namespace kyd {

class HandleVustikDevice : public vormextension::NativeMethodInterface {
public:
    // Steps waiting for the device; a further request is refused, never held.
    static constexpr std::size_t MaxWaitingSteps = 64;

    // Neither is owned; either may be null. answers receives the answers of the device steps.
    HandleVustikDevice(IFlaskor* device, ITransferManager* transferManager,
                       std::weak_ptr<vormextension::CommandInterface> answers = {});
    // Drops the steps that have not started and waits for the running one.
    virtual ~HandleVustikDevice();
    HandleVustikDevice(const HandleVustikDevice&) = delete;
    HandleVustikDevice& operator=(const HandleVustikDevice&) = delete;

    // An empty value when the step was queued for the device thread (answered from there).
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;
    // Reserves the place of a device step, or marks it refused while the queue is full.
    void RequestRead(const std::string& requestName, const COtxValue& parameters) override;
    // Gives up the place of a request that is not served.
    void RequestDropped(const std::string& requestName, const COtxValue& parameters) override;

    // Runs every queued step to its end and stops the device thread; later steps run on the
    // caller's thread.
    void finish();

    // Drops the steps that have not started, each answered "Fail" with DeviceStepCancelledText,
    // refuses later ones with that text, and waits for the running step to end.
    void stop();

private:
    using Step = std::function<COtxValue()>;
    // Runs its step and answers it, or (cancelled) only answers it.
    using QueuedStep = std::function<void(bool cancelled)>;
    // A place in the queue: the step, or none yet while its request, read under ticket, has not
    // been served.
    struct Place {
        std::uint64_t ticket = 0;
        QueuedStep step;
    };

    COtxValue startDetectDevice(int nbPowerOn);
    COtxValue startFormatDevice(const std::string& fileSystem, bool quickFormat);
    COtxValue startFlashFileTransfer(const std::string& filePath);
    // Runs step now, or puts it in the place read for ticket, or queues it when the device thread
    // serves; see NativeMethod.
    COtxValue deviceStep(const std::string& requestName, const COtxValue& id, std::uint64_t ticket, Step step);
    // Ends what the read of ticket left, if its step has not taken it.
    void releasePlace(std::uint64_t ticket);
    void serveSteps();

    IFlaskor* device_;
    ITransferManager* transferManager_;
    std::weak_ptr<vormextension::CommandInterface> answers_;
    std::mutex deviceLock_;  // held by every call into the device library and each transfer

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Place> queue_;
    std::set<std::uint64_t> refused_;  // requests read while the queue was full
    bool serving_ = false;
    bool finishing_ = false;
    bool stopped_ = false;
    std::thread deviceThread_;
};

}  // namespace kyd
