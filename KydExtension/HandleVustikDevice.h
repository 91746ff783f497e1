#pragma once
// "HandleVustikDevice": one step of the USB storage device per request, named by "Cmd":
// "HandleVustikDevice_" + StartDetectDevice, UnlockDevice, FormatDevice, SetPowerOnNumber,
// TransferFlashFile or DeleteContent. Each answers a CodeMessageResult: returned on success (and
// for -1 "Invalid Cmd" / "Cmd Not managed", -2 no device, -3 no transfer manager), thrown on
// failure. Device steps and transfers run one at a time: the device library keeps one state.
#include <mutex>

#include "Flaskor/IFlaskor.h"
#include "KydExtension/TransferManager.h"
#include "extension/NativeMethodInterface.h"

namespace kyd {

class HandleVustikDevice : public vormextension::NativeMethodInterface {
public:
    // Neither is owned; either may be null.
    HandleVustikDevice(IFlaskor* device, ITransferManager* transferManager);

    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

private:
    COtxValue startDetectDevice(int nbPowerOn);
    COtxValue startFormatDevice(const std::string& fileSystem, bool quickFormat);
    COtxValue startFlashFileTransfer(const std::string& filePath);

    IFlaskor* device_;
    ITransferManager* transferManager_;
    std::mutex deviceLock_;
};

}  // namespace kyd
