#pragma once
// What the USB storage device method asks of the transfer manager: put the flashware of a stored
// file onto the device's volume.
#include <string>

namespace kyd {

class ITransferManager {
public:
    // True when the flashware of the stored file `fileName` is on the volume; every failure of
    // the transfer is false, nothing is thrown.
    virtual bool performsTransferToUSBDevice(std::string fileName) = 0;
    virtual ~ITransferManager() = default;
};

}  // namespace kyd
