#include "testapp/IoctlAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kestrin {

namespace {

// strerror_r comes in two forms; either gives its text here.
[[maybe_unused]] const char* messageOf(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* messageOf(int xsiResult, const char* buffer) { return xsiResult == 0 ? buffer : nullptr; }

}  // namespace

AddressReading readDestinationAddress(const QByteArray& text) {
    AddressReading reading;
    // A text with a NUL in it would be read only up to the NUL.
    if (text.contains('\0')) return reading;
    const struct {
        int family;
        uint32_t version;
        std::size_t size;
    } forms[] = {{AF_INET, 4, 4}, {AF_INET6, 6, 16}};
    for (const auto& form : forms) {
        unsigned char bytes[16] = {};
        errno = 0;
        const int converted = ::inet_pton(form.family, text.constData(), bytes);
        if (converted == 1) {
            reading.address = DestinationAddress{form.version, {bytes, bytes + form.size}};
            return reading;
        }
        if (converted < 0 && errno != 0) {
            reading.errorCode = errno;
            return reading;
        }
    }
    return reading;
}

QString WindowsErrorText(uint32_t code) {
    const QString unknown = QStringLiteral("<unknown>");
    if (code > static_cast<uint32_t>(INT_MAX)) return unknown;
    const int number = static_cast<int>(code);
    // A number without a name is one the system has no message for ("Unknown error N").
    if (!::strerrorname_np(number)) return unknown;
    char buffer[256] = {};
    const char* message = messageOf(::strerror_r(number, buffer, sizeof buffer), buffer);
    if (!message || !*message) return unknown;
    return QString::fromLocal8Bit(message);
}

}  // namespace kestrin
