#pragma once
// Receiver of the D-PDU API events of a management object. The management object keeps its
// listener only weakly and calls it on a thread of its own, never while it holds a lock.
#include <memory>

#include "outside/Quorra/PDUEventItem.h"

namespace ComInterface {

class CPDUEventListener {
public:
    // Every event that none of the operations below takes.
    virtual void OnEvent(std::shared_ptr<PDUEventItem> item) = 0;
    // An information item PDU_INFO_MODULE_LIST_CHG.
    virtual void OnModuleListChange(std::shared_ptr<PDUEventItem> item) = 0;
    // A status item of the selected module; the code is its new module status.
    virtual void OnModuleStatusChange(std::shared_ptr<PDUEventItem> item) = 0;
    // An error item; the code is the error event code.
    virtual void OnError(std::shared_ptr<PDUEventItem> item) = 0;

protected:
    ~CPDUEventListener() = default;
};

}  // namespace ComInterface
