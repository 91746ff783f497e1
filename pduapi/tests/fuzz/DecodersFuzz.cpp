// The decoders of the local server's replies and events; the first byte picks one.
#include <cstddef>
#include <cstdint>

#include "pduapi/SimuItems.h"

using namespace zorvpdu;

// Decodes the bytes after the selector and frees the result with the function that fits its type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // An exact-size copy, so that a memory checker can notice a read past the payload's end.
    const Bytes payload(data + 1, data + size);
    PayloadReader in(payload);
    // Stays null in the two event cases, which free their own result; freeItem is then called with
    // null.
    PDU_ITEM* item = nullptr;
    uint32_t token = 0;
    switch (data[0] % 6) {
        case 0:
            item = reinterpret_cast<PDU_ITEM*>(decodeParam(in));
            break;
        case 1:
            item = reinterpret_cast<PDU_ITEM*>(decodeModuleList(in));
            break;
        case 2:
            item = reinterpret_cast<PDU_ITEM*>(decodeResourceIds(in));
            break;
        case 3:
            item = reinterpret_cast<PDU_ITEM*>(decodeUniqueRespIdTable(in));
            break;
        case 4:
            freeEventItem(decodeEvent(payload, true, token));
            break;
        default:
            freeEventItem(decodeEvent(payload, false, token));
            break;
    }
    freeItem(item);
    return 0;
}
