#pragma once
// One D-PDU API event as the communication interface reports it to its listener.
#include <iosfwd>
#include <string>

#include "outside/pdu/pdu_api.h"

namespace ComInterface {

class PDUEventItem {
public:
    // code: the status of a status item, the error code of an error item, the information
    // code of an information item, 0 for other items.
    PDUEventItem(T_PDU_IT itemType, int code, UNUM32 hMod, UNUM32 hCLL, UNUM32 extraInfo, UNUM32 timestamp)
        : itemType_(itemType), code_(code), hMod_(hMod), hCLL_(hCLL), extraInfo_(extraInfo), timestamp_(timestamp) {}

    T_PDU_IT ItemType() const { return itemType_; }
    int Code() const { return code_; }
    UNUM32 Module() const { return hMod_; }  // PDU_HANDLE_UNDEF for a system event
    UNUM32 Link() const { return hCLL_; }    // PDU_HANDLE_UNDEF for a module or system event
    UNUM32 ExtraInfo() const { return extraInfo_; }
    UNUM32 Timestamp() const { return timestamp_; }

    // "item 0x1301 code 0x8064 module 1", with " link N" for a link event.
    std::string ToString() const;

private:
    T_PDU_IT itemType_;
    int code_;
    UNUM32 hMod_;
    UNUM32 hCLL_;
    UNUM32 extraInfo_;
    UNUM32 timestamp_;
};

std::ostream& operator<<(std::ostream& out, const PDUEventItem& item);

}  // namespace ComInterface
