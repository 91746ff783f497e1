/*
 * Builds the input item of an IOCTL from plain values. The factories store a type tag and a record
 * but leave the item's data pointer null; item() fills it in at each call, so a pointer is fetched
 * after the last move or copy of the object.
 */
#include "testapp/IoctlInput.h"

namespace kestrin {

IoctlInput IoctlInput::unum32(uint32_t value) { return {PDU_IT_IO_UNUM32, UNUM32{value}}; }

IoctlInput IoctlInput::progVoltage(uint32_t millivolts, uint32_t pinOnDlc) {
    return {PDU_IT_IO_PROG_VOLTAGE, PDU_IO_PROG_VOLTAGE_DATA{millivolts, pinOnDlc}};
}

IoctlInput IoctlInput::eventQueue(uint32_t queueSize, uint32_t queueMode) {
    return {PDU_IT_IO_EVENT_QUEUE_PROPERTY,
            PDU_IO_EVENT_QUEUE_PROPERTY_DATA{queueSize, static_cast<T_PDU_QUEUE_MODE>(queueMode)}};
}

IoctlInput IoctlInput::ethSwitchState(uint32_t senseState, uint32_t actPinNumber) {
    return {PDU_IT_IO_ETH_SWITCH_STATE, PDU_IO_ETH_SWITCH_STATE{senseState, actPinNumber}};
}

IoctlInput IoctlInput::entityAddress() { return {PDU_IT_IO_ENTITY_ADDRESS, PDU_IO_ENTITY_ADDRESS_DATA{0, 0}}; }

IoctlInput IoctlInput::vehicleIdRequest(VehicleIdRequest request) {
    return {PDU_IT_IO_VEHICLE_ID_REQUEST, VehicleId{std::move(request), {}, {}}};
}

PDU_DATA_ITEM* IoctlInput::item() {
    // A default-built input holds monostate, which stands for calling without an item.
    if (std::holds_alternative<std::monostate>(record_)) return nullptr;
    if (auto* id = std::get_if<VehicleId>(&record_)) {
        // The pointers are taken now, so that a moved or copied input points at its own buffers.
        VehicleIdRequest& request = id->request;
        // item() may be called repeatedly; without this the addresses would pile up.
        id->addresses.clear();
        for (DestinationAddress& address : request.addresses)
            id->addresses.push_back({address.ipVersion, address.bytes.data()});
        // The array address is read after the loop above, because push_back may move the elements.
        // A present but empty preselection value still gives a non-null pointer.
        id->record = {request.preselectionMode,
                      request.preselectionValue ? request.preselectionValue->data() : nullptr,
                      request.combinationMode,
                      request.vehicleDiscoveryTime,
                      static_cast<UNUM32>(id->addresses.size()),
                      id->addresses.empty() ? nullptr : id->addresses.data()};
        item_.pData = &id->record;
    } else {
        // The other records hold no pointers to refresh, so the item points straight into the
        // variant.
        std::visit([this](auto& record) { item_.pData = &record; }, record_);
    }
    return &item_;
}

}  // namespace kestrin
