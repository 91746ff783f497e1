/*
 * Answers the machine's serial number, read from the DMI product_serial file. Query puts the
 * file's first line behind a label, and ParseQuery takes the value back out of that text.
 * NativeMethod keeps the value in serialNumber_ under lock_, so later calls on the same object do
 * not read the file again.
 */
#include "KydExtension/GetSerialNumber.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <unistd.h>

#include "KydExtension/WindowsHelpers.h"
#include "outside/Skarn/CLog.h"
#include "outside/Skarn/LogValue.h"
#include "platform/fd/UniqueFd.h"

namespace kyd {

namespace {

// Query writes this label and ParseQuery searches for it, so both depend on the same text, spaces
// included.
constexpr const char* Key = "IdentifyingNumber : ";
// Compared before a chunk is appended, so the text can pass it by up to 255 bytes.
constexpr std::size_t MaxSerialFile = 64 * 1024;

std::string serialFile() {
    // An unset or empty VORM_DMI_DIR selects the system folder.
    const char* folder = std::getenv("VORM_DMI_DIR");
    return std::string(folder && *folder ? folder : "/sys/class/dmi/id") + "/product_serial";
}

}  // namespace

COtxValue GetSerialNumber::NativeMethod(const std::string&, const COtxValue&, const COtxValue&) {
    VORM_LOG(Vorm::logTRACE, "GetSerialNumber::NativeMethod") << "";
    std::lock_guard guard(lock_);  // one query at a time; the first success stays
    // ParseQuery throws rather than return an empty string, so empty means not yet read; after a
    // failure the member stays empty and the next call tries again.
    if (serialNumber_.empty()) serialNumber_ = ParseQuery(Query());
    std::map<COtxValue, COtxValue> result;
    result[COtxString("SerialNumber")] = COtxString(serialNumber_);
    return COtxMap(result);
}

std::string GetSerialNumber::Query() {
    const std::string path = serialFile();
    vorm::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        VORM_LOG(Vorm::logERROR, "GetSerialNumber::Query") << "cannot open " << path;
        throw std::runtime_error("Failed to read query");
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so it is repeated.
            if (errno == EINTR) continue;
            throw std::runtime_error("Failed to read query");
        }
        if (n == 0 || text.size() >= MaxSerialFile) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // A file holding just a newline passes here and fails in ParseQuery instead, where its value
    // is empty.
    if (text.empty()) throw std::runtime_error("Failed to query serial number");
    VORM_LOG(Vorm::logTRACE, "GetSerialNumber::Query") << "Read " << text.size() << " bytes from query";
    // Without a newline, find gives npos and substr keeps the whole text: "AB12\n" and "AB12" both
    // become "IdentifyingNumber : AB12\r\n".
    return Key + text.substr(0, text.find('\n')) + "\r\n";
}

std::string GetSerialNumber::ParseQuery(const std::string& text) {
    std::string value;
    if (const std::size_t key = text.find(Key); key != std::string::npos) {
        const std::size_t start = key + std::string(Key).size();
        // The value ends at the first carriage return, or failing that at the first newline; with
        // neither it stays empty and the call throws.
        std::size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.find('\n', start);
        if (end != std::string::npos)
            value = RemoveCharacter(RemoveCharacter(text.substr(start, end - start), '\r'), '\n');
        if (!value.empty()) {
            VORM_LOG(Vorm::logTRACE, "GetSerialNumber::ParseQuery")
                << "Found Serial Number, value: (" << Vorm::logValue(value) << ")";
        }
    }
    if (value.empty()) throw std::runtime_error("Failed to parse serial number");
    return value;
}

}  // namespace kyd
