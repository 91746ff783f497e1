#pragma once
// "GetSerialNumber": the PC's serial number as the firmware reports it, {"SerialNumber": text},
// read once and then kept. The firmware's text is read in-process from product_serial in
// $VORM_DMI_DIR, else /sys/class/dmi/id (root only on most systems).
#include <mutex>
#include <string>

#include "extension/NativeMethodInterface.h"

namespace kyd {

class GetSerialNumber : public vormextension::NativeMethodInterface {
public:
    COtxValue NativeMethod(const std::string& requestName, const COtxValue& id, const COtxValue& parameters) override;

    // The query's text, "IdentifyingNumber : " + the first line of the firmware's serial + CR LF.
    // Throws "Failed to read query" when it cannot be read, "Failed to query serial number" when
    // it is empty.
    static std::string Query();
    // The value after "IdentifyingNumber : " up to the line end, with CR and LF removed; throws
    // "Failed to parse serial number" when there is none or it is empty.
    static std::string ParseQuery(const std::string& text);

private:
    std::mutex lock_;
    std::string serialNumber_;  // empty until the first success
};

}  // namespace kyd
