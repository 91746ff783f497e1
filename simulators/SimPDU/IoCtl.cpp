/*
 * Keeps a constant table of I/O controls and answers two questions from it. A caller first looks
 * up the rule by number, then has its input item checked against that rule; scope and output are
 * left for the caller to apply. Nothing here changes at run time, so the functions share no
 * mutable state.
 */
#include "simulators/SimPDU/IoCtl.h"

namespace simpdu {

namespace {

using enum IoCtlScope;
using enum IoCtlOutput;

// Fills the input type of rows that need no input; checkIoCtlInput returns before it would compare
// this value.
constexpr T_PDU_IT NoItem = static_cast<T_PDU_IT>(0);

// The id is matched by value, so row order is free but ids must be unique: the first match wins.
// Row 17, for example, acts on the module, requires a UNUM32 item and answers a scenario word.
constexpr IoCtlRule Rules[] = {
    {1, PDU_IOCTL_RESET, Module, false, NoItem, None},
    {2, PDU_IOCTL_CLEAR_TX_QUEUE, Link, false, NoItem, None},
    {3, PDU_IOCTL_SUSPEND_TX_QUEUE, Link, false, NoItem, None},
    {4, PDU_IOCTL_RESUME_TX_QUEUE, Link, false, NoItem, None},
    {5, PDU_IOCTL_CLEAR_RX_QUEUE, Link, false, NoItem, None},
    {6, PDU_IOCTL_READ_VBATT, Module, false, NoItem, Vbatt},
    {7, PDU_IOCTL_SET_PROG_VOLTAGE, Module, true, PDU_IT_IO_PROG_VOLTAGE, None},
    {8, PDU_IOCTL_READ_PROG_VOLTAGE, Module, false, NoItem, ScenarioWord},
    {9, PDU_IOCTL_GENERIC, Module, true, PDU_IT_IO_BYTEARRAY, None},
    {10, PDU_IOCTL_SET_BUFFER_SIZE, Module, true, PDU_IT_IO_UNUM32, None},
    {11, PDU_IOCTL_START_MSG_FILTER, Link, true, PDU_IT_IO_FILTER, None},
    {12, PDU_IOCTL_STOP_MSG_FILTER, Link, true, PDU_IT_IO_UNUM32, None},
    {13, PDU_IOCTL_CLEAR_MSG_FILTER, Link, false, NoItem, None},
    {14, PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES, Module, true, PDU_IT_IO_EVENT_QUEUE_PROPERTY, None},
    {15, PDU_IOCTL_GET_CABLE_ID, Module, false, NoItem, ScenarioWord},
    {16, PDU_IOCTL_SEND_BREAK, Link, false, NoItem, None},
    {17, PDU_IOCTL_READ_IGNITION_SENSE_STATE, Module, true, PDU_IT_IO_UNUM32, ScenarioWord},
    {18, PDU_IOCTL_CLEAR_TX_QUEUE_PENDING, Link, false, NoItem, None},
    {19, PDU_IOCTL_SET_ETH_SWITCH_STATE, Module, true, PDU_IT_IO_ETH_SWITCH_STATE, None},
    {20, PDU_IOCTL_GET_ENTITY_STATUS, Module, true, PDU_IT_IO_ENTITY_ADDRESS, NotSimulated},
    {21, PDU_IOCTL_GET_DIAGNOSTIC_POWER_MODE, Module, true, PDU_IT_IO_ENTITY_ADDRESS, ScenarioWord},
    {22, PDU_IOCTL_GET_ETH_PIN_OPTION, Module, true, PDU_IT_IO_UNUM32, ScenarioWord},
    {23, PDU_IOCTL_VEHICLE_ID_REQUEST, Module, true, PDU_IT_IO_VEHICLE_ID_REQUEST, None},
};

}  // namespace

// Scans the table; 0 or 24 matches no row and gives null. The pointer refers to static data and
// must not be freed.
const IoCtlRule* ioCtlRule(UNUM32 id) {
    for (const IoCtlRule& rule : Rules)
        if (rule.id == id) return &rule;
    return nullptr;
}

T_PDU_ERROR checkIoCtlInput(const IoCtlRule& rule, const PDU_DATA_ITEM* input) {
    // An item passed to a control that needs none is ignored, not refused.
    if (!rule.needsInput) return PDU_STATUS_NOERROR;
    // The null test comes first because the other two read through the pointer.
    if (!input || input->ItemType != rule.inputType || !input->pData) return PDU_ERR_INVALID_PARAMETERS;
    return PDU_STATUS_NOERROR;
}

}  // namespace simpdu
