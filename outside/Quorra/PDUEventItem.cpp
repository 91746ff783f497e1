/*
 * Renders an event as one line of text for logs and streams, naming the module and link only when
 * their handles are defined.
 */
#include "outside/Quorra/PDUEventItem.h"

#include <cstdio>
#include <ostream>

namespace ComInterface {

std::string PDUEventItem::ToString() const {
    char text[96];
    // Two 32-bit values need at most eight digits each, so the text fits the buffer.
    std::snprintf(text, sizeof text, "item 0x%X code 0x%X", static_cast<unsigned>(itemType_),
                  static_cast<unsigned>(code_));
    std::string result = text;
    if (hMod_ != PDU_HANDLE_UNDEF) result += " module " + std::to_string(hMod_);
    if (hCLL_ != PDU_HANDLE_UNDEF) result += " link " + std::to_string(hCLL_);
    return result;
}

std::ostream& operator<<(std::ostream& out, const PDUEventItem& item) { return out << item.ToString(); }

}  // namespace ComInterface
