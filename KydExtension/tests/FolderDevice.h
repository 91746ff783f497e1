#pragma once
// A device whose volume is a plain folder and whose every step succeeds, for the transfer
// manager's library tests.
#include <string>

#include "Flaskor/IFlaskor.h"

namespace kydtest {

class FolderDevice : public IFlaskor {
public:
    explicit FolderDevice(std::string volume) : volume_(std::move(volume)) {}
    bool detectUSBDevice(int) override { return true; }
    bool formatDeviceIfNeeded(std::string, bool) override { return true; }
    bool unlockUSBDevice(bool) override { return true; }
    bool setPowerOnNumber(int) override { return true; }
    bool eraseDevice() override { return true; }
    bool startTranfert(std::string) override { return false; }
    std::string getVolumePath_old() override { return volume_; }
    std::string getVolumePath() override { return volume_; }
    bool holdsVolume(std::string volume) override { return volume == volume_; }

private:
    std::string volume_;
};

}  // namespace kydtest
