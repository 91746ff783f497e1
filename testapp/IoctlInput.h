#pragma once
// The input of one IOCTL run: a PDU_DATA_ITEM and the record it points at, with every text, array
// and byte buffer the record points at in turn. The object owns all of it; item() hands out the
// item for PDUIoCtl, valid while the object lives and is not changed.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "outside/pdu/pdu_api.h"

namespace kestrin {

// One destination address of a vehicle identification request: IP version 4 with 4 bytes or 6 with
// 16, in network order.
struct DestinationAddress {
    uint32_t ipVersion = 4;
    std::vector<uint8_t> bytes;
};

struct VehicleIdRequest {
    uint32_t preselectionMode = 0;
    std::optional<std::string> preselectionValue;  // Latin-1; none sends a null pointer
    uint32_t combinationMode = 0;
    uint32_t vehicleDiscoveryTime = 0;
    std::vector<DestinationAddress> addresses;  // none sends a null array
};

class IoctlInput {
public:
    // No input: item() is null.
    IoctlInput() = default;

    static IoctlInput unum32(uint32_t value);
    static IoctlInput progVoltage(uint32_t millivolts, uint32_t pinOnDlc);
    static IoctlInput eventQueue(uint32_t queueSize, uint32_t queueMode);
    static IoctlInput ethSwitchState(uint32_t senseState, uint32_t actPinNumber);
    // An entity address of 8 zero bytes.
    static IoctlInput entityAddress();
    static IoctlInput vehicleIdRequest(VehicleIdRequest request);

    // The item for PDUIoCtl, or null for no input.
    PDU_DATA_ITEM* item();

private:
    // The record of a vehicle identification request and what it points at.
    struct VehicleId {
        VehicleIdRequest request;
        PDU_IO_VEHICLE_ID_REQUEST record{};
        std::vector<PDU_IP_ADDR_INFO> addresses;
    };
    using Record = std::variant<std::monostate, UNUM32, PDU_IO_PROG_VOLTAGE_DATA, PDU_IO_EVENT_QUEUE_PROPERTY_DATA,
                                PDU_IO_ETH_SWITCH_STATE, PDU_IO_ENTITY_ADDRESS_DATA, VehicleId>;

    IoctlInput(T_PDU_IT type, Record record) : item_{type, nullptr}, record_(std::move(record)) {}

    PDU_DATA_ITEM item_{};
    Record record_;
};

}  // namespace kestrin
