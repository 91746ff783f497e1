// Fuzz target for the DDP reader: any input either reads or fails with std::runtime_error,
// over a seekable and a non-seekable stream alike, and the entries never hold more bytes
// than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "RuntimeLibrary/DDPObject.h"

namespace {

class ViewBuf : public std::streambuf {
public:
    ViewBuf(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

std::size_t readAndMeasure(std::istream& in) {
    Vorm::DDP::DDPObject object(12);
    try {
        in >> object;
    } catch (const std::runtime_error&) {
    }
    std::size_t total = 0;
    for (const auto& [key, sink] : object.GetEntries()) {
        if (key.name.empty() || key.type.empty()) std::abort();
        char piece[4096];
        while (sink->read(piece, sizeof piece) || sink->gcount() > 0) total += static_cast<std::size_t>(sink->gcount());
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::istringstream seekable(std::string(bytes, size));
    const std::size_t fromSeekable = readAndMeasure(seekable);
    ViewBuf view(bytes, size);
    std::istream plain(&view);
    const std::size_t fromPlain = readAndMeasure(plain);
    if (fromSeekable > size || fromPlain != fromSeekable) std::abort();
    return 0;
}
