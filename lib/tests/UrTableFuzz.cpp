// A unique-response-id table form read from arbitrary bytes, written back and read again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lib/CURDataItem.h"
#include "lib/tests/FuzzSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzzSandbox();
    std::vector<uint8_t> area(bytes, bytes + size);
    Buffer buffer(area.data(), static_cast<uint32_t>(area.size()));
    buffer.SkipIn(static_cast<uint32_t>(area.size()));
    BinInStream in(buffer);
    CURTableData table;
    try {
        in >> static_cast<BinSerialisable&>(table);
    } catch (const std::overflow_error&) {
        return 0;
    } catch (T_PDU_ERROR) {
        return 0;
    }
    // What was read writes back and reads again to the same count.
    std::vector<uint8_t> out(size * 2 + 64);
    Buffer written(out.data(), static_cast<uint32_t>(out.size()));
    BinOutStream writer(written);
    writer << table;
    BinInStream reader(written);
    CURTableData again;
    reader >> static_cast<BinSerialisable&>(again);
    if (again.GetCount() != table.GetCount()) std::abort();
    return 0;
}
