// (data type x value text) through the text constructor, into parameter data and back, freed as
// DestroyItem frees it, and through the serialised form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/CComParamData.h"
#include "lib/CUtil.h"
#include "lib/tests/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzzSandbox();
    if (size < 1) return 0;
    // The first byte picks the data type: 0 to 9 for 0x101 to 0x109 and one unknown type.
    const uint32_t type = bytes[0] % 10 == 9 ? 0u : PDU_PT_UNUM8 + bytes[0] % 10;
    const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    try {
        const CComParamData value(type, text.c_str());
        auto* item =
            new PDU_PARAM_ITEM{PDU_IT_PARAM, 1, static_cast<T_PDU_PT>(type), PDU_PC_COM, value.CreateParamData()};
        if (item->pComParamData && value.MaxLength() != 0 && value.ArraySize() <= value.MaxLength()) {
            const CComParamData back(type, static_cast<const void*>(item->pComParamData));
            if (!(back == value) && CComParamData::KnownType(type)) std::abort();
        }
        DestroyItem(reinterpret_cast<PDU_ITEM*>(item));

        std::vector<uint8_t> area(64 + size * 8);
        Buffer buffer(area.data(), static_cast<uint32_t>(area.size()));
        BinOutStream out(buffer);
        out << value;
        BinInStream in(buffer);
        BinSerialisable* read = nullptr;
        in >> read;
        std::unique_ptr<BinSerialisable> owned(read);
    } catch (T_PDU_ERROR) {
    } catch (const std::overflow_error&) {
    }
    return 0;
}
