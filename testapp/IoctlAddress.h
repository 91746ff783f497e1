#pragma once
// Destination addresses of a vehicle identification request as the user types them, and the
// system's text for an error code of their conversion.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "testapp/IoctlInput.h"

namespace kestrin {

struct AddressReading {
    std::optional<DestinationAddress> address;  // none: the text is no address
    int errorCode = 0;                          // the conversion's own failure, 0 for none
};

// text (Latin-1) read as an IPv4 address and, when it is none, as an IPv6 address
// (inet_pton): version 4 with 4 bytes or version 6 with 16, in network order.
AddressReading readDestinationAddress(const QByteArray& text);

// The system's message for an error code (strerror_r, in the language of the process's locale),
// as the system gives it; "<unknown>" when the system has no message for the code.
QString WindowsErrorText(uint32_t code);

}  // namespace kestrin
