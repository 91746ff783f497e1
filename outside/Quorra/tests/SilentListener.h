#pragma once
// A listener for tests that do not look at the events of the management object.
#include <memory>

#include "outside/Quorra/CPDUEventListener.h"

namespace quorratest {

class SilentListener : public ComInterface::CPDUEventListener {
public:
    void OnEvent(std::shared_ptr<ComInterface::PDUEventItem>) override {}
    void OnModuleListChange(std::shared_ptr<ComInterface::PDUEventItem>) override {}
    void OnModuleStatusChange(std::shared_ptr<ComInterface::PDUEventItem>) override {}
    void OnError(std::shared_ptr<ComInterface::PDUEventItem>) override {}
};

}  // namespace quorratest
