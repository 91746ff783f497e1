#pragma once
// The I/O controls the simulator serves, by identifier (1 to 23, the numbering PDUGetObjectId gives
// for their short names): whether one acts on the module or on a logical link, the input item it
// requires and where its output comes from.
#include "outside/pdu/pdu_api.h"

namespace simpdu {

enum class IoCtlScope {
    Module,  // link handle PDU_HANDLE_UNDEF or a link of the module
    Link,    // a link of the module
};

enum class IoCtlOutput {
    None,
    Vbatt,         // the module's battery voltage script
    ScenarioWord,  // one word that an "ioctl" line of the scenario gives
    NotSimulated,  // an output the simulator cannot give: PDU_ERR_ID_NOT_SUPPORTED
};

struct IoCtlRule {
    UNUM32 id;
    const char* name;
    IoCtlScope scope;
    bool needsInput;
    T_PDU_IT inputType;  // when needsInput
    IoCtlOutput output;
};

// The rule of an identifier, or null for one the simulator does not know.
const IoCtlRule* ioCtlRule(UNUM32 id);

// PDU_ERR_INVALID_PARAMETERS when the rule needs an input item and input is none, has another item
// type or no data; else PDU_STATUS_NOERROR.
T_PDU_ERROR checkIoCtlInput(const IoCtlRule& rule, const PDU_DATA_ITEM* input);

}  // namespace simpdu
