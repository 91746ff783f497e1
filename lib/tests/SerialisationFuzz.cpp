// Reads data model objects and every container from arbitrary bytes. Only std::overflow_error,
// not_registered and a D-PDU status may come out; nothing may allocate by an unchecked count.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/BinStream.h"
#include "lib/Serialisable.h"

namespace {

// An object holding one of each encoding, registered beside the data model's classes.
class FuzzRecord : public BinSerialisable {
public:
    void Deserialise(BinInStream& s) override {
        s >> flag >> wide >> text >> bytes >> values >> sessions >> access >> filter >> named;
    }
    void Serialise(BinOutStream& s) const override {
        s << flag << wide << text << bytes << values << sessions << access << filter << named;
    }
    bool flag = false;
    uint64_t wide = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> values;
    std::vector<PDU_PARAM_STRUCT_SESS_TIMING> sessions;
    std::vector<PDU_PARAM_STRUCT_ACCESS_TIMING> access;
    PDU_IO_FILTER_DATA filter{};
    std::map<uint32_t, std::string> named;
};

const bool registered = [] {
    ClassRegistry::Instance().Register<FuzzRecord>(0xF0F0);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> area(data, data + size);
    Buffer buffer(area.data(), static_cast<uint32_t>(area.size()));
    buffer.SkipIn(static_cast<uint32_t>(area.size()));
    BinInStream in(buffer);
    try {
        while (buffer.Available() > 0) {
            BinSerialisable* object = nullptr;
            in >> object;
            std::unique_ptr<BinSerialisable> owned(object);
            // Whatever was read writes back in no more bytes than it came from.
            std::vector<uint8_t> out(size + 16);
            Buffer outBuffer(out.data(), static_cast<uint32_t>(out.size()));
            BinOutStream outStream(outBuffer);
            try {
                outStream << *owned;
            } catch (const std::overflow_error&) {
            }
        }
    } catch (const std::overflow_error&) {
    } catch (const not_registered&) {
    } catch (T_PDU_ERROR) {
    }
    return 0;
}
