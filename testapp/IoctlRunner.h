#pragma once
// One IOCTL of a link tab's "listIOCTL", run at once: its inputs asked through the Prompter (title
// "Query"), PDUIoCtl called with the module handle and the link handle (PDU_HANDLE_UNDEF while the
// tab has no link), the outcome shown in a box titled "Execute IOCTL", the output item given back
// with PDUDestroyItem. The IOCTL is chosen by the SHORT_NAME of its IO_CTRL; a name the test
// application does not know is reported and not sent. Every typed number is read whole in C
// notation at 32 bits; a text that is none refuses the run with "Invalid data" and sends nothing.
// A cancelled input ends the run silently. Resetting the combo box is the caller's business.
#include <QString>

#include <cstdint>

#include "outside/pdu/pdu_api.h"

class PDUFunctionTable;
class QWidget;

namespace kestrin {

class Prompter;

// The two functions an IOCTL run calls.
struct IoctlFunctions {
    decltype(&::PDUIoCtl) PDUIoCtl = nullptr;
    decltype(&::PDUDestroyItem) PDUDestroyItem = nullptr;
};

// name: the IO_CTRL's SHORT_NAME (the entry's text); ioctlId: its ID (the entry's user data).
void runIoctl(const QString& name, uint32_t ioctlId, const IoctlFunctions& functions, uint32_t hMod, uint32_t hCLL,
              Prompter& prompter, QWidget* parent);
void runIoctl(const QString& name, uint32_t ioctlId, const PDUFunctionTable& functions, uint32_t hMod, uint32_t hCLL,
              Prompter& prompter, QWidget* parent);

}  // namespace kestrin
