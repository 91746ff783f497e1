#pragma once
// One module of the selected D-PDU API implementation, as its module list gave it.
#include <string>
#include <utility>

#include "outside/pdu/pdu_api.h"

namespace ComInterface {

class CModuleData {
public:
    CModuleData(std::string name, UNUM32 typeId, E_PDU_STATUS status, bool selected)
        : name_(std::move(name)), typeId_(typeId), status_(status), selected_(selected) {}

    const std::string& Name() const { return name_; }
    UNUM32 TypeId() const { return typeId_; }
    E_PDU_STATUS Status() const { return status_; }
    // True for the module that SelectModule connected.
    bool Selected() const { return selected_; }

private:
    std::string name_;
    UNUM32 typeId_;
    E_PDU_STATUS status_;
    bool selected_;
};

}  // namespace ComInterface
