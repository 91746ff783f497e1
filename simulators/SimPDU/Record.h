#pragma once
// Item arguments of a call as the record file shows them: "{Field=value ...}" with numbers in
// decimal, bytes as hexadecimal digits, texts in double quotes, arrays of records or numbers in
// "[...]" and "NULL" for a null pointer; never an address. The forms of the record line are
// documented in Scenario.h.
#include <string>

#include "outside/pdu/pdu_api.h"

namespace simpdu {

std::string recordOf(const PDU_RSC_DATA* data);
std::string recordOf(const PDU_MODULE_ITEM* modules);
std::string recordOf(const PDU_RSC_STATUS_ITEM* status);
std::string recordOf(const PDU_FLAG_DATA* flags);
std::string recordOf(const PDU_PARAM_ITEM* param);
std::string recordOf(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
std::string recordOf(const PDU_COP_CTRL_DATA* control);
std::string recordOf(const PDU_DATA_ITEM* input);

}  // namespace simpdu
