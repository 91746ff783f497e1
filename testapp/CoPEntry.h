#pragma once
// One ComPrimitive of a link: its handle, type (PDU_COPT_*) and last state (PDU_COPST_*).
#include <cstdint>

#include "outside/pdu/pdu_api.h"

struct CoPEntry {
    uint32_t handle = PDU_HANDLE_UNDEF;
    uint32_t type = 0;
    uint32_t state = PDU_COPST_IDLE;
};
