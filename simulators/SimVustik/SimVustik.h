#pragma once
// The simulated USB storage device: one device interface socket in <folder>/devices/ that answers the
// device's commands, and the volumes it publishes in <folder>/volumes/ (platform/usb/SimUsbFolder.h,
// platform/usbstorage/SimVolume.h), as its Scenario says.
//   0x84       -> [0x84, version high, version low]
//   0x82 0x04 n   stores n; no answer
//   0x83 0x04  -> [0x83, n] (or the scenario's fault)
//   0x80       the socket goes away; after the arrival delay the volumes are published, each made
//              aside and renamed into place
// Every command received is appended to <folder>/record as hex bytes, one line each.
#include <cstdint>
#include <string>
#include <vector>

#include "simulators/SimVustik/Scenario.h"

namespace vorm::simvustik {

// Interface path of the simulated device with the given serial: its socket's file name.
std::string devicePath(const std::string& serial);

class SimVustik {
public:
    SimVustik(std::string folder, Scenario scenario);
    // Publishes the existing volumes and the device, then serves until stopFd reaches end of file.
    // Throws std::runtime_error when the folder cannot be laid out.
    void run(int stopFd);

private:
    void publishDevice();
    void removeDevice();
    void serveCommand();
    // Makes the volume aside (with the scenario's file system); returns its folder.
    std::string prepareVolume(const std::string& id, const std::vector<std::string>& flags);
    // Renames a volume made aside into place: its arrival.
    void publishVolume(const std::string& aside, const std::string& id);
    void record(const uint8_t* bytes, std::size_t size);

    std::string folder_;
    Scenario scenario_;
    int listener_ = -1;
    int client_ = -1;
    uint8_t powerOn_ = 0;
};

}  // namespace vorm::simvustik
